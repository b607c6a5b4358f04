#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "answer_kind.h"
#include "exchange/client/answer.h"
#include "exchange/client/binance.h"

namespace tarvel::client {
namespace {

using testing::kind_of;
using testing::response;

const char* kBinanceContext = "binance test";

// exchangeInfo as Binance documents it (trimmed), plus a symbol that sets no filters.
const char* kExchangeInfo = R"({
  "timezone": "UTC", "serverTime": 1565246363776, "rateLimits": [], "exchangeFilters": [],
  "symbols": [{
    "symbol": "ETHBTC", "status": "TRADING",
    "baseAsset": "ETH", "baseAssetPrecision": 8,
    "quoteAsset": "BTC", "quotePrecision": 8, "quoteAssetPrecision": 8,
    "filters": [
      {"filterType": "PRICE_FILTER", "minPrice": "0.00000100", "maxPrice": "100000.00000000", "tickSize": "0.00000100"},
      {"filterType": "LOT_SIZE", "minQty": "0.00100000", "maxQty": "100000.00000000", "stepSize": "0.00100000"},
      {"filterType": "NOTIONAL", "minNotional": "10.00000000", "applyMinToMarket": false,
       "maxNotional": "10000.00000000", "applyMaxToMarket": false, "avgPriceMins": 5}
    ]
  }, {
    "symbol": "LTCUSDT", "status": "BREAK", "baseAsset": "LTC", "baseAssetPrecision": 6,
    "quoteAsset": "USDT", "quoteAssetPrecision": 2,
    "filters": [
      {"filterType": "PRICE_FILTER", "minPrice": "0", "maxPrice": "0", "tickSize": "0"},
      {"filterType": "LOT_SIZE", "minQty": "0.00000000", "maxQty": "0", "stepSize": "0"},
      {"filterType": "MIN_NOTIONAL", "minNotional": "5.0", "applyToMarket": true, "avgPriceMins": 5}
    ]
  }]
})";

TEST(BinanceAnswers, MarketsFromExchangeInfo) {
    const Record info = Record::parse(kExchangeInfo);
    const Record markets = binance::parse_markets(info, 0.0015, kBinanceContext);
    ASSERT_EQ(markets.size(), 2u);
    const Record& eth = markets["ETH/BTC"];
    EXPECT_EQ(eth["id"], "ETHBTC");
    EXPECT_EQ(eth["active"], true);
    EXPECT_EQ(eth["precision"], (Record{{"amount", 0.001}, {"price", 0.000001}}));
    EXPECT_EQ(eth["limits"]["amount"], (Record{{"min", 0.001}, {"max", 100000.0}}));
    EXPECT_EQ(eth["limits"]["price"], (Record{{"min", 0.000001}, {"max", 100000.0}}));
    EXPECT_EQ(eth["limits"]["cost"], (Record{{"min", 10.0}, {"max", 10000.0}}));
    EXPECT_EQ(eth["taker"], 0.0015);
    EXPECT_EQ(eth["info"], info["symbols"][0]);

    // 0 disables a rule: no limit. Steps fall back to the asset precisions.
    const Record& ltc = markets["LTC/USDT"];
    EXPECT_EQ(ltc["active"], false);
    EXPECT_EQ(ltc["precision"], (Record{{"amount", 0.000001}, {"price", 0.01}}));
    EXPECT_EQ(ltc["limits"]["amount"], (Record{{"min", nullptr}, {"max", nullptr}}));
    EXPECT_EQ(ltc["limits"]["price"], (Record{{"min", nullptr}, {"max", nullptr}}));
    EXPECT_EQ(ltc["limits"]["cost"], (Record{{"min", 5.0}, {"max", nullptr}}));

    EXPECT_TRUE(
        binance::parse_markets(info, std::nullopt, kBinanceContext)["ETH/BTC"]["taker"].is_null());
}

