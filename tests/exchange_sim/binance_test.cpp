// Binance endpoints: answer shapes, rejections and allOrders paging.

#include <functional>

#include "sim_client.h"

namespace sim_test {
namespace {

using Keys = std::vector<std::string>;

const Keys kQueryOrderKeys = {"symbol",
                              "orderId",
                              "orderListId",
                              "clientOrderId",
                              "price",
                              "origQty",
                              "executedQty",
                              "cummulativeQuoteQty",
                              "status",
                              "timeInForce",
                              "type",
                              "side",
                              "stopPrice",
                              "icebergQty",
                              "time",
                              "updateTime",
                              "isWorking",
                              "workingTime",
                              "origQuoteOrderQty",
                              "selfTradePreventionMode"};
const Keys kAckKeys = {"symbol", "orderId", "orderListId", "clientOrderId", "transactTime"};
const Keys kResultKeys = {"symbol",
                          "orderId",
                          "orderListId",
                          "clientOrderId",
                          "transactTime",
                          "price",
                          "origQty",
                          "executedQty",
                          "origQuoteOrderQty",
                          "cummulativeQuoteQty",
                          "status",
                          "timeInForce",
                          "type",
                          "side",
                          "workingTime",
                          "selfTradePreventionMode"};

class Binance : public SimFixture {
  protected:
    Reply order(const std::string& params) {
        return binance_.sign("POST", "/api/v3/order", params);
    }
    Reply limit_buy(const std::string& price, const std::string& qty,
                    const std::string& extra = "") {
        return order("symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=" + qty +
                     "&price=" + price + extra);
    }
};

TEST_F(Binance, PublicEndpoints) {
    EXPECT_EQ(binance_.pub("/api/v3/ping").body, "{}");
    const Reply time = binance_.pub("/api/v3/time");
    EXPECT_EQ(time.json["serverTime"], kStartMs);
    EXPECT_EQ(time.header("X-MBX-USED-WEIGHT-1M"), "2");

    const Reply info = binance_.pub("/api/v3/exchangeInfo");
    ASSERT_EQ(info.status, 200);
    EXPECT_EQ(info.keys(),
              (Keys{"timezone", "serverTime", "rateLimits", "exchangeFilters", "symbols"}));
    EXPECT_EQ(info.json["rateLimits"][0]["rateLimitType"], "REQUEST_WEIGHT");
    EXPECT_EQ(info.json["rateLimits"][0]["limit"], 6000);
    ASSERT_EQ(info.json["symbols"].size(), 4u);
    const Json& btc = info.json["symbols"][0];
    EXPECT_EQ(btc["symbol"], "BTCUSDT");
    EXPECT_EQ(btc["status"], "TRADING");
    EXPECT_EQ(btc["baseAsset"], "BTC");
    EXPECT_EQ(btc["quoteAssetPrecision"], 8);
    Keys filters;
    for (const auto& f : btc["filters"]) {
        filters.push_back(f["filterType"]);
    }
    EXPECT_EQ(filters, (Keys{"PRICE_FILTER", "LOT_SIZE", "MARKET_LOT_SIZE", "NOTIONAL"}));
    EXPECT_EQ(btc["filters"][0]["tickSize"], "0.01000000");
    EXPECT_EQ(btc["filters"][1]["stepSize"], "0.00001000");
    EXPECT_EQ(btc["filters"][3]["minNotional"], "5.00000000");
    EXPECT_EQ(info.header("X-MBX-USED-WEIGHT-1M"), "22");

    EXPECT_EQ(binance_.pub("/api/v3/exchangeInfo", "symbol=ETHBTC").json["symbols"].size(), 1u);
    EXPECT_EQ(binance_.pub("/api/v3/exchangeInfo", "symbols=%5B%22ETHBTC%22,%22BTCUSDT%22%5D")
                  .json["symbols"]
                  .size(),
              2u);
    const Reply bad = binance_.pub("/api/v3/exchangeInfo", "symbol=DOGEUSDT");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json, Json({{"code", -1121}, {"msg", "Invalid symbol."}}));
}

TEST_F(Binance, TickerPriceForms) {
    const Reply one = binance_.pub("/api/v3/ticker/price", "symbol=BTCUSDT");
    EXPECT_EQ(one.json, Json({{"symbol", "BTCUSDT"}, {"price", "42000.00000000"}}));
    EXPECT_EQ(one.header("X-MBX-USED-WEIGHT-1M"), "2");
    const Reply some = binance_.pub("/api/v3/ticker/price", R"(symbols=["ETHBTC","BTCUSDT"])");
    ASSERT_TRUE(some.json.is_array());
    EXPECT_EQ(some.json[0], Json({{"symbol", "ETHBTC"}, {"price", "0.05238000"}}));
    EXPECT_EQ(some.json[1]["symbol"], "BTCUSDT");
    const Reply all = binance_.pub("/api/v3/ticker/price");
    EXPECT_EQ(all.json.size(), 4u);
    EXPECT_EQ(all.header("X-MBX-USED-WEIGHT-1M"), "10");
    sim_.set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", "41234.56");
    EXPECT_EQ(binance_.pub("/api/v3/ticker/price", "symbol=BTCUSDT").json["price"],
              "41234.56000000");
    EXPECT_EQ(binance_.pub("/api/v3/ticker/price", "symbol=NOPE").json["code"], -1121);
}

TEST_F(Binance, AccountShape) {
    const Reply r = binance_.sign("GET", "/api/v3/account", "");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.keys(), (Keys{"makerCommission", "takerCommission", "buyerCommission",
                              "sellerCommission", "commissionRates", "canTrade", "canWithdraw",
                              "canDeposit", "brokered", "requireSelfTradePrevention", "preventSor",
                              "updateTime", "accountType", "balances", "permissions", "uid"}));
    EXPECT_EQ(r.json["makerCommission"], 10);
    EXPECT_EQ(r.json["commissionRates"]["taker"], "0.00100000");
    Json usdt;
    for (const auto& b : r.json["balances"]) {
        if (b["asset"] == "USDT") {
            usdt = b;
        }
    }
    EXPECT_EQ(usdt,
              Json({{"asset", "USDT"}, {"free", "10000.00000000"}, {"locked", "0.00000000"}}));
    EXPECT_EQ(r.header("X-MBX-USED-WEIGHT-1M"), "20");

