// The account's order feed: REST answers and pushes of one order in any order, each fill and
// fee counted once, a lost push seen as such, and orders of no bot of ours left alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/clock.h"
#include "exchange/order_feed.h"
#include "exchange/stream/stream_events.h"

namespace tarvel {
namespace {

using Record = client::Record;

// Binance's executionReport of a buy of 0.3 at 100 under client id `cid`, after `filled` in
// all, this fill `last` with its commission in the base coin.
stream::OrderUpdate report(const std::string& cid, const std::string& status,
                           const std::string& filled, const std::string& last = "0",
                           const std::string& fee = "0") {
    stream::OrderUpdate u;
    u.exchange = "binance";
    u.pair = "BTC/USDT";
    u.symbol = "BTCUSDT";
    u.client_order_id = cid;
    u.exchange_order_id = "77";
    u.is_fill = last != "0";
    u.filled = std::stod(filled);
    u.raw = {{"e", "executionReport"},
             {"s", "BTCUSDT"},
             {"c", cid},
             {"S", "BUY"},
             {"o", "LIMIT"},
             {"f", "GTC"},
             {"q", "0.30000000"},
             {"p", "100.00000000"},
             {"x", u.is_fill ? "TRADE" : "NEW"},
             {"X", status},
             {"i", 77},
             {"l", last},
             {"z", filled},
             {"L", "100.00000000"},
             {"n", fee},
             {"N", "BTC"},
             {"Z", std::to_string(std::stod(filled) * 100)},
             {"O", 1'700'000'000'000},
             {"E", 1'700'000'000'500}};
    return u;
}

// The REST record of the same order, as the client reads it, with the fees of what it filled.
Record rest(const std::string& cid, const std::string& status, double filled, double fee) {
    Record fees = Record::array();
    if (filled > 0.0) {
        fees.push_back({{"cost", fee}, {"currency", "BTC"}});
    }
    return {{"id", "77"},
            {"clientOrderId", cid},
            {"timestamp", 1'700'000'000'000},
            {"symbol", "BTC/USDT"},
            {"type", "limit"},
            {"side", "buy"},
            {"price", 100.0},
            {"amount", 0.3},
            {"filled", filled},
            {"remaining", 0.3 - filled},
            {"cost", filled * 100},
            {"status", status},
            {"fee", filled > 0.0 ? Record{{"cost", fee}, {"currency", "BTC"}} : Record()},
            {"fees", fees}};
}

class OrderFeedTest : public ::testing::Test {
  protected:
    OrderFeedTest() { feed.add("tv1r", wake); }

    Record only() {
        const auto listing = feed.orders("tv1r", 0);
        EXPECT_EQ(listing.orders.size(), 1u);
        return listing.orders.empty() ? Record() : listing.orders[0];
    }
    double fee_of(const Record& order) {
        return order["fee"].is_object() ? order["fee"]["cost"].get<double>() : -1.0;
    }

    OrderFeed feed{"binance"};
    std::shared_ptr<Wakeup> wake = std::make_shared<Wakeup>();
};

TEST_F(OrderFeedTest, FillsPushedOneByOneSumTheirFeesAndWakeTheBot) {
    const std::string cid = "tv1r1e0n1";
    feed.observe(rest(cid, "open", 0.0, 0.0));
    feed.push(report(cid, "PARTIALLY_FILLED", "0.10000000", "0.10000000", "0.00010000"));
    EXPECT_TRUE(wake->take());
    feed.push(report(cid, "FILLED", "0.30000000", "0.20000000", "0.00020000"));
    const Record order = only();
    EXPECT_EQ(order["status"], "closed");
    EXPECT_EQ(order["filled"], 0.3);
    EXPECT_EQ(fee_of(order), 0.0003);
    EXPECT_TRUE(feed.orders("tv1r", 0).complete);
    EXPECT_TRUE(feed.complete_record("77").is_object());
}

TEST_F(OrderFeedTest, AFillSeenByPushAndByRestCountsOnce) {
    const std::string cid = "tv1r1e0n1";
    feed.push(report(cid, "NEW", "0"));
    feed.push(report(cid, "PARTIALLY_FILLED", "0.10000000", "0.10000000", "0.00010000"));
    // The REST read of the same moment, then the same push once more (a resend): no change.
    feed.observe(rest(cid, "open", 0.1, 0.0001));
    feed.push(report(cid, "PARTIALLY_FILLED", "0.10000000", "0.10000000", "0.00010000"));
    EXPECT_EQ(fee_of(only()), 0.0001);
    EXPECT_EQ(feed.counters().stale, 1u);
    // A REST answer older than a later push takes nothing back.
    feed.push(report(cid, "FILLED", "0.30000000", "0.20000000", "0.00020000"));
    feed.observe(rest(cid, "open", 0.1, 0.0001));
    const Record order = only();
    EXPECT_EQ(order["status"], "closed");
    EXPECT_EQ(order["filled"], 0.3);
    EXPECT_EQ(fee_of(order), 0.0003);
}

TEST_F(OrderFeedTest, AFillAfterALostPushLeavesTheOrderIncompleteUntilRestReadsIt) {
    const std::string cid = "tv1r1e0n1";
    feed.observe(rest(cid, "open", 0.0, 0.0));
    // The push of the first 0.1 is lost; the next says 0.3 in all.
    feed.push(report(cid, "FILLED", "0.30000000", "0.20000000", "0.00020000"));
    EXPECT_EQ(feed.counters().gaps, 1u);
    EXPECT_FALSE(feed.orders("tv1r", 0).complete);
    EXPECT_FALSE(feed.complete_record("77").is_object());
    EXPECT_TRUE(only()["fee"].is_null());  // never a fee short of what was paid
    feed.observe(rest(cid, "closed", 0.3, 0.0003));
    EXPECT_TRUE(feed.orders("tv1r", 0).complete);
    EXPECT_EQ(fee_of(only()), 0.0003);
}

TEST_F(OrderFeedTest, AnEndedOrderNeverReopensAndOrdersOfOthersAreNotKept) {
    const std::string cid = "tv1r1t0n1";
    feed.observe(rest(cid, "canceled", 0.0, 0.0));
    feed.push(report(cid, "NEW", "0"));
    EXPECT_EQ(only()["status"], "canceled");
    EXPECT_FALSE(wake->take());
    // The user's own order, another bot's, and an acknowledgement without a state.
    feed.observe(rest("web_1", "open", 0.0, 0.0));
    feed.observe(rest("tv12r1e0n1", "open", 0.0, 0.0));
    feed.push(report("tv12r1e0n1", "FILLED", "0.30000000", "0.30000000", "0.0003"));
    feed.observe(Record{{"id", "78"}, {"clientOrderId", "tv1r1e1n1"}});
    EXPECT_EQ(feed.orders("tv1r", 0).orders.size(), 1u);
    EXPECT_TRUE(feed.orders("tv12r", 0).orders.empty());
    // Ended orders of an earlier round go once a later round asks from its start.
    EXPECT_TRUE(feed.orders("tv1r", 1'800'000'000'000).orders.empty());
    EXPECT_TRUE(feed.orders("tv1r", 0).orders.empty());
}

}  // namespace
}  // namespace tarvel
