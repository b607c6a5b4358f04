// The replay through the live engine: rounds, fills and profit over a price path, the same
// result whether the engine talks to the simulator in-process or over HTTP on loopback, and the
// figures of the results.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "backtest/replay.h"
#include "backtest/sweep.h"
#include "base/clock.h"
#include "exchange/client/request_budget.h"
#include "exchange/exchange.h"
#include "repository/bot_model.h"
#include "repository/db.h"
#include "repository/ledger_model.h"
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

// Minute candles of a seeded random walk around 1000.
std::vector<Candle> random_walk(int minutes, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> move(0.0, 0.002);
    std::vector<Candle> out;
    double price = 1000.0;
    for (int i = 0; i < minutes; ++i) {
        const double open = price;
        price = std::max(
            500.0, std::round(price * (1.0 + move(random) - 0.002 * std::log(price / 1000.0))));
        Candle c;
        c.open_ms = kStart + i * kMinute;
        c.open = open;
        c.close = price;
        c.high = std::max(open, price) + static_cast<double>(random() % 3);
        c.low = std::min(open, price) - static_cast<double>(random() % 3);
        c.volume = 1;
        out.push_back(c);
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
    r.fees.maker_percent = r.fees.taker_percent = 0;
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
    // The rounds add up to the figures: booked profit, the rounds completed, every take-profit
    // sold above what its entries cost, and the time in position within the range.
    double booked = 0.0;
    int completed = 0;
    for (const auto& round : result.rounds) {
        booked += round.profit;
        if (round.ended == "take-profit") {
            ++completed;
            EXPECT_GT(round.sold_avg, round.bought_avg) << round.number;
            EXPECT_GT(round.end_ms, round.start_ms) << round.number;
            EXPECT_LE(round.end_ms - round.start_ms, result.longest_round_ms) << round.number;
            EXPECT_GT(round.profit, 0.0) << round.number;
        }
    }
    EXPECT_NEAR(booked, result.profit, 1e-9);
    EXPECT_EQ(completed, result.rounds_completed);
    EXPECT_GT(result.time_in_position_ms, 0);
    EXPECT_LE(result.time_in_position_ms, result.to_ms - result.from_ms);
    EXPECT_FALSE(result.equity.empty());
    EXPECT_LE(result.equity.size(), 2001u);
    EXPECT_NEAR(result.equity.back().price, result.last_price, 1e-9);
    // Nothing of the replay stays in the database.
    EXPECT_TRUE(BotModel::get_all().empty());
    EXPECT_EQ(LedgerModel::max_round(1), 0);
}

// A backtest in the window's process, whose database is trade.db: the replay keeps its bot in a
// database of its own, and trade.db is left as it was, byte for byte.
TEST_F(ReplayTest, TheProcesssTradeDbIsLeftAlone) {
    const auto file = dir / "trade.db";
    db::init_db("sqlite:///" + file.string());
    EXPECT_TRUE(BotModel::get_all().empty());  // opens the file with its tables
    db::checkpoint();
    const auto bytes = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string before = bytes();
    const auto result = run_backtest(worked_request(swing(300, 3, 120)));
    EXPECT_GT(result.rounds_completed, 0);
    db::checkpoint();
    EXPECT_EQ(bytes(), before);
    EXPECT_TRUE(BotModel::get_all().empty());
}

// Progress goes from 0 to 1; a cancel ends the replay there, with the figures of what ran.
TEST_F(ReplayTest, ProgressRisesAndACancelEndsTheReplayWithWhatRan) {
    const auto request = worked_request(swing(1440, 3, 120));
    std::vector<double> seen;
    const auto whole = run_backtest(request, [&](double f) {
        seen.push_back(f);
        return true;
    });
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.front(), 0.0);
    EXPECT_LE(seen.back(), 1.0);
    EXPECT_FALSE(whole.cancelled);

    const auto half = run_backtest(request, [](double f) { return f < 0.5; });
    EXPECT_TRUE(half.cancelled);
    EXPECT_NEAR(static_cast<double>(half.candles), 720.0, 2.0);
    EXPECT_EQ(half.to_ms, kStart + static_cast<std::int64_t>(half.candles) * kMinute);
    EXPECT_LT(half.rounds_completed, whole.rounds_completed);
    EXPECT_GT(half.rounds_completed, 0);
}

