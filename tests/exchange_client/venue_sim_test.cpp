#include <gtest/gtest.h>

#include "answer_kind.h"
#include "sim_fixture.h"

namespace tarvel::client::testing {
namespace {

bool is_binance(const Venue& v) {
    return v.id == "binance";
}

TEST_P(VenueTest, LoadsMarketsWithStepsAndLimits) {
    auto c = client();
    const Record markets = c->load_markets();
    ASSERT_TRUE(markets.contains("BTC/USDT"));
    const Record& btc = markets["BTC/USDT"];
    EXPECT_EQ(btc["id"], venue().sim_symbol);
    EXPECT_EQ(btc["symbol"], "BTC/USDT");
    EXPECT_EQ(btc["active"], true);
    if (is_binance(venue())) {
        EXPECT_EQ(btc["precision"], (Record{{"amount", 0.00001}, {"price", 0.01}}));
        EXPECT_EQ(btc["limits"]["amount"]["min"], 0.00001);
        EXPECT_EQ(btc["limits"]["cost"]["min"], 5.0);
        EXPECT_EQ(btc["taker"], 0.001);
    } else {
        EXPECT_EQ(btc["precision"], (Record{{"amount", 0.00000001}, {"price", 0.1}}));
        EXPECT_EQ(btc["limits"]["amount"]["min"], 0.00001);
        EXPECT_TRUE(btc["limits"]["cost"]["min"].is_null());
        EXPECT_TRUE(btc["taker"].is_null());
    }
    EXPECT_TRUE(btc["info"].is_object());
    EXPECT_EQ(*c->markets(), markets);
}

TEST_P(VenueTest, TickersInOneRequestWithoutUnknownPairs) {
    auto c = client();
    c->load_markets();
    sim().clear_request_log();
    const Record tickers = c->fetch_tickers({"BTC/USDT", "NOPE/USDT", "ETH/USDT"});
    EXPECT_EQ(tickers.size(), 2u);
    EXPECT_EQ(tickers["BTC/USDT"]["last"], 42000.0);
    EXPECT_EQ(tickers["ETH/USDT"]["last"], 2200.0);
    EXPECT_FALSE(tickers.contains("NOPE/USDT"));
    EXPECT_EQ(sim().request_log().total, 1);
    EXPECT_TRUE(c->fetch_tickers({"NOPE/USDT"}).empty());
}

TEST_P(VenueTest, BalanceByCurrencyWithoutZeroTotals) {
    auto c = client();
    sim().set_balance(api_key(), "BTC", "0");
    Record b = c->fetch_balance();
    EXPECT_FALSE(b.contains("BTC"));
    EXPECT_EQ(b["USDT"], (Record{{"free", 10000.0}, {"used", 0.0}, {"total", 10000.0}}));
    EXPECT_EQ(b["free"]["USDT"], 10000.0);
    EXPECT_TRUE(b.contains("info"));
    EXPECT_TRUE(b.contains("used"));
    EXPECT_TRUE(b.contains("total"));

    c->create_order("BTC/USDT", "limit", "buy", 0.001, 40000.0);
    b = c->fetch_balance();
    EXPECT_EQ(b["USDT"]["free"], 9960.0);
    EXPECT_EQ(b["USDT"]["used"], 40.0);
    EXPECT_EQ(b["USDT"]["total"], 10000.0);
}

TEST_P(VenueTest, LimitOrderFromPlacementToFill) {
    auto c = client();
    const Record placed = c->create_order("BTC/USDT", "limit", "buy", 0.001, 40000.0);
    const std::string id = placed["id"].get<std::string>();
    ASSERT_FALSE(id.empty());

    const Record open = c->fetch_open_orders("BTC/USDT");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["id"], id);
    for (const Record& o : {open[0], c->fetch_order(id, "BTC/USDT")}) {
        EXPECT_EQ(o["status"], "open");
        EXPECT_EQ(o["side"], "buy");
        EXPECT_EQ(o["type"], "limit");
        EXPECT_EQ(o["price"], 40000.0);
        EXPECT_EQ(o["amount"], 0.001);
        EXPECT_EQ(o["cost"], 0.0);
        EXPECT_EQ(o["symbol"], "BTC/USDT");
    }

    sim().set_price(venue().exchange, venue().sim_symbol, "39999");
    const Record done = c->fetch_order(id, "BTC/USDT");
    EXPECT_EQ(done["status"], "closed");
    EXPECT_EQ(done["filled"], 0.001);
    EXPECT_EQ(done["cost"], 40.0);
    // Binance's order queries carry no fees: the client reads them from the order's trades.
    EXPECT_EQ(done["fee"], (Record{{"cost", 0.000001}, {"currency", "BTC"}}));
    EXPECT_TRUE(c->fetch_open_orders("BTC/USDT").empty());
    const Record closed = c->fetch_closed_orders("BTC/USDT", done["timestamp"].get<std::int64_t>());
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0]["id"], id);
}

