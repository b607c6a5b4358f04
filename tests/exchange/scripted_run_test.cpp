#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "adapter_fixture.h"

namespace tarvel {
namespace {

using exchange_sim::FaultKind;
using testing::AdapterTest;
using testing::fault;

// What the refresher's pacing implies for one cache of one adapter: a fetch once the last fetch
// that returned lies more than `period` seconds back, each failed attempt one more request, a
// fetch whose five attempts all fail leaving the time stamp where it was.
struct Feed {
    std::string endpoint;
    int period;
    std::int64_t last = 0;
    int pending_failures = 0;
    int requests = 0;

    void pass(std::int64_t now) {
        if (last + period < now) {
            fetch(now);
        }
    }
    void fetch(std::int64_t now) {
        const int failures = std::min(pending_failures, 5);
        pending_failures -= failures;
        requests += failures;
        if (failures == 5) {
            return;
        }
        requests += 1;
        last = now;
    }
};

TEST_F(AdapterTest, AScriptedRunMakesExactlyTheCallsThePacingImplies) {
    testing::ManualClock fake;
    auto& clock = *fake.clock;
    const auto b = binance();
    const auto o = okx();
    sim.clear_request_log();
    b->run_refresher();
    o->run_refresher();
    ASSERT_TRUE(clock.wait_for_sleepers(2));
    const auto pass = [&] {
        clock.advance(1);
        ASSERT_TRUE(clock.wait_for_sleepers(2));
    };

    // A minute with nothing listened: not a single request, not even for balances.
    for (int i = 0; i < 60; ++i) {
        pass();
    }
    EXPECT_EQ(sim.request_log().total, 0);

    Feed b_tickers{"/api/v3/ticker/price", 30};
    Feed b_balance{"/api/v3/account", 60};
    Feed o_tickers{"/api/v5/market/tickers", 30};
    Feed o_balance{"/api/v5/account/balance", 60};
    std::vector<Feed*> feeds = {&b_tickers, &b_balance, &o_tickers, &o_balance};

    // Two pairs both exchanges list, one of each exchange's own.
    for (const auto* pair : {"BTC/USDT", "ETH/USDT", "BNB/USDT", "OKB/USDT"}) {
        Exchange::add_pair_listen(pair);
    }
    const auto inject = [&](Feed& feed, FaultKind kind, int count) {
        sim.inject_fault(fault(kind, feed.endpoint, count));
        feed.pending_failures += count;
    };
    // Events before the pass of that many seconds after the pairs were listened.
    const std::map<int, std::function<void()>> script = {
        {32, [&] { inject(b_tickers, FaultKind::kServerError, 1); }},
        {62, [&] { inject(o_balance, FaultKind::kServerError, 5); }},  // a whole refresh fails
        {80, [&] { inject(o_tickers, FaultKind::kDropped, 2); }},
        {100,
         [&] {
             // A bot asks for a new pair: one forced fetch on its thread, at once.
             EXPECT_EQ(b->get_price("ETH/BTC"), 0.05238);
             b_tickers.fetch(clock.now_ms() / 1000);
         }},
        {150, [&] { sim.set_pair_price("BTC", "USDT", "40000"); }},
    };

    const std::int64_t start = clock.now_ms() / 1000;
    for (int k = 1; k <= 200; ++k) {
        if (const auto event = script.find(k); event != script.end()) {
            event->second();
        }
        pass();
        const std::int64_t now = clock.now_ms() / 1000;
        ASSERT_EQ(now, start + k);
        for (auto* feed : feeds) {
            feed->pass(now);
        }
        const auto log = sim.request_log();
        int expected_total = 0;
        for (const auto* feed : feeds) {
            ASSERT_EQ(requests("GET " + feed->endpoint), feed->requests)
                << feed->endpoint << " after " << k << " s";
            expected_total += feed->requests;
        }
        ASSERT_EQ(log.total, expected_total) << "after " << k << " s";
    }

    // The run's shape, in numbers: tickers every 31 s, balances every 61 s, the faults' extra
    // attempts, a failed balance refresh tried again one second later, and one forced fetch.
    EXPECT_EQ(b_tickers.requests, 1 + 2 + 1 + 1 + 1 + 1 + 1 + 1);  // 1 32 63 94 | 99 130 161 192
    EXPECT_EQ(b_balance.requests, 4);                              // 1 62 123 184
    EXPECT_EQ(o_tickers.requests, 7 + 2);                          // 1 32 63 94 125 156 187
    EXPECT_EQ(o_balance.requests, 1 + 5 + 1 + 1 + 1);              // 1 62(failed) 63 124 185
    EXPECT_EQ(b->get_price("BTC/USDT"), 40000.0);
    EXPECT_EQ(o->get_price("BTC/USDT"), 40000.0);
    EXPECT_EQ(b->get_price("BNB/USDT"), 310.0);
    EXPECT_EQ(o->get_price("OKB/USDT"), 48.0);
    EXPECT_EQ(o->get_price("ETH/BTC"), 0.05238);  // listened through the Binance adapter
    EXPECT_EQ(o->get_balance("USDT"), 10000.0);
    end_refreshers(clock, {b, o});
}

}  // namespace
}  // namespace tarvel