TEST(BinanceAnswers, TakerFromAccount) {
    const Record account = Record::parse(
        R"({"makerCommission": 15, "takerCommission": 15,
            "commissionRates": {"maker": "0.00150000", "taker": "0.00100000", "buyer": "0", "seller": "0"},
            "balances": []})");
    EXPECT_EQ(binance::parse_taker(account, kBinanceContext), 0.001);
    EXPECT_EQ(binance::parse_taker(Record::parse(R"({"balances": []})"), kBinanceContext),
              std::nullopt);
}

TEST(BinanceAnswers, BalanceLeavesOutZeroTotals) {
    const Record account = Record::parse(R"({"accountType": "SPOT", "balances": [
        {"asset": "BTC", "free": "4723846.89208129", "locked": "0.00000000"},
        {"asset": "USDT", "free": "0.1", "locked": "0.2"},
        {"asset": "XRP", "free": "0.00000000", "locked": "0.00000000"}]})");
    const Record b = binance::parse_balance(account, kBinanceContext);
    std::vector<std::string> keys;
    for (const auto& [k, v] : b.items()) {
        keys.push_back(k);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"info", "BTC", "USDT", "free", "used", "total"}));
    EXPECT_EQ(b["USDT"], (Record{{"free", 0.1}, {"used", 0.2}, {"total", 0.3}}));
    EXPECT_EQ(b["BTC"]["total"], 4723846.89208129);
    EXPECT_EQ(b["free"], (Record{{"BTC", 4723846.89208129}, {"USDT", 0.1}}));
    EXPECT_EQ(b["info"], account);

    const Record empty =
        binance::parse_balance(Record::parse(R"({"balances": []})"), kBinanceContext);
    EXPECT_EQ(empty.size(), 4u);
}

TEST(BinanceAnswers, OrderFromQuery) {
    const Record raw = Record::parse(
        R"({"symbol": "LTCBTC", "orderId": 1, "orderListId": -1, "clientOrderId": "myOrder1",
            "price": "0.1", "origQty": "1.0", "executedQty": "0.0", "cummulativeQuoteQty": "0.0",
            "status": "NEW", "timeInForce": "GTC", "type": "LIMIT", "side": "BUY",
            "stopPrice": "0.0", "icebergQty": "0.0", "time": 1499827319559,
            "updateTime": 1499827319559, "isWorking": true, "workingTime": 1499827319559,
            "origQuoteOrderQty": "0.000000", "selfTradePreventionMode": "NONE"})");
    const Record o = binance::parse_order(raw, "LTC/BTC", true, kBinanceContext);
    const Record expected = {{"id", "1"},
                             {"clientOrderId", "myOrder1"},
                             {"timestamp", 1499827319559},
                             {"symbol", "LTC/BTC"},
                             {"type", "limit"},
                             {"side", "buy"},
                             {"price", 0.1},
                             {"average", nullptr},
                             {"amount", 1.0},
                             {"filled", 0.0},
                             {"remaining", 1.0},
                             {"cost", 0.0},
                             {"status", "open"},
                             {"fee", nullptr},
                             {"fees", Record::array()},  // nothing filled, nothing paid
                             {"info", raw}};
    EXPECT_EQ(o, expected);
}

