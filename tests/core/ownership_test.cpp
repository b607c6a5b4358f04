// The account is shared with the user's own trading and with other bots: each bot acts on the
// orders of its ledger alone, and a placement whose answer was lost is never placed twice.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "engine_fixture.h"
#include "repository/ledger_model.h"

namespace tarvel {
namespace {

using testing::EngineTest;
using testing::Worker;

TEST(LedgerNames, FitBothExchangesAndNameTheirPart) {
    // Binance newClientOrderId: ^[a-zA-Z0-9-_]{1,36}$; OKX clOrdId: 1-32 letters and digits.
    const std::regex both("^[A-Za-z0-9]{1,32}$");
    struct Case {
        std::int64_t bot, round;
        Ledger::Role role;
        std::int64_t row, attempt;
        const char* id;
    };
    for (const Case& c : {Case{1, 1, Ledger::Role::kEntry, 1, 0, "tv1r1e1n0"},
                          Case{12, 345, Ledger::Role::kTakeProfit, 0, 7, "tv12r345t0n7"},
                          Case{3, 9, Ledger::Role::kExit, 0, 2, "tv3r9x0n2"},
                          Case{999'999, 99'999'999, Ledger::Role::kEntry, 120, 99'999,
                               "tv999999r99999999e120n99999"}}) {
        const auto id = Ledger::client_id(c.bot, c.round, c.role, c.row, c.attempt);
        EXPECT_EQ(id, c.id);
        EXPECT_TRUE(std::regex_match(id, both)) << id;
        const auto name = Ledger::parse(id);
        ASSERT_TRUE(name) << id;
        EXPECT_EQ(name->bot, c.bot);
        EXPECT_EQ(name->round, c.round);
        EXPECT_EQ(name->role, c.role);
        EXPECT_EQ(name->row, c.row);
        EXPECT_EQ(name->attempt, c.attempt);
        EXPECT_EQ(id.rfind(Ledger::prefix(c.bot), 0), 0u);
    }
    // No bot's prefix begins another's name.
    EXPECT_NE(Ledger::client_id(12, 1, Ledger::Role::kEntry, 1, 0).rfind(Ledger::prefix(1), 0), 0u);
    // The ids of other programs and of the version before the ledger are none of ours.
    for (const char* other : {"", "web_1234", "tv034ec4301d82a04f00000000000000", "tv1r1q1n0",
                              "tv1r1e1n", "tv1r1e1n0x", "tvr1e1n0"}) {
        EXPECT_FALSE(Ledger::parse(other)) << other;
    }
}

int sells_open(exchange_sim::Simulator& sim, const std::string& key, const std::string& symbol) {
    int n = 0;
    for (const auto& o : sim.orders(key, symbol, true)) {
        n += o.side == "SELL";
    }
    return n;
}

// A take-profit carried out whose answer is lost, and whose look-ups fail as well: the bot
// neither places a second one beside it nor sells the user's coins; it takes the one that
// stands as soon as it can see it.
TEST_F(EngineTest, ATakeProfitWhoseAnswerAndLookUpsAreLostStandsOnce) {
    auto bot = make_bot();
    Worker worker(bot);
    ASSERT_TRUE(reach_first_take_profit(*bot));
    const auto first = open_at("SELL", "1000", "0.101");
    // The user cancels the take-profit; the bot's next one is carried out, its answer dropped,
    // and every later sending and look-up of it refused for a while.
    exchange_sim::Fault lost;
    lost.kind = exchange_sim::FaultKind::kDropped;
    lost.endpoint = "POST /api/v3/order";
    lost.execute = true;
    sim->inject_fault(lost);
    exchange_sim::Fault refused;
    refused.kind = exchange_sim::FaultKind::kServerError;
    refused.endpoint = "POST /api/v3/order";
    refused.count = 10;
    sim->inject_fault(refused);
    refused.endpoint = "GET /api/v3/order";
    refused.count = 10;
    sim->inject_fault(refused);
    sim->cancel_order(api_key, first->order_id);
    ASSERT_TRUE(eventually([&] {
        const auto again = open_at("SELL", "1000", "0.101");
        const auto g = bot->grid_snapshot();
        return again && again->order_id != first->order_id && g &&
               g->take_profit_order_id == again->order_id;
    }));
    const int step = bot->round_step.load();
    ASSERT_TRUE(eventually([&] { return bot->round_step.load() > step + 5; }));
    EXPECT_EQ(sells_open(*sim, api_key, symbol()), 1);
    int sells = 0;
    for (const auto& o : sim->orders(api_key, symbol())) {
        sells += o.side == "SELL";
    }
    EXPECT_EQ(sells, 2);  // the one the user cancelled, and the one placed once
    // The ledger holds both under the ids they were sent with, the second as the round's.
    std::vector<std::string> states;
    for (const auto& entry : bot->ledger().snapshot()) {
        if (entry.role == "take_profit") {
            states.push_back(entry.state);
        }
    }
    EXPECT_EQ(states, (std::vector<std::string>{"cancelled", "open"}));
}

// An entry whose answer was lost, with every later sending and look-up refused for a while:
// once the exchange can be asked, the bot takes the order that stands, or places the row again
// only when the exchange says its first sending never arrived.
TEST_F(EngineTest, AnEntryWhoseOutcomeIsLostIsPlacedAgainOnlyWhenItNeverArrived) {
    for (const bool carried_out : {true, false}) {
        SCOPED_TRACE(carried_out ? "carried out" : "never arrived");
        exchange_sim::Fault lost;
        lost.kind = exchange_sim::FaultKind::kDropped;
        lost.endpoint = "POST /api/v3/order";
        lost.execute = carried_out;
        sim->inject_fault(lost);
        exchange_sim::Fault refused;
        refused.kind = exchange_sim::FaultKind::kServerError;
        refused.count = 10;
        refused.endpoint = "POST /api/v3/order";
        sim->inject_fault(refused);
        refused.endpoint = "GET /api/v3/order";
        sim->inject_fault(refused);
        auto bot = make_bot();
        Worker worker(bot);
        ASSERT_TRUE(eventually(
            [&] { return is_open("BUY", "990", "0.101") && is_open("BUY", "961", "0.151"); }));
        const int step = bot->round_step.load();
        ASSERT_TRUE(eventually([&] { return bot->round_step.load() > step + 3; }));
        int at_row_one = 0;
        for (const auto& o : sim->orders(api_key, symbol())) {
            at_row_one +=
                o.price == "990" && o.client_order_id.rfind(Ledger::prefix(bot->id), 0) == 0;
        }
        EXPECT_EQ(at_row_one, 1);  // placed once, whatever the network did
        std::vector<std::string> row_one;
        for (const auto& entry : bot->ledger().snapshot()) {
            if (entry.role == "entry" && entry.row == 1) {
                row_one.push_back(entry.state);
            }
        }
        const std::vector<std::string> expected =
            carried_out ? std::vector<std::string>{"open"}
                        : std::vector<std::string>{"rejected", "open"};
        EXPECT_EQ(row_one, expected);
        EXPECT_EQ(bot->grid_snapshot()->rows[0]->order["clientOrderId"],
                  Ledger::client_id(bot->id, bot->grid_snapshot()->round, Ledger::Role::kEntry, 1,
                                    carried_out ? 0 : 1));
        bot->state = State::FORCED_STOP;
        worker.join();
        sim->clear_faults();
        for (const auto& o : sim->orders(api_key, symbol(), true)) {
            sim->cancel_order(api_key, o.order_id);
        }
    }
}

// The user sells coins of their own on the pair while the bot is stopped, one sale looking just
// like the take-profit: the restart books nothing for them and keeps its take-profit.
TEST_F(EngineTest, TheUsersOwnSalesWhileStoppedAreNotBookedAndTheTakeProfitStays) {
    auto bot = make_bot();
    std::string tp_id;
    {
        Worker worker(bot);
        ASSERT_TRUE(reach_first_take_profit(*bot));
        tp_id = open_at("SELL", "1000", "0.101")->order_id;
        bot->state = State::FORCED_STOP;
        worker.join();
    }
    for (const auto& [qty, price] : {std::pair{"0.101", "1000"}, std::pair{"0.2", "995"}}) {
        exchange_sim::OrderRequest sale;
        sale.side = "SELL";
        sale.quantity = qty;
        sale.price = price;
        const auto placed = sim->place_order(api_key, symbol(), sale);
        sim->fill_order(api_key, placed.order_id);
    }
    Worker worker(bot);
    ASSERT_TRUE(
        eventually([&] { return has_line(*bot, "The round holds a position: it goes on"); }));
    const int step = bot->round_step.load();
    ASSERT_TRUE(eventually([&] { return bot->round_step.load() > step + 3; }));
    EXPECT_EQ(bot->profit.load(), 0.0);
    EXPECT_TRUE(lines_starting(*bot, "Profit round").empty());
    EXPECT_EQ(sim->order(api_key, tp_id).status, "NEW");
    EXPECT_EQ(bot->grid_snapshot()->take_profit_order_id, tp_id);
    EXPECT_EQ(sells_open(*sim, api_key, symbol()), 1);
    // The round's take-profit then books what the round made, and only that.
    set_price("1000");
    ASSERT_TRUE(eventually([&] { return !lines_starting(*bot, "Profit round").empty(); }));
    EXPECT_NEAR(bot->profit.load(), 0.101 * 1000 - 99.99, 1e-9);
}

// A long and a short bot on one pair and one account, rounds filling both ways: neither
// cancels, adopts or books the other's orders.
TEST_F(EngineTest, ALongAndAShortBotOnOnePairNeverTouchEachOthersOrders) {
    auto long_bot = make_bot(Strategies::LONG);
    auto short_bot = make_bot(Strategies::SHORT, 1);
    Worker long_worker(long_bot);
    Worker short_worker(short_bot);
    ASSERT_TRUE(eventually([&] { return is_open("BUY", "961", "0.151"); }));
    ASSERT_TRUE(eventually([&] { return is_open("SELL", "1041", "0.15"); }));
    // Down through the long bot's first row, up through the short bot's first two rows, and
    // back: each round's take-profit fills.
    // Round after round, until each bot has gone through a hundred steps.
    int steps_long = 0, steps_short = 0;
    while (steps_long < 100 || steps_short < 100) {
        for (const char* price : {"990", "1000", "1041", "1019", "1000", "990", "1000"}) {
            set_price(price);
            const int a = long_bot->round_step.load();
            const int b = short_bot->round_step.load();
            ASSERT_TRUE(eventually([&] {
                return long_bot->round_step.load() > a + 3 && short_bot->round_step.load() > b + 3;
            }));
            steps_long += 4;
            steps_short += 4;
        }
    }
    ASSERT_FALSE(lines_starting(*long_bot, "Profit round").empty());
    ASSERT_FALSE(lines_starting(*short_bot, "Profit round").empty());

    std::map<std::string, std::string> owner;  // exchange order id -> client order id
    for (const auto& o : sim->orders(api_key, symbol())) {
        owner[o.order_id] = o.client_order_id;
    }
    for (const auto& bot : {long_bot, short_bot}) {
        const std::string mine = Ledger::prefix(bot->id);
        for (const auto& line : lines_starting(*bot, "Try cancel ")) {
            const auto hash = line.find('#');
            const auto id = line.substr(hash + 1, line.find(' ', hash) - hash - 1);
            EXPECT_EQ(owner[id].rfind(mine, 0), 0u) << bot->name << ": " << line;
        }
        EXPECT_TRUE(lines_starting(*bot, "Found another").empty()) << bot->name;
        for (const auto& entry : bot->ledger().snapshot()) {
            EXPECT_EQ(entry.client_id.rfind(mine, 0), 0u);
        }
    }
    // Neither sold (long) nor spent (short) beyond what its own entries brought it.
    for (const auto& bot : {long_bot, short_bot}) {
        double bought = 0, sold = 0, spent = 0, got = 0;
        for (const auto& o : sim->orders(api_key, symbol())) {
            if (o.client_order_id.rfind(Ledger::prefix(bot->id), 0) != 0) {
                continue;
            }
            const double qty = std::stod(o.executed_quantity);
            const double quote = std::stod(o.quote_quantity);
            if (o.side == "BUY") {
                bought += qty;
                spent += quote;
            } else {
                sold += qty;
                got += quote;
            }
        }
        if (bot->is_long()) {
            EXPECT_LE(sold, bought + 1e-12) << bot->name;
        } else {
            EXPECT_LE(spent, got + 1e-9) << bot->name;
        }
        EXPECT_GT(bot->profit.load(), 0.0) << bot->name;
    }
}

}  // namespace
}  // namespace tarvel