    sim_.set_balance(binance_key(), "ETH", "0");
    const Reply omit = binance_.sign("GET", "/api/v3/account", "omitZeroBalances=true");
    for (const auto& b : omit.json["balances"]) {
        EXPECT_NE(b["asset"], "ETH");
    }
}

TEST_F(Binance, LimitOrderLifecycle) {
    const Reply placed = limit_buy("41000.00", "0.00100000", "&newClientOrderId=bot1row3");
    ASSERT_EQ(placed.status, 200) << placed.body;
    Keys full = kResultKeys;
    full.push_back("fills");
    EXPECT_EQ(placed.keys(), full);
    EXPECT_EQ(placed.json["clientOrderId"], "bot1row3");
    EXPECT_EQ(placed.json["status"], "NEW");
    EXPECT_EQ(placed.json["price"], "41000.00000000");
    EXPECT_EQ(placed.json["origQty"], "0.00100000");
    EXPECT_EQ(placed.json["fills"], Json::array());
    EXPECT_EQ(placed.json["transactTime"], kStartMs);
    const std::string id = std::to_string(placed.json["orderId"].get<std::int64_t>());

    clock_->advance(5);
    const Reply got = binance_.sign("GET", "/api/v3/order", "symbol=BTCUSDT&orderId=" + id);
    EXPECT_EQ(got.keys(), kQueryOrderKeys);
    EXPECT_EQ(got.json["status"], "NEW");
    EXPECT_EQ(got.json["isWorking"], true);
    EXPECT_EQ(got.json["stopPrice"], "0.00000000");
    EXPECT_EQ(got.header("X-MBX-USED-WEIGHT-1M"), "5");
    EXPECT_EQ(binance_.sign("GET", "/api/v3/order", "symbol=BTCUSDT&origClientOrderId=bot1row3")
                  .json["orderId"],
              placed.json["orderId"]);

    const Reply open = binance_.sign("GET", "/api/v3/openOrders", "symbol=BTCUSDT");
    ASSERT_EQ(open.json.size(), 1u);
    EXPECT_EQ(open.json[0], got.json);
    EXPECT_EQ(binance_.sign("GET", "/api/v3/openOrders", "").json.size(), 1u);

    const Reply canceled = binance_.sign("DELETE", "/api/v3/order",
                                         "symbol=BTCUSDT&orderId=" + id + "&newClientOrderId=c1");
    ASSERT_EQ(canceled.status, 200) << canceled.body;
    EXPECT_EQ(canceled.keys(),
              (Keys{"symbol", "origClientOrderId", "orderId", "orderListId", "clientOrderId",
                    "transactTime", "price", "origQty", "executedQty", "origQuoteOrderQty",
                    "cummulativeQuoteQty", "status", "timeInForce", "type", "side",
                    "selfTradePreventionMode"}));
    EXPECT_EQ(canceled.json["origClientOrderId"], "bot1row3");
    EXPECT_EQ(canceled.json["clientOrderId"], "c1");
    EXPECT_EQ(canceled.json["status"], "CANCELED");
    EXPECT_EQ(canceled.json["transactTime"], kStartMs + 5000);
    EXPECT_EQ(binance_.sign("GET", "/api/v3/openOrders", "symbol=BTCUSDT").json, Json::array());
    const Reply again = binance_.sign("DELETE", "/api/v3/order", "symbol=BTCUSDT&orderId=" + id);
    EXPECT_EQ(again.json, Json({{"code", -2011}, {"msg", "Unknown order sent."}}));
    const Reply after = binance_.sign("GET", "/api/v3/order", "symbol=BTCUSDT&orderId=" + id);
    EXPECT_EQ(after.json["status"], "CANCELED");
    EXPECT_EQ(after.json["updateTime"], kStartMs + 5000);
}