TEST(BinanceAnswers, FilledMarketOrderWithFills) {
    const Record raw = Record::parse(
        R"({"symbol": "BTCUSDT", "orderId": 28, "orderListId": -1, "clientOrderId": "6gCrw2kRUAF9CvJDGP16IP",
            "transactTime": 1507725176595, "price": "0.00000000", "origQty": "6.00000000",
            "executedQty": "6.00000000", "origQuoteOrderQty": "0.000000",
            "cummulativeQuoteQty": "23995.00000000", "status": "FILLED", "timeInForce": "GTC",
            "type": "MARKET", "side": "SELL", "workingTime": 1507725176595,
            "selfTradePreventionMode": "NONE", "fills": [
             {"price": "4000.00000000", "qty": "1.00000000", "commission": "4.00000000", "commissionAsset": "USDT", "tradeId": 56},
             {"price": "3999.00000000", "qty": "5.00000000", "commission": "19.99500000", "commissionAsset": "USDT", "tradeId": 57}]})");
    const Record o = binance::parse_order(raw, "BTC/USDT", false, kBinanceContext);
    EXPECT_EQ(o["status"], "closed");
    EXPECT_EQ(o["type"], "market");
    EXPECT_EQ(o["side"], "sell");
    EXPECT_EQ(o["timestamp"], 1507725176595);
    EXPECT_EQ(o["cost"], 23995.0);
    EXPECT_EQ(o["price"], 23995.0 / 6.0);  // a market order's price is its average
    EXPECT_EQ(o["remaining"], 0.0);
    EXPECT_EQ(o["fee"], (Record{{"cost", 23.995}, {"currency", "USDT"}}));
    EXPECT_EQ(o["fees"], Record::array({o["fee"]}));

    // BNB ran out after the first fill: the fee is the part paid in the quote the sale brought.
    Record mixed = raw;
    mixed["fills"][0]["commissionAsset"] = "BNB";
    const Record m = binance::parse_order(mixed, "BTC/USDT", false, kBinanceContext);
    EXPECT_EQ(m["fee"], (Record{{"cost", 19.995}, {"currency", "USDT"}}));
    EXPECT_EQ(m["fees"], (Record::array({Record{{"cost", 4.0}, {"currency", "BNB"}},
                                         Record{{"cost", 19.995}, {"currency", "USDT"}}})));

    // Fills that do not make up the filled quantity leave the fee to the order's trades.
    Record short_fills = raw;
    short_fills["fills"].erase(1);
    const Record s = binance::parse_order(short_fills, "BTC/USDT", false, kBinanceContext);
    EXPECT_TRUE(s["fee"].is_null());
    EXPECT_TRUE(s["fees"].is_null());
    // So do fills that cannot be read: the placement itself went through.
    Record bad_fills = raw;
    bad_fills["fills"][1].erase("qty");
    const Record b = binance::parse_order(bad_fills, "BTC/USDT", false, kBinanceContext);
    EXPECT_EQ(b["id"], "28");
    EXPECT_TRUE(b["fees"].is_null());
}

TEST(BinanceAnswers, FeesOfAnOrderFromItsTrades) {
    const auto trade = [](const char* qty, const char* commission, const char* asset) {
        return Record{{"qty", qty}, {"commission", commission}, {"commissionAsset", asset}};
    };
    struct Case {
        const char* name;
        Record trades;
        const char* executed;
        const char* side;
        Record fee;  // null: the trades do not make up the filled quantity
        Record fees;
    };
    const Record btc = {{"cost", 0.3}, {"currency", "BTC"}};
    const std::vector<Case> cases = {
        {"sums are exact: 0.1 + 0.2 is 0.3",
         Record::array({trade("1.0", "0.1", "BTC"), trade("2.00000000", "0.20000000", "BTC")}),
         "3.00000000", "BUY", btc, Record::array({btc})},
        {"trades past the filled quantity came later",
         Record::array(
             {trade("1", "0.1", "BTC"), trade("2", "0.2", "BTC"), trade("4", "9", "BTC")}),
         "3", "BUY", btc, Record::array({btc})},
        {"a buy's fee is the part in base",
         Record::array({trade("1", "0.5", "BNB"), trade("2", "0.3", "BTC")}), "3", "BUY",
         Record{{"cost", 0.3}, {"currency", "BTC"}},
         Record::array({Record{{"cost", 0.5}, {"currency", "BNB"}},
                        Record{{"cost", 0.3}, {"currency", "BTC"}}})},
        {"only BNB: the first asset",
         Record::array({trade("1", "0.5", "BNB"), trade("2", "0.25", "BNB")}), "3", "SELL",
         Record{{"cost", 0.75}, {"currency", "BNB"}},
         Record::array({Record{{"cost", 0.75}, {"currency", "BNB"}}})},
        {"a zero commission is a known zero fee", Record::array({trade("3", "0.00000000", "USDT")}),
         "3", "SELL", Record{{"cost", 0.0}, {"currency", "USDT"}},
         Record::array({Record{{"cost", 0.0}, {"currency", "USDT"}}})},
        {"trades that lag the order", Record::array({trade("1", "0.1", "BTC")}), "3", "BUY",
         nullptr, nullptr},
        {"trades that pass the filled quantity",
         Record::array({trade("2", "0.1", "BTC"), trade("2", "0.1", "BTC")}), "3", "BUY", nullptr,
         nullptr},
    };
    for (const Case& c : cases) {
        const auto sums = binance::sum_fees(c.trades, c.executed, kBinanceContext);
        ASSERT_EQ(sums.has_value(), !c.fee.is_null()) << c.name;
        if (!sums) {
            continue;
        }
        Record order = {{"fee", nullptr}, {"fees", nullptr}};
        binance::set_fees(order, *sums, binance::payout_asset("BTC/USDT", c.side));
        EXPECT_EQ(order["fee"], c.fee) << c.name;
        EXPECT_EQ(order["fees"], c.fees) << c.name;
    }
    EXPECT_EQ(binance::payout_asset("BTC/USDT", "buy"), "BTC");
    EXPECT_EQ(binance::payout_asset("BTC/USDT", "SELL"), "USDT");
    EXPECT_EQ(kind_of([] {
                  binance::sum_fees(
                      Record::array(
                          {Record{{"qty", "1"}, {"commission", "x"}, {"commissionAsset", "BTC"}}}),
                      "1", kBinanceContext);
              }),
              "exchange-reported error");
}

