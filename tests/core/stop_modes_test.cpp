// The three ways to stop a running bot, each asked for in the middle of the worked long round
// once row 1 has filled and its take-profit sell is on the exchange.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "repository/bot_model.h"

namespace tarvel {
namespace {

using testing::EngineTest;
using testing::Worker;

TEST_F(EngineTest, StoppingWithATakeProfitKeepsAveragingAndStopsWhenItFills) {
    auto bot = make_bot();
    Worker worker(bot);
    ASSERT_TRUE(reach_first_take_profit(*bot));
    bot->run_stop_bot();
    // Still trading: one more open entry order allowed brings row 4's buy.
    bot->settings()->open_orders = 3;
    ASSERT_TRUE(eventually([&] { return is_open("BUY", "877", "0.339"); }));
    EXPECT_EQ(bot->state.load(), State::STOPPING);

    set_price("1000");
    worker.join();
    EXPECT_EQ(bot->state.load(), State::STOPPED);
    EXPECT_NEAR(bot->profit.load(), 0.101 * 1000 - 99.99, 1e-9);
    EXPECT_TRUE(has_line(*bot, "Bot STOPPING"));
    EXPECT_TRUE(has_line(*bot, "Bot STOPPED"));
    EXPECT_TRUE(sim->orders(api_key, "BTCUSDT", true).empty());
    EXPECT_FALSE(bot->grid());
}

// A stop after the round never leaves a bought position without its exit: in the step where
// the take-profit moves, the new one is placed at once, and the bot stops when it fills.
TEST_F(EngineTest, StoppingWhileTheTakeProfitMovesPlacesTheNewOneAndStopsWhenItFills) {
    auto bot = make_bot();
    Worker worker(bot);
    ASSERT_TRUE(reach_first_take_profit(*bot));
    bot->run_stop_bot();
    set_price("961");  // row 2 fills: the take-profit moves
    ASSERT_TRUE(eventually([&] { return is_open("SELL", "983", "0.252"); }));
    EXPECT_FALSE(is_open("SELL", "1000", "0.101"));
    EXPECT_EQ(bot->state.load(), State::STOPPING);
    set_price("983");
    worker.join();
    EXPECT_EQ(bot->state.load(), State::STOPPED);
    EXPECT_TRUE(sim->orders(api_key, "BTCUSDT", true).empty());
    EXPECT_NEAR(bot->profit.load(), 2.615, 1e-9);
    EXPECT_EQ(sim->balances(api_key).at("BTC").free, "100");
}

TEST_F(EngineTest, ForcedStopLeavesEveryOrderOnTheExchange) {
    auto bot = make_bot();
    Worker worker(bot);
    ASSERT_TRUE(reach_first_take_profit(*bot));
    const auto before = sim->orders(api_key, "BTCUSDT", true);
    bot->state = State::FORCED_STOP;
    worker.join();
    EXPECT_EQ(bot->state.load(), State::STOPPED);
    EXPECT_TRUE(has_line(*bot, "Bot FORCED STOP"));
    const auto after = sim->orders(api_key, "BTCUSDT", true);
    ASSERT_EQ(after.size(), 3u);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].order_id, before[i].order_id);
    }
    EXPECT_EQ(bot->profit.load(), 0.0);
}

TEST_F(EngineTest, ExtraStopSellsThePositionAtMarketAndBooksWhatItBrought) {
    auto bot = make_bot();
    Worker worker(bot);
    ASSERT_TRUE(reach_first_take_profit(*bot));
    set_price("995");  // below the take-profit, above every buy
    bot->state = State::EXTRA_STOP;
    worker.join();

    EXPECT_EQ(bot->state.load(), State::STOPPED);
    EXPECT_TRUE(sim->orders(api_key, "BTCUSDT", true).empty());
    std::vector<exchange_sim::OrderInfo> market;
    for (const auto& o : sim->orders(api_key, "BTCUSDT")) {
        if (o.type == "MARKET") {
            market.push_back(o);
        }
    }
    ASSERT_EQ(market.size(), 1u);
    EXPECT_EQ(market[0].side, "SELL");
    EXPECT_EQ(market[0].executed_quantity, "0.101");
    // What the sale brought less what row 1 cost (an order read back from Binance carries no
    // fee, so none is taken off).
    const double expected = 0.101 * 995 - 99.99;
    EXPECT_NEAR(bot->last_profit.load(), expected, 1e-9);
    EXPECT_NEAR(bot->profit.load(), expected, 1e-9);
    EXPECT_TRUE(has_line(*bot, "Sell all and exit"));
    const auto profit_lines = lines_starting(*bot, "Profit: ");
    ASSERT_EQ(profit_lines.size(), 1u);
    EXPECT_EQ(profit_lines[0].substr(profit_lines[0].size() - 5), " USDT");
    EXPECT_EQ(lines_starting(*bot, "Created new take profit order: sell price: ").size(), 1u);
    EXPECT_TRUE(has_line(*bot, "Bot EXTRA STOP"));
    EXPECT_TRUE(lines_starting(*bot, "Profit round").empty());
}

// The sell-all exit meets failing balance reads, or failing market orders: the position is
// sold in a later step, the bot says it is selling until then, and what it books is what the
// one sale brought.
TEST_F(EngineTest, ExtraStopSellsInALaterStepWhenReadsOrOrdersFail) {
    struct Case {
        const char* what;
        const char* endpoint;
        const char* line;
    };
    for (const Case& c :
         {Case{"balance reads", "GET /api/v3/account",
               "Balance could not be read: selling in the next step"},
          Case{"market orders", "POST /api/v3/order", "Can not create take profit order"}}) {
        SCOPED_TRACE(c.what);
        auto bot = make_bot();
        Worker worker(bot);
        ASSERT_TRUE(reach_first_take_profit(*bot));
        set_price("995");
        exchange_sim::Fault fault;
        fault.kind = exchange_sim::FaultKind::kServerError;
        fault.endpoint = c.endpoint;
        fault.count = 12;  // more than one read's or one placement's every retry
        sim->inject_fault(fault);
        bot->state = State::EXTRA_STOP;
        ASSERT_TRUE(eventually([&] { return has_line(*bot, c.line); }));
        EXPECT_EQ(bot->state.load(), State::EXTRA_STOP);  // "Selling…" on its page
        EXPECT_TRUE(bot->grid());
        worker.join();
        EXPECT_EQ(bot->state.load(), State::STOPPED);
        int market_sells = 0;
        for (const auto& o : sim->orders(api_key, symbol())) {
            if (o.type == "MARKET" && o.client_order_id.rfind(Ledger::prefix(bot->id), 0) == 0) {
                ++market_sells;
                EXPECT_EQ(o.executed_quantity, "0.101");
            }
        }
        EXPECT_EQ(market_sells, 1);
        EXPECT_NEAR(bot->profit.load(), 0.101 * 995 - 99.99, 1e-9);
        EXPECT_TRUE(sim->orders(api_key, symbol(), true).empty());
        sim->clear_faults();
        set_price("1000");
    }
}

}  // namespace
}  // namespace tarvel
