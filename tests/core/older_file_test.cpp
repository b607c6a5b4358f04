// A trade.db written by the version before the ledger, kept as it was left by a killed process
// in the middle of a round: row 1 (0.101 at 990) filled, its take-profit (0.101 at 1000) and the
// buys of rows 2 and 3 open, the take-profit's id 10003 stored in the grid.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine_fixture.h"
#include "repository/bot_model.h"
#include "repository/grid_model.h"
#include "repository/ledger_model.h"

namespace tarvel {
namespace {

using testing::EngineTest;
using testing::Worker;

TEST_F(EngineTest, ARunningRoundOfAFileFromBeforeTheLedgerGoesOnAndBooksOnlyItsOwn) {
    const auto file = dir.path() / "trade.db";
    std::filesystem::copy_file(TARVEL_FIXTURES "/trade-running-round.db", file);
    // The exchange as that process left it, on the simulator's fresh numbering (10001 on), so
    // that the stored take-profit id names the same order; and one order of the user's.
    clock->set_ms(1'799'072'390'000);  // after the round's start
    set_price("990");
    struct Left {
        const char* side;
        const char* qty;
        const char* price;
        const char* client;
        bool filled;
    };
    for (const Left& o : {Left{"BUY", "0.101", "990", "tv034ec4301d82a04f00000000000000", true},
                          Left{"BUY", "0.151", "961", "tv034ec4301d82a04f00000000000001", false},
                          Left{"SELL", "0.101", "1000", "tv034ec4301d82a04f00000000000002", false},
                          Left{"BUY", "0.226", "923", "tv034ec4301d82a04f00000000000003", false}}) {
        exchange_sim::OrderRequest r;
        r.side = o.side;
        r.quantity = o.qty;
        r.price = o.price;
        r.client_order_id = o.client;
        const auto placed = sim->place_order(api_key, symbol(), r);
        // At 990 the buy at 990 fills as it is placed.
        EXPECT_EQ(sim->order(api_key, placed.order_id).status, o.filled ? "FILLED" : "NEW");
    }
    exchange_sim::OrderRequest mine;
    mine.side = "SELL";
    mine.quantity = "0.3";
    mine.price = "1200";
    const auto user = sim->place_order(api_key, symbol(), mine);

    db::init_db("sqlite:///" + file.string());
    auto record = BotModel::get(1);
    ASSERT_TRUE(record);
    ASSERT_EQ(record->state.load(), State::RUNNING);
    ASSERT_EQ(GridModel::get(1)->take_profit_order_id, "10003");
    auto bot = std::make_shared<Bot>(*record);
    bot->state = State::STOPPED;  // set() would start a worker of its own for a running bot
    bot->set(nullptr, settings_store.get());
    bot->state = State::RUNNING;
    bot->attach_exchange(adapter);
    Worker worker(bot);
    ASSERT_TRUE(eventually([&] {
        const auto g = bot->grid_snapshot();
        return g && g->take_profit_order_id == "10003" && g->rows.size() >= 3 &&
               !g->rows[0]->order.is_null() && !g->rows[1]->order.is_null();
    }));
    EXPECT_TRUE(has_line(*bot, "Recovery old trade"));
    EXPECT_FALSE(has_line(*bot, "Nothing recovery. Starting new round..."));
    // The round's orders are the bot's now, under the ids they carry; the user's is not.
    std::vector<std::string> entered;
    for (const auto& entry : bot->ledger().snapshot()) {
        entered.push_back(entry.client_id);
    }
    EXPECT_EQ(entered.size(), 4u);
    EXPECT_EQ(std::count(entered.begin(), entered.end(), "tv034ec4301d82a04f00000000000002"), 1);

    // The take-profit fills: the round is booked on what it bought and sold, and the next
    // round's orders carry the ledger's names.
    set_price("1000");
    ASSERT_TRUE(eventually([&] { return !lines_starting(*bot, "Profit round").empty(); }));
    EXPECT_NEAR(bot->profit.load(), 0.101 * 1000 - 99.99, 1e-9);
    ASSERT_TRUE(eventually([&] { return is_open("BUY", "990", "0.101"); }));
    EXPECT_EQ(open_at("BUY", "990", "0.101")->client_order_id.rfind(Ledger::prefix(1), 0), 0u);
    EXPECT_EQ(sim->order(api_key, user.order_id).status, "NEW");
    for (const char* left : {"10002", "10004"}) {
        EXPECT_EQ(sim->order(api_key, left).status, "CANCELED") << left;
    }
    bot->state = State::FORCED_STOP;
}

}  // namespace
}  // namespace tarvel
