// Candles through the client against the simulator on loopback: a range read page by page
// within the exchange's limits, its progress and its cancel, the latest candles for a chart, and
// an unknown pair refused.
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "exchange/client/candles.h"
#include "exchange/client/request_budget.h"
#include "sim_fixture.h"

namespace tarvel::client::testing {
namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kStart = 1'700'000'040'000;  // on a minute

class CandlesSimTest : public ::testing::TestWithParam<Venue> {
  protected:
    void SetUp() override {
        RequestBudget::reset_all();
        sim = std::make_unique<exchange_sim::Simulator>();
        sim->start(0);
    }
    void TearDown() override {
        sim.reset();
        RequestBudget::reset_all();
    }

    // A price for each of `minutes` minutes from kStart (1000 + the minute's number, at the
    // minute's 10th second), the clock left in the minute after the last.
    void walk(int minutes) {
        for (int i = 0; i < minutes; ++i) {
            clock->set_ms(kStart + i * kMinute + 10'000);
            sim->set_price(GetParam().exchange, GetParam().sim_symbol, std::to_string(1000 + i));
        }
        clock->set_ms(kStart + minutes * kMinute + 1'000);
    }

    std::unique_ptr<Client> client() {
        ClientOptions options;
        options.base_url = sim->url();
        return open_client(GetParam().id, {}, options);
    }

    int requests(const std::string& route) const {
        const auto log = sim->request_log();
        const auto it = log.counts.find(route);
        return it == log.counts.end() ? 0 : it->second;
    }
    std::string candle_route() const {
        return GetParam().id == "binance" ? "GET /api/v3/klines"
                                          : "GET /api/v5/market/history-candles";
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kStart);
    ScopedClock scoped{clock};
    std::unique_ptr<exchange_sim::Simulator> sim;
};

TEST_P(CandlesSimTest, ARangeComesPageByPageInOrderWithItsProgress) {
    walk(2500);
    auto c = client();
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    const auto candles = fetch_candle_range(*c, "BTC/USDT", "1m", kStart, kStart + 2500 * kMinute,
                                            [&](std::int64_t done, std::int64_t total) {
                                                seen.emplace_back(done, total);
                                                return true;
                                            });
    ASSERT_EQ(candles.size(), 2500u);
    for (std::size_t i = 0; i < candles.size(); ++i) {
        ASSERT_EQ(candles[i].open_ms, kStart + static_cast<std::int64_t>(i) * kMinute) << i;
        ASSERT_DOUBLE_EQ(candles[i].close, 1000.0 + static_cast<double>(i)) << i;
    }
    const int per_page = c->candle_page_limit();
    EXPECT_EQ(requests(candle_route()), (2500 + per_page - 1) / per_page);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().first, 0);
    EXPECT_EQ(seen.back().first, seen.back().second);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_GE(seen[i].first, seen[i - 1].first);
    }
    // Nothing went past the exchange's limits: the budget held what would have.
    const auto log = sim->request_log();
    EXPECT_EQ(log.okx_rate_limited, 0);
    EXPECT_EQ(log.binance_rate_limited, 0);
}

TEST_P(CandlesSimTest, TheFormingCandleIsLeftOutAndACancelStopsTheFetch) {
    walk(300);
    auto c = client();
    // The range reaches into the forming minute (the clock is in minute 300).
    const auto candles =
        fetch_candle_range(*c, "BTC/USDT", "1m", kStart + 290 * kMinute, kStart + 400 * kMinute);
    ASSERT_EQ(candles.size(), 10u);
    EXPECT_EQ(candles.back().open_ms, kStart + 299 * kMinute);

    sim->clear_request_log();
    int calls = 0;
    EXPECT_THROW(fetch_candle_range(*c, "BTC/USDT", "1m", kStart, kStart + 300 * kMinute,
                                    [&](std::int64_t, std::int64_t) { return ++calls < 2; }),
                 CandlesCancelled);
    EXPECT_EQ(requests(candle_route()), 1);
}

TEST_P(CandlesSimTest, TheLastCandlesOfAPairForAChart) {
    walk(400);
    auto c = client();
    const auto candles = fetch_recent_candles(*c, "BTC/USDT", "1m", 350);
    ASSERT_EQ(candles.size(), 350u);
    // The forming minute last: it holds the last price set.
    EXPECT_EQ(candles.back().open_ms, kStart + 400 * kMinute);
    EXPECT_DOUBLE_EQ(candles.back().close, 1399.0);
    EXPECT_EQ(candles.front().open_ms, kStart + 51 * kMinute);
    for (std::size_t i = 1; i < candles.size(); ++i) {
        EXPECT_EQ(candles[i].open_ms - candles[i - 1].open_ms, kMinute);
    }
}

TEST_P(CandlesSimTest, AnUnknownPairOrIntervalIsRefused) {
    walk(5);
    auto c = client();
    EXPECT_THROW(fetch_candle_range(*c, "NOPE/USDT", "1m", kStart, kStart + 5 * kMinute),
                 ExchangeError);
    EXPECT_THROW(fetch_candle_range(*c, "BTC/USDT", "7m", kStart, kStart + 5 * kMinute),
                 NotSupported);
}

INSTANTIATE_TEST_SUITE_P(Venues, CandlesSimTest, ::testing::Values(kBinance, kOkx), venue_name);

}  // namespace
}  // namespace tarvel::client::testing