TEST_F(Binance, ResponseTypes) {
    EXPECT_EQ(limit_buy("41000.00", "0.001", "&newOrderRespType=ACK").keys(), kAckKeys);
    EXPECT_EQ(limit_buy("41000.00", "0.001", "&newOrderRespType=RESULT").keys(), kResultKeys);
    EXPECT_EQ(order("symbol=BTCUSDT&side=BUY&type=LIMIT_MAKER&quantity=0.001&price=41000").keys(),
              kAckKeys);
}

TEST_F(Binance, RejectsWhatTheExchangeRejects) {
    const Reply filled = order("symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.001");
    ASSERT_EQ(filled.json["status"], "FILLED") << filled.body;
    const std::string filled_id = std::to_string(filled.json["orderId"].get<std::int64_t>());
    ASSERT_EQ(limit_buy("41000", "0.001", "&newClientOrderId=taken").status, 200);
    struct Case {
        const char* name;
        std::function<Reply()> send;
        int code;
        std::string msg;
    };
    const std::vector<Case> cases = {
        {"price off the tick", [&] { return limit_buy("41000.005", "0.001"); }, -1013,
         "Filter failure: PRICE_FILTER"},
        {"quantity off the step", [&] { return limit_buy("41000", "0.000015"); }, -1013,
         "Filter failure: LOT_SIZE"},
        {"below minQty",
         [&] {
             return order(
                 "symbol=ETHUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.0005&price=2000");
         },
         -1013, "Filter failure: LOT_SIZE"},
        {"below minNotional", [&] { return limit_buy("30000", "0.0001"); }, -1013,
         "Filter failure: NOTIONAL"},
        // 9.1 x 1 000 000: above NOTIONAL.maxNotional (9 000 000), which binds limit orders.
        {"above maxNotional", [&] { return limit_buy("1000000", "9.1"); }, -1013,
         "Filter failure: NOTIONAL"},
        {"market below minNotional",
         [&] { return order("symbol=BTCUSDT&side=BUY&type=MARKET&quoteOrderQty=4"); }, -1013,
         "Filter failure: NOTIONAL"},
        {"too precise", [&] { return limit_buy("41000", "0.000000001"); }, -1111,
         "Parameter 'quantity' has too much precision."},
        {"exponent", [&] { return limit_buy("41000", "1e-3"); }, -1100,
         "Illegal characters found in parameter 'quantity'; legal range is "
         "'^([0-9]{1,20})(\\.[0-9]{1,20})?$'."},
        {"unknown symbol",
         [&] {
             return order("symbol=DOGEUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=1&price=1");
         },
         -1121, "Invalid symbol."},
        {"insufficient balance", [&] { return limit_buy("41000", "1"); }, -2010,
         "Account has insufficient balance for requested action."},
        {"market sell beyond balance",
         [&] { return order("symbol=ETHUSDT&side=SELL&type=MARKET&quantity=11"); }, -2010,
         "Account has insufficient balance for requested action."},
        {"no timeInForce",
         [&] { return order("symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.001&price=41000"); },
         -1102, "Mandatory parameter 'timeInForce' was not sent, was empty/null, or malformed."},
        {"no price",
         [&] { return order("symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001"); },
         -1102, "Mandatory parameter 'price' was not sent, was empty/null, or malformed."},
        {"bad side", [&] { return order("symbol=BTCUSDT&side=HOLD&type=MARKET&quantity=0.001"); },
         -1117, "Invalid side."},
        {"bad type", [&] { return order("symbol=BTCUSDT&side=BUY&type=BEST&quantity=0.001"); },
         -1116, "Invalid orderType."},
        {"stop loss",
         [&] {
             return order("symbol=BTCUSDT&side=SELL&type=STOP_LOSS&quantity=0.001&stopPrice=40000");
         },
         -2010, "Stop loss orders are not supported for this symbol."},
        {"market without amount", [&] { return order("symbol=BTCUSDT&side=BUY&type=MARKET"); },
         -1102, "Param 'quantity' or 'quoteOrderQty' must be sent, but both were empty/null!"},
        {"maker that would take",
         [&] {
             return order("symbol=BTCUSDT&side=BUY&type=LIMIT_MAKER&quantity=0.001&price=43000");
         },
         -2010, "Order would immediately match and take."},
        {"client id in use", [&] { return limit_buy("41000", "0.001", "&newClientOrderId=taken"); },
         -2010, "Duplicate order sent."},
        {"unknown order",
         [&] { return binance_.sign("GET", "/api/v3/order", "symbol=BTCUSDT&orderId=999999"); },
         -2013, "Order does not exist."},
        {"order of another symbol",
         [&] {
             return binance_.sign("GET", "/api/v3/order", "symbol=ETHUSDT&orderId=" + filled_id);
         },
         -2013, "Order does not exist."},
        {"no order id", [&] { return binance_.sign("GET", "/api/v3/order", "symbol=BTCUSDT"); },
         -1102, "Param 'origClientOrderId' or 'orderId' must be sent, but both were empty/null!"},
        {"cancel of a filled order",
         [&] {
             return binance_.sign("DELETE", "/api/v3/order", "symbol=BTCUSDT&orderId=" + filled_id);
         },
         -2011, "Unknown order sent."},
        {"cancel restriction",
         [&] {
             return binance_.sign(
                 "DELETE", "/api/v3/order",
                 "symbol=BTCUSDT&origClientOrderId=taken&cancelRestrictions=ONLY_PARTIALLY_FILLED");
         },
         -2011, "Order was not canceled due to cancel restrictions."},
        {"duplicate parameter",
         [&] { return binance_.sign("GET", "/api/v3/openOrders", "symbol=BTCUSDT&symbol=ETHBTC"); },
         -1101, "Duplicate values for a parameter detected."},
    };
    for (const Case& c : cases) {
        const Reply r = c.send();
        EXPECT_EQ(r.status, 400) << c.name << ": " << r.body;
        EXPECT_EQ(r.json["code"], c.code) << c.name << ": " << r.body;
        EXPECT_EQ(r.json["msg"], c.msg) << c.name;
    }
    // Nothing of the rejected orders stayed behind.
    EXPECT_EQ(sim_.orders(binance_key(), "", true).size(), 1u);
    EXPECT_EQ(locked(binance_key(), "USDT"), "41");
}