// Fees paid in BNB: the account's BNB pays them, the engine values them in the quote coin and
// books them against the rounds, and the default rate is Binance's for BNB.
TEST_F(ReplayTest, FeesInAThirdCoinArePaidInItAndBookedAtItsValue) {
    auto request = worked_request(swing(600, 3, 120));
    const auto free_of_fees = run_backtest(request);
    request.fees = default_fees("binance", "BNB");
    EXPECT_DOUBLE_EQ(request.fees.taker_percent, 0.075);
    request.fees.coin_price = 500;
    const auto in_bnb = run_backtest(request);
    ASSERT_GT(in_bnb.rounds_completed, 0);
    ASSERT_TRUE(in_bnb.fees_paid.count("BNB"));
    EXPECT_FALSE(in_bnb.fees_paid.count("BTC"));
    EXPECT_FALSE(in_bnb.fees_paid.count("USDT"));
    EXPECT_GT(in_bnb.fees_quote, 0.0);
    EXPECT_NEAR(in_bnb.fees_quote, in_bnb.fees_paid.at("BNB") * 500, 1e-6);
    EXPECT_LT(in_bnb.profit, free_of_fees.profit);
    request.fees.coin_price = 0;
    EXPECT_THROW(run_backtest(request), BacktestError);
}

// The fidelity check: the same path once in-process and once with every request over HTTP to
// the simulator on loopback, as the live program trades: the same rounds, fills and profit to
// the last digit.
TEST_F(ReplayTest, TheSameRunOverLoopbackHttpGivesTheSameRoundsFillsAndProfit) {
    for (const bool is_long : {true, false}) {
        auto request = worked_request(swing(600, 3, 90));
        request.settings.is_long = is_long;
        request.fees.maker_percent = request.fees.taker_percent = 0.1;
        if (!is_long) {
            request.settings.balance_limit = 1;  // of the base coin
        }
        const auto in_process = run_backtest(request);
        request.loopback = true;
        const auto loopback = run_backtest(request);
        ASSERT_GT(in_process.rounds_completed, 0) << is_long;
        EXPECT_EQ(in_process.rounds_completed, loopback.rounds_completed) << is_long;
        EXPECT_EQ(in_process.profit, loopback.profit) << is_long;
        EXPECT_EQ(in_process.fees_quote, loopback.fees_quote) << is_long;
        EXPECT_EQ(in_process.max_drawdown, loopback.max_drawdown) << is_long;
        ASSERT_EQ(in_process.fills.size(), loopback.fills.size()) << is_long;
        for (std::size_t i = 0; i < in_process.fills.size(); ++i) {
            const auto& a = in_process.fills[i];
            const auto& b = loopback.fills[i];
            EXPECT_EQ(a.time_ms, b.time_ms) << i;
            EXPECT_EQ(a.side, b.side) << i;
            EXPECT_EQ(a.price, b.price) << i;
            EXPECT_EQ(a.amount, b.amount) << i;
        }
        ASSERT_EQ(in_process.rounds.size(), loopback.rounds.size());
        for (std::size_t i = 0; i < in_process.rounds.size(); ++i) {
            EXPECT_EQ(in_process.rounds[i].profit, loopback.rounds[i].profit) << i;
            EXPECT_EQ(in_process.rounds[i].end_ms, loopback.rounds[i].end_ms) << i;
        }
    }
}

