// The candle endpoints: Binance klines and OKX candles and history-candles, made from the prices
// the simulator was set to, and refused as the exchanges refuse bad parameters.

#include <string>

#include "sim_client.h"

namespace sim_test {
namespace {

using exchange_sim::Exchange;

class CandlesTest : public SimFixture {
  protected:
    static constexpr std::int64_t kMinute = 60'000;
    // The minute after the one the simulator started in.
    std::int64_t m1() const { return (kStartMs / kMinute + 1) * kMinute; }

    void at(std::int64_t ms) { clock_->set_ms(ms); }

    // Minute 1: 100, 110, 95, 105; minute 2: nothing; minute 3: 120 (the clock stays there).
    void walk(Exchange exchange, const std::string& symbol) {
        at(m1());
        sim_.set_price(exchange, symbol, "100");
        at(m1() + 10'000);
        sim_.set_price(exchange, symbol, "110");
        at(m1() + 20'000);
        sim_.set_price(exchange, symbol, "95");
        at(m1() + 30'000);
        sim_.set_price(exchange, symbol, "105");
        at(m1() + 2 * kMinute + 5'000);
        sim_.set_price(exchange, symbol, "120");
    }
};

TEST_F(CandlesTest, BinanceKlinesFollowThePricePathAndCarryTheCloseThroughQuietMinutes) {
    walk(Exchange::kBinance, "BTCUSDT");
    auto r = binance_.pub("/api/v3/klines",
                          "symbol=BTCUSDT&interval=1m&startTime=" + std::to_string(m1()));
    ASSERT_EQ(r.status, 200) << r.body;
    ASSERT_EQ(r.json.size(), 3u) << r.body;
    const Json& first = r.json[0];
    EXPECT_EQ(first[0], m1());
    EXPECT_EQ(first[1], "100.00000000");
    EXPECT_EQ(first[2], "110.00000000");
    EXPECT_EQ(first[3], "95.00000000");
    EXPECT_EQ(first[4], "105.00000000");
    EXPECT_EQ(first[6], m1() + kMinute - 1);
    EXPECT_EQ(first.size(), 12u);
    const Json& quiet = r.json[1];
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(quiet[i], "105.00000000") << i;
    }
    EXPECT_EQ(quiet[5], "0.00000000");
    // The forming minute is listed too.
    EXPECT_EQ(r.json[2][0], m1() + 2 * kMinute);
    EXPECT_EQ(r.json[2][4], "120.00000000");

    // Only endTime (or nothing): the latest ones up to it; limit cuts from the old end.
    r = binance_.pub("/api/v3/klines", "symbol=BTCUSDT&interval=1m&limit=2");
    ASSERT_EQ(r.json.size(), 2u);
    EXPECT_EQ(r.json[0][0], m1() + kMinute);
    r = binance_.pub("/api/v3/klines",
                     "symbol=BTCUSDT&interval=1m&limit=1&endTime=" + std::to_string(m1() + 30'000));
    ASSERT_EQ(r.json.size(), 1u);
    EXPECT_EQ(r.json[0][0], m1());
    // A start with a limit: the oldest ones from the start.
    r = binance_.pub("/api/v3/klines",
                     "symbol=BTCUSDT&interval=1m&limit=1&startTime=" + std::to_string(m1() + 1));
    ASSERT_EQ(r.json.size(), 1u);
    EXPECT_EQ(r.json[0][0], m1() + kMinute);
    // Hours hold the minutes of the path.
    r = binance_.pub("/api/v3/klines", "symbol=BTCUSDT&interval=1h");
    ASSERT_GE(r.json.size(), 1u);
    EXPECT_EQ(r.json.back()[4], "120.00000000");
    EXPECT_EQ(r.header("X-MBX-USED-WEIGHT-1M").empty(), false);
    EXPECT_EQ(sim_.request_log().binance_weight, 5 * 2);
}

TEST_F(CandlesTest, BinanceKlinesRefuseWhatBinanceRefuses) {
    struct Case {
        std::string query;
        int code;
    };
    const Case cases[] = {
        {"interval=1m", -1102},
        {"symbol=BTCUSDT", -1102},
        {"symbol=BTCUSDT&interval=2m", -1120},
        {"symbol=BTCUSDT&interval=1H", -1120},
        {"symbol=NOPEUSDT&interval=1m", -1121},
        {"symbol=BTCUSDT&interval=1m&limit=1001", -1130},
        {"symbol=BTCUSDT&interval=1m&limit=0", -1130},
        {"symbol=BTCUSDT&interval=1m&startTime=12x", -1100},
        {"symbol=BTCUSDT&interval=1m&startTime=20&endTime=10", -1128},
        {"symbol=BTCUSDT&interval=1m&timeZone=15", -1130},
        {"symbol=BTCUSDT&interval=1m&bar=1m", -1104},
    };
    for (const Case& c : cases) {
        const auto r = binance_.pub("/api/v3/klines", c.query);
        EXPECT_EQ(r.status, 400) << c.query;
        EXPECT_EQ(r.json.value("code", 0), c.code) << c.query << " " << r.body;
    }
    EXPECT_EQ(binance_.pub("/api/v3/klines", "symbol=BTCUSDT&interval=1m&limit=1000").status, 200);
}

TEST_F(CandlesTest, OkxCandlesComeNewestFirstWithinAfterAndBefore) {
    walk(Exchange::kOkx, "BTC-USDT");
    auto r = okx_.pub("/api/v5/market/history-candles?instId=BTC-USDT&bar=1m&before=" +
                      std::to_string(m1() - 1));
    ASSERT_EQ(r.status, 200) << r.body;
    const Json& data = r.json["data"];
    ASSERT_EQ(data.size(), 3u) << r.body;
    EXPECT_EQ(data[0][0], std::to_string(m1() + 2 * kMinute));
    EXPECT_EQ(data[0][8], "0");  // still forming
    const Json& first = data[2];
    EXPECT_EQ(first[0], std::to_string(m1()));
    EXPECT_EQ(first[1], "100");
    EXPECT_EQ(first[2], "110");
    EXPECT_EQ(first[3], "95");
    EXPECT_EQ(first[4], "105");
    EXPECT_EQ(first[8], "1");
    // after: older than; before: newer than.
    r = okx_.pub("/api/v5/market/candles?instId=BTC-USDT&bar=1m&after=" +
                 std::to_string(m1() + kMinute) + "&before=" + std::to_string(m1() - 1));
    ASSERT_EQ(r.json["data"].size(), 1u) << r.body;
    EXPECT_EQ(r.json["data"][0][0], std::to_string(m1()));
    r = okx_.pub("/api/v5/market/candles?instId=BTC-USDT&limit=1");
    ASSERT_EQ(r.json["data"].size(), 1u);
    EXPECT_EQ(r.json["data"][0][0], std::to_string(m1() + 2 * kMinute));
}

TEST_F(CandlesTest, OkxDailyBarsAreCutInHongKongTimeUnlessUtc) {
    // 20:00 UTC is the next day in Hong Kong.
    const std::int64_t day = 86'400'000;
    const std::int64_t midnight = (kStartMs / day + 1) * day;
    at(midnight + 20 * 3'600'000);
    sim_.set_price(Exchange::kOkx, "BTC-USDT", "200");
    auto r = okx_.pub("/api/v5/market/candles?instId=BTC-USDT&bar=1D&limit=1");
    ASSERT_EQ(r.json["data"].size(), 1u) << r.body;
    EXPECT_EQ(r.json["data"][0][0], std::to_string(midnight + 16 * 3'600'000));
    r = okx_.pub("/api/v5/market/candles?instId=BTC-USDT&bar=1Dutc&limit=1");
    EXPECT_EQ(r.json["data"][0][0], std::to_string(midnight));
}

TEST_F(CandlesTest, OkxRecentCandlesReachBackOnlyOneDayOfMinutesAndRefuseBadParameters) {
    at(m1());
    sim_.set_price(Exchange::kOkx, "BTC-USDT", "100");
    at(m1() + 2000 * kMinute);
    sim_.set_price(Exchange::kOkx, "BTC-USDT", "101");
    const std::string old_end = "&after=" + std::to_string(m1() + kMinute);
    auto r = okx_.pub("/api/v5/market/candles?instId=BTC-USDT&bar=1m" + old_end);
    EXPECT_EQ(r.json["data"].size(), 0u) << r.body;
    r = okx_.pub("/api/v5/market/history-candles?instId=BTC-USDT&bar=1m" + old_end);
    // The minute of the start price, then minute 1.
    ASSERT_EQ(r.json["data"].size(), 2u) << r.body;
    EXPECT_EQ(r.json["data"][0][1], "100");

    struct Case {
        std::string path;
        int status;
        std::string code;
    };
    const Case cases[] = {
        {"/api/v5/market/candles?bar=1m", 400, "50014"},
        {"/api/v5/market/candles?instId=NOPE-USDT", 200, "51001"},
        {"/api/v5/market/candles?instId=BTC-USDT&bar=1h", 400, "51000"},
        {"/api/v5/market/candles?instId=BTC-USDT&limit=301", 400, "51000"},
        {"/api/v5/market/history-candles?instId=BTC-USDT&limit=101", 400, "51000"},
        {"/api/v5/market/history-candles?instId=BTC-USDT&after=soon", 400, "51000"},
    };
    for (const Case& c : cases) {
        r = okx_.pub(c.path);
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_EQ(r.json.value("code", ""), c.code) << c.path << " " << r.body;
    }
    EXPECT_EQ(okx_.pub("/api/v5/market/candles?instId=BTC-USDT&limit=300").status, 200);
}

}  // namespace
}  // namespace sim_test
