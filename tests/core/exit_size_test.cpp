// After a part of a round's exit has filled, the rest is sized from what the round still holds.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "repository/grid_model.h"

namespace tarvel {
namespace {

using testing::EngineTest;
using testing::Worker;

// A short round's take-profit buys back part of the position while the bot is stopped, and is
// then cancelled: the next take-profit spends what the round's sales brought less that part,
// with the carried remainder, never the whole round's sales again.
TEST_F(EngineTest, AShortsNextTakeProfitSpendsOnlyWhatItsRoundStillHolds) {
    auto bot = make_bot(Strategies::SHORT, 1);
    std::string tp_id;
    {
        Worker worker(bot);
        ASSERT_TRUE(eventually([&] { return is_open("SELL", "1041", "0.15"); }));
        set_price("1041");  // rows 1 and 2 fill: 0.1 at 1010 and 0.15 at 1041 bring 257.15
        ASSERT_TRUE(eventually([&] { return is_open("BUY", "1019", "0.252"); }));
        tp_id = open_at("BUY", "1019", "0.252")->order_id;
        bot->state = State::FORCED_STOP;
        worker.join();
    }
    {
        auto stored = GridModel::get(bot->id);
        stored->remainder = 5;  // stake carried in from earlier rounds
        GridModel::commit();
    }
    sim->fill_order(api_key, tp_id, "0.15");  // 152.85 spent
    sim->cancel_order(api_key, tp_id);

    Worker worker(bot);
    // 257.15 - 152.85 = 104.3 held, with the remainder 109.3: 0.107 at 1019.
    ASSERT_TRUE(eventually([&] { return is_open("BUY", "1019", "0.107"); }));
    const int step = bot->round_step.load();
    ASSERT_TRUE(eventually([&] { return bot->round_step.load() > step + 3; }));
    double spent = 0;
    for (const auto& o : sim->orders(api_key, symbol())) {
        if (o.side == "BUY") {
            spent +=
                std::stod(o.price) * std::stod(o.quantity) *
                (o.status == "CANCELED" ? std::stod(o.executed_quantity) / std::stod(o.quantity)
                                        : 1.0);
        }
    }
    EXPECT_LE(spent, 257.15 + 5 + 1e-9);
    int buys = 0;
    for (const auto& o : sim->orders(api_key, symbol(), true)) {
        buys += o.side == "BUY";
    }
    EXPECT_EQ(buys, 1);
}

// An entry fills 0.0005, half the market's least amount, so that no exit can sell it: the dust
// is carried into the remainder, and neither the reload nor a stop waits for it.
TEST_F(EngineTest, DustBelowTheMinimumHoldsUpNeitherAReloadNorAStop) {
    for (const bool runs_away : {true, false}) {
        SCOPED_TRACE(runs_away ? "the price runs away" : "a stop");
        auto bot = make_bot();
        Worker worker(bot);
        ASSERT_TRUE(eventually([&] { return is_open("BUY", "961", "0.151"); }));
        const auto row1 = open_at("BUY", "990", "0.101");
        sim->fill_order(api_key, row1->order_id, "0.0005");
        const int step = bot->round_step.load();
        ASSERT_TRUE(eventually([&] { return bot->round_step.load() > step + 3; }));
        EXPECT_TRUE(bot->grid_snapshot()->take_profit_order_id.empty());
        if (runs_away) {
            set_price("1010");  // past the reload price of 1005
            ASSERT_TRUE(eventually([&] { return is_open("BUY", "1000", "0.1"); }));
            EXPECT_TRUE(has_line(*bot, "Reload orders..."));
        }
        bot->run_stop_bot();
        worker.join();
        EXPECT_EQ(bot->state.load(), State::STOPPED);
        for (const auto& o : sim->orders(api_key, symbol(), true)) {
            EXPECT_NE(o.client_order_id.rfind(Ledger::prefix(bot->id), 0), 0u) << o.order_id;
        }
        // Its cost is booked, and the 0.0005 is carried to be sold with a later position.
        EXPECT_NEAR(bot->profit.load(), -0.0005 * 990, 1e-9);
        EXPECT_NEAR(GridModel::get(bot->id)->remainder, 0.0005, 1e-12);
        set_price("1000");
    }
}

// Row 2 fills while row 1 above it stays unfilled (as when a row is refused for balance, or its
// order cancelled outside): the round carries no remainder of what row 1 never bought, and the
// next round's take-profit sells only what that round bought.
TEST_F(EngineTest, ARowThatBoughtNothingLeavesNoRemainderToSell) {
    auto bot = make_bot();
    Worker worker(bot);
    ASSERT_TRUE(eventually([&] { return is_open("BUY", "961", "0.151"); }));
    const auto old_row1 = open_at("BUY", "990", "0.101")->order_id;
    sim->fill_order(api_key, open_at("BUY", "961", "0.151")->order_id);
    // Its take-profit for 0.151 lies below today's 1000 and fills as it is placed.
    ASSERT_TRUE(eventually([&] { return !lines_starting(*bot, "Profit round").empty(); }));
    int sold = 0;
    for (const auto& o : sim->orders(api_key, symbol())) {
        sold += o.side == "SELL" && o.quantity == "0.151" && o.status == "FILLED";
    }
    EXPECT_EQ(sold, 1);
    EXPECT_EQ(lines_starting(*bot, "Remainder: 0.0 BTC").size(), 1u);
    // The next round: row 1 fills, and its take-profit is for row 1 alone.
    ASSERT_TRUE(eventually([&] {
        const auto row1 = open_at("BUY", "990", "0.101");
        return row1 && row1->order_id != old_row1 &&
               sim->order(api_key, old_row1).status == "CANCELED";
    }));
    set_price("990");
    ASSERT_TRUE(eventually([&] { return is_open("SELL", "1000", "0.101"); }));
    const int step = bot->round_step.load();
    ASSERT_TRUE(eventually([&] { return bot->round_step.load() > step + 3; }));
    for (const auto& o : sim->orders(api_key, symbol(), true)) {
        if (o.side == "SELL") {
            EXPECT_EQ(o.quantity, "0.101");
        }
    }
}

}  // namespace
}  // namespace tarvel
