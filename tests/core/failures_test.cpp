// Exchange trouble in the middle of a round: a list of orders that cannot be had, a cancel
// that meets throttling, and credentials that the exchange stops taking.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "engine_fixture.h"
#include "repository/grid_model.h"

namespace tarvel {
namespace {

using testing::EngineTest;
using testing::Worker;

long count_of(const std::vector<double>& sleeps, double seconds) {
    return std::count(sleeps.begin(), sleeps.end(), seconds);
}

TEST_F(EngineTest, AnOrderListThatCannotBeFetchedWaitsTenSecondsAndTriesAgain) {
    auto bot = make_bot();
    Worker worker(bot);
    ASSERT_TRUE(eventually([&] { return is_open("BUY", "990", "0.101"); }));
    // Every attempt of the adapter's retries fails, so the step gets no list once.
    exchange_sim::Fault fault;
    fault.kind = exchange_sim::FaultKind::kServerError;
    fault.endpoint = "GET /api/v3/openOrders";
    fault.count = 5;
    sim->inject_fault(fault);
    const int step = bot->round_step.load();
    ASSERT_TRUE(eventually([&] {
        return !lines_starting(*bot, "Fetch orders error: ").empty() &&
               bot->round_step.load() >= step + 2;
    }));
    const auto errors = lines_starting(*bot, "Fetch orders error: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].find(sim->binance_account().secret), std::string::npos);
    const auto sleeps = clock->sleeps();
    EXPECT_EQ(count_of(sleeps, 10), 1) << ::testing::PrintToString(sleeps);
}

TEST_F(EngineTest, ACancelThatMeetsThrottlingIsRetriedWithGrowingSleeps) {
    auto bot = make_bot();
    bot->settings()->interval = 3;
    Worker worker(bot);
    ASSERT_TRUE(eventually([&] { return sim->orders(api_key, "BTCUSDT", true).size() == 2; }));
    exchange_sim::Fault fault;
    fault.kind = exchange_sim::FaultKind::kRateLimited;
    fault.endpoint = "DELETE /api/v3/order";
    fault.count = 3;
    fault.retry_after_s = 1;
    sim->inject_fault(fault);
    bot->run_stop_bot();
    worker.join();

    EXPECT_TRUE(sim->orders(api_key, "BTCUSDT", true).empty());
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(lines_starting(
                      *bot, "Could not cancel order. NetworkError(" + std::to_string(n) + "): ")
                      .size(),
                  1u)
            << n;
    }
    EXPECT_EQ(lines_starting(*bot, "Order canceled #").size(), 2u);
    // Each failed attempt: the pause before it, then interval x n; the fourth goes through.
    const auto sleeps = clock->sleeps();
    const std::vector<double> expected = {3, 3, 3, 6, 3, 9, 3};
    EXPECT_NE(std::search(sleeps.begin(), sleeps.end(), expected.begin(), expected.end()),
              sleeps.end())
        << ::testing::PrintToString(sleeps);
    EXPECT_EQ(count_of(sleeps, 6), 1);
    EXPECT_EQ(count_of(sleeps, 9), 1);
}

TEST_F(EngineTest, CredentialsRejectedMidRoundLeaveOnlyForcedStopToEndIt) {
    auto bot = make_bot();
    Worker worker(bot);
    ASSERT_TRUE(eventually([&] { return sim->orders(api_key, "BTCUSDT", true).size() == 2; }));
    exchange_sim::Fault fault;
    fault.kind = exchange_sim::FaultKind::kAuthError;
    fault.count = 1'000'000;
    sim->inject_fault(fault);
    const auto waits = [&] { return count_of(clock->sleeps(), 10); };
    ASSERT_TRUE(eventually([&] { return waits() >= 3; }));
    EXPECT_FALSE(adapter->good());
    const auto lines = bot->logs_count();

    // A stop after the round is never reached: the steps never get to their end.
    bot->run_stop_bot();
    const auto asked = waits();
    ASSERT_TRUE(eventually([&] { return waits() >= asked + 5; }));
    EXPECT_EQ(bot->state.load(), State::STOPPING);
    EXPECT_EQ(bot->logs_count(), lines + 1);  // "Bot STOPPING" of the request alone
    EXPECT_TRUE(lines_starting(*bot, "Fetch orders error").empty());
    EXPECT_EQ(sim->orders(api_key, "BTCUSDT", true).size(), 2u);

    bot->state = State::FORCED_STOP;
    worker.join();
    EXPECT_EQ(bot->state.load(), State::STOPPED);
    EXPECT_TRUE(has_line(*bot, "Bot FORCED STOP"));
    EXPECT_EQ(sim->orders(api_key, "BTCUSDT", true).size(), 2u);
}

// A ban never ends a worker whose round holds a position: it waits, says until when, and then
// covers the whole position; Start after a stop goes on with the same round, and the new
// worker's grid is the one stored.
TEST_F(EngineTest, ABanOnOrderReadsIsWaitedOutAndStartAfterAStopKeepsTheRound) {
    auto bot = make_bot();
    std::string tp_id;
    {
        Worker worker(bot);
        ASSERT_TRUE(eventually([&] { return is_open("BUY", "961", "0.151"); }));
        // Rows 1 and 2 fill while every read of an order is answered 418 for two minutes.
        exchange_sim::Fault ban;
        ban.kind = exchange_sim::FaultKind::kBanned;
        ban.endpoint = "GET /api/v3/order";
        ban.retry_after_s = 120;
        ban.count = 1'000'000;
        sim->inject_fault(ban);
        set_price("961");
        ASSERT_TRUE(eventually(
            [&] { return bot->error().rfind("Waiting for the exchange until ", 0) == 0; }));
        EXPECT_EQ(bot->state.load(), State::RUNNING);
        sim->clear_faults();
        // The take-profit covers the whole position: 0.101 + 0.151 bought, 0.252 to sell.
        ASSERT_TRUE(eventually([&] { return is_open("SELL", "983", "0.252"); }));
        tp_id = open_at("SELL", "983", "0.252")->order_id;
        EXPECT_FALSE(has_line(*bot, "Bot error. Exit"));
        bot->state = State::FORCED_STOP;
        worker.join();
    }
    EXPECT_EQ(bot->state.load(), State::STOPPED);
    EXPECT_FALSE(bot->grid());

    // Start after the stop goes on with the round it holds: no new grid over the position.
    clock->advance(3600);
    Worker worker(bot);
    ASSERT_TRUE(
        eventually([&] { return has_line(*bot, "The round holds a position: it goes on"); }));
    const int step = bot->round_step.load();
    ASSERT_TRUE(eventually([&] { return bot->round_step.load() > step + 3; }));
    EXPECT_EQ(sim->order(api_key, tp_id).status, "NEW");
    int sells = 0;
    for (const auto& o : sim->orders(api_key, symbol(), true)) {
        sells += o.side == "SELL";
    }
    EXPECT_EQ(sells, 1);
    EXPECT_FALSE(is_open("BUY", "990", "0.101"));
    EXPECT_EQ(bot->grid()->take_profit_order_id, tp_id);
    // The worker's grid is what the file holds, as another thread reads it.
    const auto mine = bot->grid()->start_at;
    std::int64_t stored = 0;
    std::thread([&] { stored = GridModel::get(bot->id)->start_at; }).join();
    EXPECT_EQ(stored, mine);
    bot->state = State::FORCED_STOP;
}

// Exchange trouble while a bot starts or lays its grid is waited out on the pacing, with the
// reason shown as the bot's error, instead of stopping the bot for good.
TEST_F(EngineTest, TroubleAtTheStartIsWaitedOutWithItsReasonShown) {
    struct Trouble {
        const char* endpoint;
        const char* reason;
    };
    for (const Trouble& t : {Trouble{"GET /api/v3/openOrders", "Waiting for the exchange: "},
                             Trouble{"GET /api/v3/ticker/price",
                                     "Waiting for the exchange: no price of BTC/USDT (0.0)"}}) {
        SCOPED_TRACE(t.endpoint);
        Exchange::reset_shared_state();
        adapter = Exchanges::exchange_init("binance", sim->binance_account().api_key,
                                           sim->binance_account().secret, "");
        sim->reset();
        exchange_sim::Fault fault;
        fault.kind = exchange_sim::FaultKind::kServerError;
        fault.endpoint = t.endpoint;
        fault.count = 1'000'000;
        sim->inject_fault(fault);
        auto bot = make_bot();
        Worker worker(bot);
        ASSERT_TRUE(eventually([&] { return bot->error().rfind(t.reason, 0) == 0; }))
            << bot->error();
        EXPECT_FALSE(lines_starting(*bot, t.reason).empty());
        sim->clear_faults();  // the exchange answers again
        ASSERT_TRUE(eventually([&] { return is_open("BUY", "990", "0.101"); }));
        EXPECT_EQ(bot->error(), "");
        EXPECT_EQ(bot->state.load(), State::RUNNING);
        EXPECT_FALSE(has_line(*bot, "Bot error. Exit"));
        bot->state = State::FORCED_STOP;
        worker.join();
    }
}

// A restart that finds none of its rows on the exchange lays a new grid; an order of the pair
// that the bot did not place stays.
TEST_F(EngineTest, ARecoveryThatFindsNothingLaysANewGridAndLeavesOthersOrders) {
    auto bot = make_bot();
    auto grid = GridModel::get_or_create(*bot->settings());
    grid->start_price = 2000;  // the old round's rows lie far from today's orders
    grid->balance_limit = 1000;
    grid->start_at = clock->now_ms() - 60'000;
    GridModel::commit();
    bot->set_grid(grid);
    bot->state = State::RUNNING;
    exchange_sim::OrderRequest left;
    left.side = "SELL";
    left.quantity = "0.02";
    left.price = "1500";
    const auto leftover = sim->place_order(api_key, "BTCUSDT", left);

    Worker worker(bot);
    ASSERT_TRUE(eventually([&] { return is_open("BUY", "990", "0.101"); }));
    EXPECT_TRUE(has_line(*bot, "Recovery old trade"));
    EXPECT_TRUE(has_line(*bot, "Nothing recovery. Starting new round..."));
    EXPECT_EQ(sim->order(api_key, leftover.order_id).status, "NEW");
    bot->state = State::FORCED_STOP;
}

// A bot stored as running that never laid a grid nor sent an order (its start ended before
// its first grid) has nothing to recover: it starts its first round, instead of stopping on the
// empty grid's limit of 0.
TEST_F(EngineTest, ARunningBotWithoutAGridStartsItsFirstRound) {
    auto bot = make_bot();
    bot->state = State::RUNNING;
    BotModel::update_state(bot->id, "RUNNING");
    Worker worker(bot);
    ASSERT_TRUE(eventually([&] { return is_open("BUY", "990", "0.101"); }));
    EXPECT_TRUE(has_line(*bot, "New start bot"));
    EXPECT_EQ(bot->error(), "");
    bot->state = State::FORCED_STOP;
}

// A take-profit never asks to sell more than the account holds of what the round bought.
TEST_F(EngineTest, ATakeProfitIsCappedAtTheFreeBalance) {
    sim->set_balance(api_key, "BTC", "0");
    auto bot = make_bot();
    Worker worker(bot);
    ASSERT_TRUE(reach_first_take_profit(*bot));
    const auto tp = open_at("SELL", "1000", "0.101");
    ASSERT_TRUE(tp);
    // While the bot waits for its next order list, the take-profit goes and with it part of
    // the coins it held.
    exchange_sim::Fault slow;
    slow.kind = exchange_sim::FaultKind::kTimeout;
    slow.endpoint = "GET /api/v3/openOrders";
    slow.delay_ms = 300;
    slow.execute = true;
    const auto lists = [&] { return sim->request_log().counts["GET /api/v3/openOrders"]; };
    const int before = lists();
    sim->inject_fault(slow);
    ASSERT_TRUE(eventually([&] { return lists() > before; }));
    sim->cancel_order(api_key, tp->order_id);
    sim->set_balance(api_key, "BTC", "0.05");
    ASSERT_TRUE(eventually([&] { return is_open("SELL", "1000", "0.05"); }));
    EXPECT_EQ(lines_starting(*bot, "Take profit amount capped at the free balance: 0.05").size(),
              1u);
    EXPECT_TRUE(lines_starting(*bot, "Unable to place order").empty());
    bot->state = State::FORCED_STOP;
}

// A write the database refuses in one bot's worker (a file gone read-only, a full disk) stops
// that bot with the reason shown; the process, the other bots and what was stored go on.
TEST_F(EngineTest, AWriteTheDatabaseRefusesStopsThatBotAloneWithItsReason) {
    auto first = make_bot();
    auto second = make_bot();
    db::connection()->execute(
        "CREATE TRIGGER refuse_second BEFORE INSERT ON ledger WHEN NEW.bot_id = " +
        std::to_string(second->id) +
        " BEGIN SELECT RAISE(ABORT, 'attempt to write a readonly "
        "database'); END");
    Worker one(first);
    Worker two(second);
    ASSERT_TRUE(eventually([&] { return has_line(*second, "Bot error. Exit"); }));
    two.join();
    EXPECT_EQ(second->state.load(), State::STOPPED);
    EXPECT_EQ(second->error().rfind("Exit with error: the database refused a write: ", 0), 0u)
        << second->error();
    // Nothing of the second bot's was sent unrecorded.
    for (const auto& o : sim->orders(api_key, symbol())) {
        EXPECT_NE(o.client_order_id.rfind(Ledger::prefix(second->id), 0), 0u);
    }
    // The first trades on.
    ASSERT_TRUE(eventually([&] {
        int mine = 0;
        for (const auto& o : sim->orders(api_key, symbol(), true)) {
            mine += o.client_order_id.rfind(Ledger::prefix(first->id), 0) == 0;
        }
        return mine == 2;
    }));
    EXPECT_EQ(first->state.load(), State::RUNNING);
    EXPECT_EQ(BotModel::get(first->id)->state.load(), State::RUNNING);
}

// The exchange coarsens the market's tick mid-round: the entry it refuses is placed once on the
// new tick, and the bot rounds by the new rules from then on.
TEST_F(EngineTest, AnEntryRefusedForChangedRulesIsPlacedOnceOnTheNewTick) {
    auto bot = make_bot();
    Worker worker(bot);
    ASSERT_TRUE(eventually([&] { return is_open("BUY", "961", "0.151"); }));
    exchange_sim::MarketRulesChange change;
    change.tick_size = "5";
    sim->set_market_rules(venue(), symbol(), change);
    set_price("990");  // row 1 fills; row 3's buy at 923 is off the new tick
    ASSERT_TRUE(eventually([&] { return is_open("BUY", "925", "0.226"); }));
    int row_three = 0;
    for (const auto& o : sim->orders(api_key, symbol())) {
        row_three += o.quantity == "0.226";
    }
    EXPECT_EQ(row_three, 1);
    EXPECT_EQ(open_at("BUY", "925", "0.226")->client_order_id,
              Ledger::client_id(bot->id, bot->grid_snapshot()->round, Ledger::Role::kEntry, 3, 0));
    ASSERT_TRUE(eventually([&] {
        const auto rules = bot->market_rules();
        return rules && rules->round_price_up(923) == 925;
    }));
    EXPECT_TRUE(is_open("SELL", "1000", "0.101"));
}

}  // namespace
}  // namespace tarvel