// Many bot threads share one client for months: the cache locks and stays bounded.
TEST(BinanceAnswers, FeeCacheKeepsTheRecentlyUsedWithinItsCapacity) {
    binance::FeeCache cache(3);
    const binance::FeeSums sums = {{"BTC", "0.00001"}};
    cache.store("BTCUSDT:1", "0.01000000", sums);
    EXPECT_EQ(cache.find("BTCUSDT:1", "0.01"), sums);  // one quantity, however it is written
    EXPECT_FALSE(cache.find("BTCUSDT:1", "0.02"));     // a new fill since
    EXPECT_FALSE(cache.find("ETHUSDT:1", "0.01"));     // ids are unique per symbol only
    cache.store("BTCUSDT:2", "1", sums);
    cache.store("BTCUSDT:3", "1", sums);
    EXPECT_TRUE(cache.find("BTCUSDT:1", "0.01"));  // used again: now the most recent
    cache.store("BTCUSDT:4", "1", sums);
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.find("BTCUSDT:2", "1"));  // the least recently used went
    EXPECT_TRUE(cache.find("BTCUSDT:1", "0.01"));
    // A later fill replaces the order's entry instead of adding one.
    cache.store("BTCUSDT:1", "0.02", {{"BTC", "0.00002"}});
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.find("BTCUSDT:1", "0.02"), (binance::FeeSums{{"BTC", "0.00002"}}));
    EXPECT_FALSE(cache.find("BTCUSDT:1", "0.01"));

    binance::FeeCache shared(64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&shared, t] {
            for (int i = 0; i < 500; ++i) {
                const std::string key = "BTCUSDT:" + std::to_string((t * 31 + i) % 100);
                if (!shared.find(key, "1")) {
                    shared.store(key, "1", {{"BTC", "0.001"}});
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(shared.size(), 64u);
}

TEST(BinanceAnswers, CancelAnswerAndAck) {
    const Record cancel = Record::parse(
        R"({"symbol": "LTCBTC", "origClientOrderId": "myOrder1", "orderId": 4, "orderListId": -1,
            "clientOrderId": "cancelMyOrder1", "transactTime": 1684804350068, "price": "2.00000000",
            "origQty": "1.00000000", "executedQty": "0.00000000", "origQuoteOrderQty": "0.000000",
            "cummulativeQuoteQty": "0.00000000", "status": "CANCELED", "timeInForce": "GTC",
            "type": "LIMIT", "side": "BUY", "selfTradePreventionMode": "NONE"})");
    const Record o = binance::parse_order(cancel, "LTC/BTC", false, kBinanceContext);
    EXPECT_EQ(o["id"], "4");
    EXPECT_EQ(o["clientOrderId"], "myOrder1");  // the order's own id, not the cancel's
    EXPECT_EQ(o["status"], "canceled");

    const Record ack = Record::parse(
        R"({"symbol":"BTCUSDT","orderId":28,"orderListId":-1,"clientOrderId":"x","transactTime":1507725176595})");
    const Record a = binance::parse_order(ack, "BTC/USDT", false, kBinanceContext);
    EXPECT_EQ(a["id"], "28");
    EXPECT_TRUE(a["status"].is_null());
    EXPECT_TRUE(a["amount"].is_null());
    EXPECT_EQ(kind_of([&] { binance::parse_order(ack, "BTC/USDT", true, kBinanceContext); }),
              "exchange-reported error");
}

TEST(BinanceAnswers, StatusMapping) {
    const std::pair<const char*, const char*> cases[] = {
        {"NEW", "open"},
        {"PENDING_NEW", "open"},
        {"PARTIALLY_FILLED", "open"},
        {"FILLED", "closed"},
        {"CANCELED", "canceled"},
        {"PENDING_CANCEL", "canceled"},
        {"REJECTED", "canceled"},
        {"EXPIRED", "canceled"},
        {"EXPIRED_IN_MATCH", "canceled"},
        {"SOMETHING", "something"},
    };
    for (const auto& [wire, unified] : cases) {
        EXPECT_EQ(binance::unified_status(wire), unified) << wire;
    }
}

TEST(BinanceAnswers, ErrorClassification) {
    struct Case {
        int status;
        const char* body;
        bool order_endpoint;
        const char* kind;
    };
    const Case cases[] = {
        {200, R"({"serverTime": 1})", false, "none"},
        {200, R"([])", false, "none"},
        {429, R"({"code":-1003,"msg":"Too much request weight used"})", false, "rate-limit error"},
        {418, R"({"code":-1003,"msg":"Way too much request weight used; IP banned until 1."})",
         false, "DDoS-protection error"},
        {403, "<html>WAF</html>", false, "DDoS-protection error"},
        {400, R"({"code":-1003,"msg":"Way too much request weight used; IP banned until 1."})",
         false, "DDoS-protection error"},
        {400, R"({"code":-1008,"msg":"Server is currently overloaded"})", false,
         "DDoS-protection error"},
        {400, R"({"code":-1015,"msg":"Too many new orders"})", true, "rate-limit error"},
        {401, R"({"code":-2015,"msg":"Invalid API-key, IP, or permissions for action."})", false,
         "authentication error"},
        {400, R"({"code":-2014,"msg":"API-key format invalid."})", false, "authentication error"},
        {400, R"({"code":-1022,"msg":"Signature for this request is not valid."})", false,
         "authentication error"},
        {401, R"({"code":-1002,"msg":"You are not authorized"})", false, "authentication error"},
        {400, R"({"code":-1021,"msg":"Timestamp for this request is outside of the recvWindow."})",
         false, "exchange-reported error"},
        {400, R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})",
         true, "insufficient-funds error"},
        {400, R"({"code":-2010,"msg":"This account may not place or cancel orders."})", true,
         "authentication error"},
        {400, R"({"code":-2010,"msg":"Rest API trading is not enabled."})", true,
         "not-supported error"},
        {400, R"({"code":-2010,"msg":"Duplicate order sent."})", true, "invalid-order error"},
        {400, R"({"code":-1013,"msg":"Filter failure: LOT_SIZE"})", true, "invalid-order error"},
        {400, R"({"code":-1111,"msg":"Parameter 'quantity' has too much precision."})", true,
         "invalid-order error"},
        {400, R"({"code":-2011,"msg":"Unknown order sent."})", true, "invalid-order error"},
        {400, R"({"code":-2013,"msg":"Order does not exist."})", true, "invalid-order error"},
        {400,
         R"({"code":-2026,"msg":"Order was canceled or expired with no executed qty over 90 days ago and has been archived."})",
         true, "invalid-order error"},
        {400, R"({"code":-1121,"msg":"Invalid symbol."})", true, "invalid-order error"},
        {400, R"({"code":-1121,"msg":"Invalid symbol."})", false, "exchange-reported error"},
        {400, R"({"code":-1102,"msg":"Mandatory parameter 'x' was not sent"})", false,
         "exchange-reported error"},
        {400, R"({"code":-1020,"msg":"This operation is not supported."})", false,
         "not-supported error"},
        {400, R"({"code":-1127,"msg":"More than 24 hours between startTime and endTime."})", false,
         "exchange-reported error"},
        {500, R"({"code":-1000,"msg":"An unknown error occurred"})", false, "network error"},
        {400, R"({"code":-1007,"msg":"Timeout waiting for response from backend server."})", true,
         "network error"},
        {503, R"({"code":-1099,"msg":"Not found, unauthenticated, or unauthorized"})", false,
         "network error"},
        {502, "<html><body>Bad Gateway</body></html>", false, "network error"},
        {504, "", false, "network error"},
        {404, "<html>Not Found</html>", false, "exchange-reported error"},
        {400, R"({"code":-9999,"msg":"new"})", false, "exchange-reported error"},
    };
    for (const auto& c : cases) {
        const HttpResponse r = response(c.status, c.body);
        const auto json = answer::try_parse_json(r.body);
        EXPECT_EQ(kind_of([&] {
                      binance::check_answer(r, json ? &*json : nullptr, c.order_endpoint,
                                            kBinanceContext);
                  }),
                  c.kind)
            << c.status << " " << c.body;
    }
}

