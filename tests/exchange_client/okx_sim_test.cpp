#include <gtest/gtest.h>

#include "answer_kind.h"
#include "base/clock.h"
#include "exchange/client/okx.h"
#include "sim_fixture.h"

namespace tarvel::client::testing {
namespace {

class OkxSim : public SimTest {
  protected:
    std::vector<std::string> place(int count) {
        const std::string key = sim().okx_account().api_key;
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            ids.push_back(
                sim().place_order(key, "BTC-USDT", outside_buy("0.0001", "1000")).order_id);
        }
        return ids;
    }
};

TEST_F(OkxSim, OpenAndClosedOrdersAcrossPages) {
    const std::string key = sim().okx_account().api_key;
    const std::int64_t since = clock::utc_ms() - 1000;
    const auto ids = place(1150);
    for (std::size_t i = 0; i < 1050; ++i) {
        if (i % 2 == 0) {
            sim().fill_order(key, ids[i]);
        } else {
            sim().cancel_order(key, ids[i]);
        }
    }
    auto c = open("okx");
    const Record open_orders = c->fetch_open_orders("BTC/USDT");
    EXPECT_EQ(open_orders.size(), 100u);
    const Record closed = c->fetch_closed_orders("BTC/USDT", since);
    ASSERT_EQ(closed.size(), 1050u);
    EXPECT_EQ(requests("GET /api/v5/trade/orders-history"), 11);
    EXPECT_EQ(requests("GET /api/v5/trade/orders-history-archive"), 0);
    std::set<std::string> seen;
    for (const auto& o : closed) {
        EXPECT_NE(o["status"], "open");
        seen.insert(o["id"].get<std::string>());
    }
    EXPECT_EQ(seen.size(), 1050u);
    // Oldest first, like every list of the client.
    EXPECT_EQ(closed[0]["id"], ids[0]);
}

TEST_F(OkxSim, ClosedOrdersOlderThanAWeekComeFromTheArchive) {
    ScopedClock fake(std::make_shared<FakeClock>());
    const std::string key = sim().okx_account().api_key;
    const std::int64_t start = clock::utc_ms();
    const auto old_ids = place(2);
    sim().fill_order(key, old_ids[0]);
    sim().fill_order(key, old_ids[1]);
    clock::current()->sleep_for(8 * 86400.0);
    const auto new_ids = place(1);
    sim().fill_order(key, new_ids[0]);

    auto c = open("okx");
    const Record closed = c->fetch_closed_orders("BTC/USDT", start);
    ASSERT_EQ(closed.size(), 3u);
    EXPECT_EQ(closed[0]["id"], old_ids[0]);
    EXPECT_EQ(closed[2]["id"], new_ids[0]);
    EXPECT_EQ(requests("GET /api/v5/trade/orders-history-archive"), 1);

    sim().clear_request_log();
    EXPECT_EQ(c->fetch_closed_orders("BTC/USDT", clock::utc_ms() - 86400'000).size(), 1u);
    EXPECT_EQ(requests("GET /api/v5/trade/orders-history-archive"), 0);
}

// OKX order records carry fee and feeCcy themselves: the part of what the order received.
TEST_F(OkxSim, FeesOfABuyAndASell) {
    const struct {
        const char* side;
        double price;
        const char* fill_at;
        Record fee;
    } cases[] = {
        {"buy", 41000.0, "40999", {{"cost", 0.00001}, {"currency", "BTC"}}},
        {"sell", 43000.0, "43000.1", {{"cost", 0.43}, {"currency", "USDT"}}},
    };
    auto c = open("okx");
    const std::int64_t since = clock::utc_ms() - 1000;
    for (const auto& k : cases) {
        const std::string id = c->create_order("BTC/USDT", "limit", k.side, 0.01, k.price)["id"];
        sim().set_price(exchange_sim::Exchange::kOkx, "BTC-USDT", k.fill_at);
        EXPECT_EQ(c->fetch_order(id, "BTC/USDT")["fee"], k.fee) << k.side;
        bool listed = false;
        for (const auto& o : c->fetch_closed_orders("BTC/USDT", since)) {
            if (o["id"] == id) {
                listed = true;
                EXPECT_EQ(o["fee"], k.fee) << k.side;
            }
        }
        EXPECT_TRUE(listed) << k.side;
    }
}

TEST_F(OkxSim, ListingAllOrdersIsNotSupported) {
    auto c = open("okx");
    EXPECT_EQ(kind_of([&] { c->fetch_orders("BTC/USDT", 0); }), "not-supported error");
    EXPECT_EQ(sim().request_log().total, 0);
}

TEST_F(OkxSim, TradeModeIsReadOnce) {
    auto c = open("okx");
    c->load_markets();
    EXPECT_EQ(dynamic_cast<OkxClient&>(*c).trade_mode(), "cash");
    c->create_order("BTC/USDT", "limit", "buy", 0.001, 40000.0);
    c->create_order("BTC/USDT", "market", "sell", 0.001, std::nullopt);
    EXPECT_EQ(requests("GET /api/v5/account/config"), 1);
}

TEST_F(OkxSim, DemoTradingMarksRequests) {
    // The simulator takes the demo header as it comes; the point is that requests still sign.
    ClientOptions demo;
    demo.demo_trading = true;
    auto c = open("okx", demo);
    EXPECT_EQ(c->fetch_balance()["USDT"]["free"], 10000.0);
}

}  // namespace
}  // namespace tarvel::client::testing
