#include <gtest/gtest.h>

#include "answer_kind.h"
#include "base/clock.h"
#include "sim_fixture.h"

namespace tarvel::client::testing {
namespace {

using BinanceSim = SimTest;

class BinancePaging : public SimTest {
  protected:
    void place(int count) {
        const std::string key = sim().binance_account().api_key;
        sim().set_balance(key, "USDT", "1000000");
        for (int i = 0; i < count; ++i) {
            sim().place_order(key, "BTCUSDT", outside_buy("0.01", "1000"));
        }
    }
};

// allOrders with a start time answers the oldest orders from then on, at most 1000 at a time.
TEST_F(BinancePaging, EveryOrderSinceTheStartAcrossPages) {
    const struct {
        int orders;
        int requests;
    } cases[] = {{2345, 3}, {1000, 2}, {999, 1}, {0, 1}};
    for (const auto& c : cases) {
        sim().reset();
        const std::int64_t since = clock::utc_ms() - 1000;
        place(c.orders);
        auto client = open("binance");
        client->load_markets();
        sim().clear_request_log();
        const Record all = client->fetch_orders("BTC/USDT", since);
        ASSERT_EQ(static_cast<int>(all.size()), c.orders);
        EXPECT_EQ(requests("GET /api/v3/allOrders"), c.requests) << c.orders;
        for (std::size_t i = 1; i < all.size(); ++i) {
            ASSERT_LT(std::stoll(all[i - 1]["id"].get<std::string>()),
                      std::stoll(all[i]["id"].get<std::string>()));
        }
    }
}

TEST_F(BinancePaging, RoundsOlderThanADayStillSeeEveryOrder) {
    ScopedClock fake(std::make_shared<FakeClock>());
    const std::int64_t start = clock::utc_ms();
    place(10);
    clock::current()->sleep_for(2 * 86400.0);
    place(5);
    auto client = open("binance");
    EXPECT_EQ(client->fetch_orders("BTC/USDT", start).size(), 15u);
    EXPECT_EQ(client->fetch_orders("BTC/USDT", start + 86400'000).size(), 5u);
    const Record closed_before = client->fetch_closed_orders("BTC/USDT", start);
    EXPECT_TRUE(closed_before.empty());
}

TEST_F(BinanceSim, OneForeignPairDoesNotBreakTheTickerBatch) {
    auto client = open("binance");
    const Record t = client->fetch_tickers({"BTC/USDT", "DOGE/EUR", "ETH/BTC"});
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t["ETH/BTC"]["last"], 0.05238);
    // Markets were loaded on the way: exchange info and the account for the fee rate.
    EXPECT_EQ(requests("GET /api/v3/exchangeInfo"), 1);
    EXPECT_EQ(requests("GET /api/v3/ticker/price"), 1);
}

TEST_F(BinanceSim, PairsBinanceDoesNotListAreRefusedBeforeSending) {
    auto client = open("binance");
    client->load_markets();
    sim().clear_request_log();
    EXPECT_EQ(kind_of([&] { client->fetch_open_orders("NOPE/USDT"); }), "exchange-reported error");
    EXPECT_EQ(sim().request_log().total, 0);
}

}  // namespace
}  // namespace tarvel::client::testing