TEST_P(VenueTest, CancelAndUnknownOrders) {
    auto c = client();
    const std::string id =
        c->create_order("BTC/USDT", "limit", "sell", 0.01, 50000.0)["id"].get<std::string>();
    EXPECT_EQ(c->cancel_order(id, "BTC/USDT")["id"], id);
    EXPECT_EQ(c->fetch_order(id, "BTC/USDT")["status"], "canceled");
    EXPECT_EQ(kind_of([&] { c->cancel_order(id, "BTC/USDT"); }), "invalid-order error");
    EXPECT_EQ(kind_of([&] { c->fetch_order("987654321", "BTC/USDT"); }), "invalid-order error");
    EXPECT_EQ(kind_of([&] { c->cancel_order("987654321", "BTC/USDT"); }), "invalid-order error");
}

TEST_P(VenueTest, MarketBuyIsSizedInBaseCurrency) {
    auto c = client();
    const Record placed = c->create_order("BTC/USDT", "market", "buy", 0.01, std::nullopt);
    const std::string id = placed["id"].get<std::string>();
    EXPECT_EQ(sim().order(api_key(), id).quantity, "0.01");
    const Record o = c->fetch_order(id, "BTC/USDT");
    EXPECT_EQ(o["status"], "closed");
    EXPECT_EQ(o["type"], "market");
    EXPECT_EQ(o["amount"], 0.01);
    EXPECT_EQ(o["filled"], 0.01);
    EXPECT_EQ(o["cost"], 420.0);
    EXPECT_EQ(o["price"], 42000.0);
    if (is_binance(venue())) {
        EXPECT_EQ(placed["fee"]["currency"], "BTC");  // the FULL answer lists the fills
    }
}

TEST_P(VenueTest, NumbersGoOutAsPlainDecimals) {
    auto c = client();
    // Shortest text of 0.0002 is "2e-04"; the exchanges want "0.0002".
    const std::string id =
        c->create_order("BTC/USDT", "limit", "buy", 0.0002, 40000.5)["id"].get<std::string>();
    const auto placed = sim().order(api_key(), id);
    EXPECT_EQ(placed.quantity, "0.0002");
    EXPECT_EQ(placed.price, "40000.5");
}

TEST_P(VenueTest, RejectedOrdersByKind) {
    auto c = client();
    EXPECT_EQ(kind_of([&] { c->create_order("BTC/USDT", "limit", "buy", 1.0, 40000.0); }),
              "insufficient-funds error");
    EXPECT_EQ(kind_of([&] { c->create_order("BTC/USDT", "limit", "buy", 0.000001, 40000.0); }),
              "invalid-order error");
    EXPECT_EQ(kind_of([&] { c->create_order("BTC/USDT", "stop", "buy", 0.001, 40000.0); }),
              "invalid-order error");
    EXPECT_EQ(kind_of([&] { c->create_order("BTC/USDT", "limit", "buy", 0.001, std::nullopt); }),
              "invalid-order error");
}

TEST_P(VenueTest, OpenOrdersSinceAStartTime) {
    auto c = client();
    const Record first = c->create_order("BTC/USDT", "limit", "buy", 0.001, 30000.0);
    const std::int64_t after_first =
        c->fetch_order(first["id"].get<std::string>(), "BTC/USDT")["timestamp"]
            .get<std::int64_t>() +
        1;
    EXPECT_EQ(c->fetch_open_orders("BTC/USDT").size(), 1u);
    EXPECT_TRUE(c->fetch_open_orders("BTC/USDT", after_first).empty());
}

TEST_P(VenueTest, CredentialFaultsAreAuthenticationErrors) {
    const auto a = account(venue().id);
    auto none = open_with(venue().id, {});
    sim().clear_request_log();
    EXPECT_EQ(kind_of([&] { none->fetch_balance(); }), "authentication error");
    EXPECT_EQ(sim().request_log().total, 0);

    auto wrong_secret = open_with(
        venue().id,
        {{"apiKey", a.api_key}, {"secret", "not-the-secret"}, {"password", a.passphrase}});
    EXPECT_EQ(kind_of([&] { wrong_secret->fetch_balance(); }), "authentication error");
    // Markets load with the keys too, so a bad key shows when the adapter opens.
    EXPECT_EQ(kind_of([&] { wrong_secret->load_markets(); }), "authentication error");

    auto unknown_key = open_with(
        venue().id, {{"apiKey", "unknown"}, {"secret", a.secret}, {"password", a.passphrase}});
    EXPECT_EQ(kind_of([&] { unknown_key->fetch_balance(); }), "authentication error");
    if (!is_binance(venue())) {
        auto wrong_pass = open_with(
            venue().id, {{"apiKey", a.api_key}, {"secret", a.secret}, {"password", "wrong"}});
        EXPECT_EQ(kind_of([&] { wrong_pass->fetch_balance(); }), "authentication error");
    }
}

INSTANTIATE_TEST_SUITE_P(Exchanges, VenueTest, ::testing::Values(kBinance, kOkx), venue_name);

}  // namespace
}  // namespace tarvel::client::testing