// Points where the engine could only look again go by without its steps: the trades are the
// ones of a run that steps at every point.
TEST_F(ReplayTest, SkippingQuietPointsChangesNoTrade) {
    // A long and a short bot on a swing, a long one on a random walk, and that on OKX.
    for (const int path : {0, 1, 2, 3}) {
        const bool is_long = path != 1;
        auto request = worked_request(path >= 2 ? random_walk(700, 11) : swing(400, 4, 100));
        if (path == 3) {
            request.exchange = "okx";
        }
        request.settings.is_long = is_long;
        request.fees.maker_percent = request.fees.taker_percent = 0.1;
        if (!is_long) {
            request.settings.balance_limit = 1;
        }
        const auto quick = run_backtest(request);
        request.skip_quiet_points = false;
        const auto every = run_backtest(request);
        ASSERT_GT(every.rounds_completed, 1) << path;
        const std::string listing =
            path == 3 ? "GET /api/v5/trade/orders-pending" : "GET /api/v3/openOrders";
        EXPECT_LT(quick.requests.at(listing), every.requests.at(listing)) << path;
        EXPECT_EQ(quick.rounds_completed, every.rounds_completed) << is_long;
        EXPECT_EQ(quick.profit, every.profit) << is_long;
        EXPECT_EQ(quick.max_drawdown, every.max_drawdown) << is_long;
        EXPECT_EQ(quick.time_in_position_ms, every.time_in_position_ms) << is_long;
        ASSERT_EQ(quick.fills.size(), every.fills.size()) << is_long;
        for (std::size_t i = 0; i < quick.fills.size(); ++i) {
            EXPECT_EQ(quick.fills[i].time_ms, every.fills[i].time_ms) << i;
            EXPECT_EQ(quick.fills[i].price, every.fills[i].price) << i;
            EXPECT_EQ(quick.fills[i].amount, every.fills[i].amount) << i;
        }
    }
}

// A sweep's variants are the backtests of their settings, whatever the number of threads: the
// same rounds and profit on one thread as on four, each equal to a run of its own.
TEST_F(ReplayTest, ASweepGivesEachVariantsOwnBacktestOnAnyNumberOfThreads) {
    const auto request = worked_request(random_walk(720, 11));
    const std::vector<SweepAxis> axes = {{"profit", 0.5, 1.5, 0.5}, {"open_orders", 1, 2, 1}};
    const auto one = run_sweep(request, axes, 1);
    const auto four = run_sweep(request, axes, 4);
    ASSERT_EQ(one.size(), 6u);
    ASSERT_EQ(four.size(), 6u);
    for (std::size_t i = 0; i < one.size(); ++i) {
        ASSERT_TRUE(one[i].error.empty()) << one[i].error;
        ASSERT_TRUE(four[i].error.empty()) << four[i].error;
        EXPECT_EQ(one[i].values, four[i].values);
        EXPECT_EQ(one[i].result.rounds_completed, four[i].result.rounds_completed) << i;
        EXPECT_EQ(one[i].result.profit, four[i].result.profit) << i;
        EXPECT_EQ(one[i].result.max_drawdown, four[i].result.max_drawdown) << i;
        EXPECT_GT(one[i].result.rounds_completed, 0) << i;
    }
    auto alone = request;
    alone.settings.profit = 1.0;
    alone.settings.open_orders = 1;
    const auto single = run_backtest(alone);
    EXPECT_EQ(four[2].values, (std::map<std::string, double>{{"open_orders", 1}, {"profit", 1}}));
    EXPECT_EQ(four[2].result.profit, single.profit);
    EXPECT_EQ(four[2].result.rounds_completed, single.rounds_completed);
}

// A cancel stops the replays under way as well as those not begun: past it no variant runs to
// its end.
TEST_F(ReplayTest, ACancelledSweepStopsTheReplaysUnderWay) {
    const auto request = worked_request(swing(1440, 3, 120));
    const std::vector<SweepAxis> axes = {{"profit", 0.5, 3.0, 0.5}, {"open_orders", 1, 2, 1}};
    std::atomic<bool> cancel{false};
    const auto variants = run_sweep(
        request, axes, 2,
        [&](std::size_t, std::size_t) {
            cancel = true;
            return true;
        },
        &cancel);
    ASSERT_EQ(variants.size(), 12u);
    std::size_t ran = 0;
    for (const auto& v : variants) {
        if (v.error.empty()) {
            ++ran;
        } else {
            EXPECT_EQ(v.error, "Cancelled");
        }
    }
    // The first to finish, and at most the other thread's if it ended before the cancel came.
    EXPECT_GE(ran, 1u);
    EXPECT_LE(ran, 2u);
}

}  // namespace replay_test
}  // namespace tarvel::backtest