TEST(BinanceAnswers, ErrorTextCarriesCodeStatusAndExchangeMessage) {
    const HttpResponse r = response(
        400, R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})");
    const auto json = answer::try_parse_json(r.body);
    try {
        binance::check_answer(r, &*json, true, "binance POST /api/v3/order");
        FAIL();
    } catch (const InsufficientFunds& e) {
        EXPECT_STREQ(e.what(),
                     "binance POST /api/v3/order: Account has insufficient balance for requested "
                     "action. (HTTP 400, code -2010)");
        EXPECT_EQ(e.code(), "-2010");
        EXPECT_EQ(e.http_status(), 400);
    }
}

TEST(BinanceAnswers, MalformedAnswersAreClearExchangeErrors) {
    struct Case {
        const char* body;
        const char* needle;
    };
    const Case cases[] = {
        {R"({"balances": [{"asset": "BTC", "free": "abc", "locked": "0"}]})",
         "field \"free\" is not a number: \"abc\""},
        {R"({"balances": [{"asset": "BTC", "locked": "0"}]})", "field \"free\" missing"},
        {R"({"balances": "none"})", "field \"balances\" missing or not a list"},
        {R"({"balances": [{"asset": 5, "free": "1", "locked": "0"}]})",
         "field \"asset\" is not text"},
        {R"([1, 2])", "expected an object"},
    };
    for (const auto& c : cases) {
        const Record account = Record::parse(c.body);
        try {
            binance::parse_balance(account, kBinanceContext);
            ADD_FAILURE() << c.body;
        } catch (const ExchangeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("binance test: malformed answer"),
                      std::string::npos);
        }
    }
    EXPECT_EQ(kind_of([] { answer::parse_json("<!DOCTYPE html><html>", kBinanceContext); }),
              "exchange-reported error");
    EXPECT_EQ(kind_of([] { answer::parse_json(std::string(1000, '['), kBinanceContext); }),
              "exchange-reported error");
}

}  // namespace
}  // namespace tarvel::client
