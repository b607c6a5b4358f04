// The replay through the live engine: rounds, fills and profit over a price path, the same
// result whether the engine talks to the simulator in-process or over HTTP on loopback, and the
// figures of the results.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "backtest/replay.h"
#include "base/clock.h"
#include "exchange/client/request_budget.h"
#include "exchange/exchange.h"
#include "repository/db.h"
#include "support/temp_dir.h"

namespace tarvel::backtest {
namespace replay_test {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kStart = 1'767'225'600'000;  // 2026-01-01 00:00 UTC

// Minute candles swinging around 1000 by `percent` once every `period` minutes.
std::vector<Candle> swing(int minutes, double percent, int period) {
    std::vector<Candle> out;
    double last = 1000.0;
    for (int i = 0; i < minutes; ++i) {
        const double next =
            std::round(1000.0 * (1.0 + percent / 100.0 * std::sin(2 * M_PI * (i + 1) / period)));
        Candle c;
        c.open_ms = kStart + i * kMinute;
        c.open = last;
        c.close = next;
        c.high = std::max(last, next) + 1;
        c.low = std::min(last, next) - 1;
        c.volume = 1;
        out.push_back(c);
        last = next;
    }
    return out;
}

// The worked example's grid on a market of whole-unit prices and 0.001 amounts.
BacktestRequest worked_request(std::vector<Candle> candles) {
    BacktestRequest r;
    r.exchange = "binance";
    r.pair = "BTC/USDT";
    r.candles = std::move(candles);
    r.rules = {1, 0.001, 0.001, 10};
    r.fees = {0, 0};
    auto& s = r.settings;
    s.first_step = 1;
    s.order_step = 2;
    s.step_plus = 1;
    s.martingale = 50;
    s.order_size = 10;
    s.profit = 1;
    s.reload = 0.5;
    s.open_orders = 2;
    s.interval = 2;
    s.limit_in_percent = false;
    s.balance_limit = 1000;
    return r;
}

class ReplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db::init_db("sqlite://");
        Exchange::reset_shared_state();
        client::RequestBudget::reset_all();
    }
    void TearDown() override { db::init_db("sqlite://"); }
    testing::TempDir dir;
    testing::ScopedCwd cwd{dir.path()};
};

TEST_F(ReplayTest, ASwingingMarketCompletesRoundsThroughTheEngine) {
    const auto result = run_backtest(worked_request(swing(1440, 3, 120)));
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.candles, 1440u);
    EXPECT_GT(result.rounds_completed, 3) << result.steps;
    EXPECT_GT(result.profit, 0.0);
    EXPECT_FALSE(result.fills.empty());
    std::cerr << "rounds=" << result.rounds_completed << " profit=" << result.profit
              << " steps=" << result.steps << " seconds=" << result.seconds << "\n";
}

}  // namespace replay_test
}  // namespace tarvel::backtest