class BinanceAllOrders : public Binance {
  protected:
    // 30 orders one minute apart, every third on ETHUSDT; returns the BTCUSDT ids.
    std::vector<std::int64_t> place_history() {
        std::vector<std::int64_t> ids;
        for (int i = 0; i < 30; ++i) {
            if (i % 3 == 2) {
                order(
                    "symbol=ETHUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.01&price=2000");
            } else {
                ids.push_back(limit_buy("30000", "0.001").json["orderId"].get<std::int64_t>());
            }
            clock_->advance(60);
        }
        return ids;
    }
    std::vector<std::int64_t> all(const std::string& params) {
        const Reply r = binance_.sign("GET", "/api/v3/allOrders", "symbol=BTCUSDT" + params);
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::int64_t> out;
        for (const auto& o : r.json) {
            out.push_back(o["orderId"]);
        }
        return out;
    }
    static std::vector<std::int64_t> slice(const std::vector<std::int64_t>& v, std::size_t from,
                                           std::size_t to) {
        return {v.begin() + static_cast<std::ptrdiff_t>(from),
                v.begin() + static_cast<std::ptrdiff_t>(to)};
    }
};

TEST_F(BinanceAllOrders, PagesOldestFirst) {
    const auto ids = place_history();
    ASSERT_EQ(ids.size(), 20u);
    const auto t = [](int minute) { return std::to_string(kStartMs + minute * 60'000LL); };
    EXPECT_EQ(all(""), ids);
    EXPECT_EQ(all("&limit=5"), slice(ids, 15, 20));  // the newest, oldest first
    EXPECT_EQ(all("&orderId=" + std::to_string(ids[4]) + "&limit=3"), slice(ids, 4, 7));
    EXPECT_EQ(all("&orderId=" + std::to_string(ids[4] + 1) + "&limit=1"), slice(ids, 5, 6));
    // Orders at minutes 0,1,3,4,6,7,...: startTime at minute 3 starts with the third id.
    EXPECT_EQ(all("&startTime=" + t(3) + "&limit=2"), slice(ids, 2, 4));
    EXPECT_EQ(all("&endTime=" + t(4) + "&limit=2"), slice(ids, 2, 4));
    EXPECT_EQ(all("&startTime=" + t(1) + "&endTime=" + t(4)), slice(ids, 1, 4));

    // Paging with orderId = last + 1 sees every order once.
    std::vector<std::int64_t> seen;
    std::int64_t cursor = 0;
    for (;;) {
        const auto page = all("&orderId=" + std::to_string(cursor) + "&limit=7");
        if (page.empty()) {
            break;
        }
        seen.insert(seen.end(), page.begin(), page.end());
        cursor = page.back() + 1;
    }
    EXPECT_EQ(seen, ids);
    clock_->advance(60);  // a fresh weight minute
    const Reply r = binance_.sign("GET", "/api/v3/allOrders", "symbol=BTCUSDT&limit=1");
    EXPECT_EQ(r.json[0].size(), kQueryOrderKeys.size());
    EXPECT_EQ(r.header("X-MBX-USED-WEIGHT-1M"), "20");
}

TEST_F(BinanceAllOrders, RejectsBadWindowsAndLimits) {
    const std::string day_and_a_ms = "&startTime=" + std::to_string(kStartMs) +
                                     "&endTime=" + std::to_string(kStartMs + 86'400'001);
    const Reply wide = binance_.sign("GET", "/api/v3/allOrders", "symbol=BTCUSDT" + day_and_a_ms);
    EXPECT_EQ(wide.json, Json({{"code", -1127},
                               {"msg", "More than 24 hours between startTime and endTime."}}));
    EXPECT_EQ(binance_.sign("GET", "/api/v3/allOrders", "symbol=BTCUSDT&limit=1001").json["code"],
              -1130);
    EXPECT_EQ(binance_.sign("GET", "/api/v3/allOrders", "symbol=BTCUSDT&limit=1000").status, 200);
    EXPECT_EQ(binance_.sign("GET", "/api/v3/allOrders", "").json["code"], -1102);
}

}  // namespace
}  // namespace sim_test
