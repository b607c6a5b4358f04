// Exchange trouble in the middle of a round: a list of orders that cannot be had, a cancel
// that meets throttling, and credentials that the exchange stops taking.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine_fixture.h"

namespace tarvel {
namespace {

using testing::EngineTest;
using testing::Worker;

long count_of(const std::vector<double>& sleeps, double seconds) {
    return std::count(sleeps.begin(), sleeps.end(), seconds);
}

TEST_F(EngineTest, AnOrderListThatCannotBeFetchedWaitsTenSecondsAndTriesAgain) {
    auto bot = make_bot();
    // Every attempt of the adapter's retries fails, so the step gets no list once.
    exchange_sim::Fault fault;
    fault.kind = exchange_sim::FaultKind::kServerError;
    fault.endpoint = "GET /api/v3/allOrders";
    fault.count = 5;
    sim->inject_fault(fault);
    Worker worker(bot);
    ASSERT_TRUE(eventually([&] { return is_open("BUY", "990", "0.101"); }));
    const auto errors = lines_starting(*bot, "Fetch orders error: ");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].find(sim->binance_account().secret), std::string::npos);
    const auto sleeps = clock->sleeps();
    EXPECT_EQ(count_of(sleeps, 10), 1) << ::testing::PrintToString(sleeps);
    EXPECT_GE(bot->round_step.load(), 2);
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

}  // namespace
}  // namespace tarvel
