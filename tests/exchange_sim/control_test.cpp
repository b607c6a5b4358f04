// The HTTP control API under /_sim/, driven as a script would drive it.

#include "sim_client.h"

namespace sim_test {
namespace {

class Control : public SimFixture {};

TEST_F(Control, PricesMoveAndFillWhatTheyCross) {
    const Reply sell = binance_.sign(
        "POST", "/api/v3/order",
        "symbol=BTCUSDT&side=SELL&type=LIMIT&timeInForce=GTC&quantity=0.01&price=42500");
    ASSERT_EQ(sell.json["status"], "NEW");
    const Reply path = control_post(
        "/_sim/price",
        {{"exchange", "binance"}, {"symbol", "BTCUSDT"}, {"path", {"42100", "42600", "41900"}}});
    ASSERT_EQ(path.status, 200) << path.body;
    EXPECT_EQ(path.json["price"], "41900");
    EXPECT_EQ(binance_
                  .sign("GET", "/api/v3/order",
                        "symbol=BTCUSDT&orderId=" +
                            std::to_string(sell.json["orderId"].get<std::int64_t>()))
                  .json["status"],
              "FILLED");
    EXPECT_EQ(control_get("/_sim/price?exchange=binance&symbol=BTCUSDT").json["price"], "41900");

    ASSERT_EQ(
        control_post("/_sim/price", {{"base", "ETH"}, {"quote", "USDT"}, {"price", "2500"}}).status,
        200);
    EXPECT_EQ(sim_.price(exchange_sim::Exchange::kBinance, "ETHUSDT"), "2500");
    EXPECT_EQ(sim_.price(exchange_sim::Exchange::kOkx, "ETH-USDT"), "2500");

    const Reply bad =
        control_post("/_sim/price", {{"exchange", "binance"}, {"symbol", "NOPE"}, {"price", "1"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json["error"], "no market 'NOPE' on binance");
    EXPECT_EQ(control_post("/_sim/price", {{"exchange", "kraken"}, {"symbol", "X"}, {"price", "1"}})
                  .status,
              400);
    EXPECT_EQ(control_post("/_sim/price",
                           {{"exchange", "binance"}, {"symbol", "BTCUSDT"}, {"price", "-5"}})
                  .status,
              400);
}

TEST_F(Control, StreamFaultsAreReachableWithoutStreamsRunning) {
    // Without start_streams there is no stream URL, and the stream faults change nothing else.
    const Reply streams = control_get("/_sim/streams");
    ASSERT_EQ(streams.status, 200) << streams.body;
    EXPECT_EQ(streams.json["url"], "");
    EXPECT_EQ(streams.json["connections"], 0);
    for (const char* path : {"/_sim/streams/drop", "/_sim/streams/silent", "/_sim/streams/lose",
                             "/_sim/streams/notice"}) {
        EXPECT_EQ(control_post(path, Json::object()).status, 200) << path;
    }
}

TEST_F(Control, AccountsAndBalances) {
    const Reply created = control_post("/_sim/accounts", {{"exchange", "okx"},
                                                          {"apiKey", "k2"},
                                                          {"secret", "s2"},
                                                          {"passphrase", "p2"},
                                                          {"balances", {{"USDT", "500"}}}});
    ASSERT_EQ(created.status, 200) << created.body;
    OkxClient second(sim_.url(), {exchange_sim::Exchange::kOkx, "k2", "s2", "p2", {}});
    const Reply balance = second.get("/api/v5/account/balance");
    EXPECT_EQ(balance.json["data"][0]["details"][0]["availBal"], "500");
    EXPECT_EQ(
        control_post("/_sim/accounts",
                     {{"exchange", "okx"}, {"apiKey", "k2"}, {"secret", "x"}, {"passphrase", "p"}})
            .status,
        400);

    ASSERT_EQ(control_post("/_sim/balances", {{"apiKey", "k2"}, {"asset", "BTC"}, {"free", "0.5"}})
                  .status,
              200);
    const Reply got = control_get("/_sim/balances?apiKey=k2");
    EXPECT_EQ(got.json["BTC"], Json({{"free", "0.5"}, {"locked", "0"}}));
    EXPECT_EQ(got.json["USDT"]["free"], "500");
    const Reply accounts = control_get("/_sim/accounts");
    EXPECT_EQ(accounts.json.size(), 3u);
    EXPECT_EQ(accounts.json[2]["passphrase"], "p2");
}

TEST_F(Control, ForeignOrdersAreSeenByTheClient) {
    const Reply placed = control_post("/_sim/orders", {{"apiKey", binance_key()},
                                                       {"symbol", "BTCUSDT"},
                                                       {"side", "buy"},
                                                       {"quantity", "0.01"},
                                                       {"price", "40000"},
                                                       {"clientOrderId", "web1"}});
    ASSERT_EQ(placed.status, 200) << placed.body;
    EXPECT_EQ(placed.json["status"], "NEW");
    EXPECT_EQ(placed.json["placedOutside"], true);
    const std::string id = placed.json["orderId"];
    const Reply open = binance_.sign("GET", "/api/v3/openOrders", "symbol=BTCUSDT");
    ASSERT_EQ(open.json.size(), 1u);
    EXPECT_EQ(open.json[0]["clientOrderId"], "web1");
    EXPECT_EQ(locked(binance_key(), "USDT"), "400");

    const Reply partial = control_post(
        "/_sim/orders/fill", {{"apiKey", binance_key()}, {"orderId", id}, {"quantity", "0.003"}});
    EXPECT_EQ(partial.json["status"], "PARTIALLY_FILLED");
    EXPECT_EQ(partial.json["executedQuantity"], "0.003");
    EXPECT_EQ(partial.json["fee"], "0.000003");
    EXPECT_EQ(partial.json["feeAsset"], "BTC");
    const Reply canceled =
        control_post("/_sim/orders/cancel", {{"apiKey", binance_key()}, {"orderId", id}});
    EXPECT_EQ(canceled.json["status"], "CANCELED");
    const Reply seen = binance_.sign("GET", "/api/v3/order", "symbol=BTCUSDT&orderId=" + id);
    EXPECT_EQ(seen.json["status"], "CANCELED");
    EXPECT_EQ(seen.json["executedQty"], "0.00300000");
    EXPECT_EQ(locked(binance_key(), "USDT"), "0");
    EXPECT_EQ(control_post("/_sim/orders/cancel", {{"apiKey", binance_key()}, {"orderId", id}})
                  .json["error"],
              "order " + id + " is not open");

    // OKX: a foreign order without a client id shows clOrdId "".
    const Reply okx_order = control_post("/_sim/orders", {{"apiKey", okx_key()},
                                                          {"symbol", "ETH-USDT"},
                                                          {"side", "SELL"},
                                                          {"quantity", "1"},
                                                          {"price", "2300"}});
    const Reply pending = okx_.get("/api/v5/trade/orders-pending?instId=ETH-USDT");
    ASSERT_EQ(pending.json["data"].size(), 1u);
    EXPECT_EQ(pending.json["data"][0]["ordId"], okx_order.json["orderId"]);
    EXPECT_EQ(pending.json["data"][0]["clOrdId"], "");
    const Reply listed = control_get("/_sim/orders?apiKey=" + okx_key() + "&open=true");
    EXPECT_EQ(listed.json.size(), 1u);
    EXPECT_EQ(control_post("/_sim/orders", {{"apiKey", okx_key()},
                                            {"symbol", "ETH-USDT"},
                                            {"side", "SELL"},
                                            {"quantity", "100"},
                                            {"price", "2300"}})
                  .json["error"],
              "insufficient ETH balance");
}

TEST_F(Control, MarketRulesChangeWhileRunningAndBindTheNextOrders) {
    const Reply changed = control_post("/_sim/markets", {{"exchange", "binance"},
                                                         {"symbol", "BTCUSDT"},
                                                         {"tickSize", "0.1"},
                                                         {"stepSize", "0.001"},
                                                         {"minQty", "0.002"}});
    ASSERT_EQ(changed.status, 200) << changed.body;
    Json btc;
    const Reply info = binance_.pub("/api/v3/exchangeInfo");
    for (const auto& symbol : info.json["symbols"]) {
        if (symbol["symbol"] == "BTCUSDT") {
            btc = symbol;
        }
    }
    ASSERT_TRUE(btc.is_object());
    EXPECT_EQ(btc["filters"][0]["tickSize"], "0.10000000");
    EXPECT_EQ(btc["filters"][1]["stepSize"], "0.00100000");
    EXPECT_EQ(btc["filters"][1]["minQty"], "0.00200000");
    const auto binance_limit = [&](const std::string& price, const std::string& qty) {
        return binance_.sign("POST", "/api/v3/order",
                             "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=" + qty +
                                 "&price=" + price);
    };
    const Reply off_tick = binance_limit("41000.05", "0.002");
    EXPECT_EQ(off_tick.json["code"], -1013);
    EXPECT_EQ(off_tick.json["msg"], "Filter failure: PRICE_FILTER");
    EXPECT_EQ(binance_limit("41000.1", "0.0025").json["msg"], "Filter failure: LOT_SIZE");
    EXPECT_EQ(binance_limit("41000.1", "0.001").json["msg"], "Filter failure: LOT_SIZE");
    EXPECT_EQ(binance_limit("41000.1", "0.002").json["status"], "NEW");

    ASSERT_EQ(control_post("/_sim/markets", {{"exchange", "okx"},
                                             {"symbol", "BTC-USDT"},
                                             {"tickSize", "1"},
                                             {"stepSize", "0.001"},
                                             {"minQty", "0.002"}})
                  .status,
              200);
    const Json instrument =
        okx_.pub("/api/v5/public/instruments?instType=SPOT&instId=BTC-USDT").json["data"][0];
    EXPECT_EQ(instrument["tickSz"], "1");
    EXPECT_EQ(instrument["lotSz"], "0.001");
    EXPECT_EQ(instrument["minSz"], "0.002");
    using Refusal = std::pair<std::string, std::string>;  // sCode, sMsg
    const auto okx_limit = [&](const std::string& px, const std::string& sz) {
        const Reply r = okx_.post_json("/api/v5/trade/order", {{"instId", "BTC-USDT"},
                                                               {"tdMode", "cash"},
                                                               {"side", "buy"},
                                                               {"ordType", "limit"},
                                                               {"px", px},
                                                               {"sz", sz}});
        return Refusal(r.json["data"][0]["sCode"].get<std::string>(),
                       r.json["data"][0]["sMsg"].get<std::string>());
    };
    EXPECT_EQ(okx_limit("30000.5", "0.002"), Refusal("51000", "Parameter px error"));
    EXPECT_EQ(okx_limit("30001", "0.0025"),
              Refusal("51121", "Order quantity must be a multiple of the lot size."));
    EXPECT_EQ(okx_limit("30001", "0.001").first, "51020");
    EXPECT_EQ(okx_limit("30001", "0.002").first, "0");

    struct Bad {
        Json body;
        std::string error;
    };
    const std::vector<Bad> bad = {
        {{{"exchange", "binance"}, {"symbol", "BTCUSDT"}, {"tickSize", "0"}},
         "tickSize: must be greater than 0"},
        {{{"exchange", "okx"}, {"symbol", "BTC-USDT"}, {"minQty", "-1"}},
         "minQty: must not be negative"},
        {{{"exchange", "binance"}, {"symbol", "BTCUSDT"}, {"stepSize", "0.000000001"}},
         "stepSize: not a decimal number with at most 8 places: '0.000000001'"},
        {{{"exchange", "binance"}, {"symbol", "BTCUSDT"}, {"lotSize", "1"}},
         "lotSize: unknown field"},
        {{{"exchange", "binance"}, {"symbol", "NOPE"}, {"tickSize", "1"}},
         "no market 'NOPE' on binance"},
    };
    for (const Bad& b : bad) {
        const Reply r = control_post("/_sim/markets", b.body);
        EXPECT_EQ(r.status, 400) << b.body.dump();
        EXPECT_EQ(r.json["error"], b.error);
    }
    // A refused change leaves the rules as they were; a reset brings back the configuration's.
    EXPECT_EQ(control_get("/_sim/state").json["markets"][0]["tickSize"], "0.1");
    ASSERT_EQ(control_post("/_sim/reset", Json::object()).status, 200);
    const Json market = control_get("/_sim/state").json["markets"][0];
    EXPECT_EQ(market["symbol"], "BTCUSDT");
    EXPECT_EQ(market["tickSize"], "0.01");
    EXPECT_EQ(market["stepSize"], "0.00001");
}

TEST_F(Control, FaultsLogWeightLimitAndReset) {
    ASSERT_EQ(
        control_post("/_sim/faults",
                     {{"kind", "rate_limited"}, {"endpoint", "/api/v3/time"}, {"retryAfter", 3}})
            .status,
        200);
    const Reply limited = binance_.pub("/api/v3/time");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.header("Retry-After"), "3");
    clock_->advance(3);
    EXPECT_EQ(control_post("/_sim/faults", {{"kind", "flood"}}).json["error"],
              "kind: unknown fault kind 'flood'");
    control_post("/_sim/faults", {{"kind", "server_error"}, {"count", 5}});
    ASSERT_EQ(control_.send("DELETE", "/_sim/faults").status, 200);
    EXPECT_EQ(binance_.pub("/api/v3/time").status, 200);

    const Reply log = control_get("/_sim/requests");
    EXPECT_EQ(log.json["counts"]["GET /api/v3/time"], 2);
    EXPECT_EQ(log.json["binanceWeight"], 2);
    EXPECT_EQ(log.json["total"], 2);
    control_.send("DELETE", "/_sim/requests");
    EXPECT_EQ(control_get("/_sim/requests").json["total"], 0);

    control_post("/_sim/weight-limit", {{"enforce", true}, {"limit", 1}});
    // This minute's weight is past the limit already: 429, then a ban for going on.
    EXPECT_EQ(binance_.pub("/api/v3/time").status, 429);
    clock_->advance(1);
    EXPECT_EQ(binance_.pub("/api/v3/time").status, 418);

    sim_.set_price(exchange_sim::Exchange::kOkx, "BTC-USDT", "1000");
    sim_.set_balance(okx_key(), "USDT", "1");
    binance_.sign("POST", "/api/v3/order", "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.001");
    ASSERT_EQ(control_post("/_sim/reset", Json::object()).status, 200);
    EXPECT_EQ(binance_.pub("/api/v3/time").status, 200);
    EXPECT_EQ(sim_.price(exchange_sim::Exchange::kOkx, "BTC-USDT"), "42000");
    EXPECT_EQ(free(okx_key(), "USDT"), "10000");
    EXPECT_TRUE(sim_.orders(binance_key()).empty());
    const Reply state = control_get("/_sim/state");
    EXPECT_EQ(state.json["markets"].size(), 8u);
    EXPECT_EQ(state.json["accounts"].size(), 2u);
    EXPECT_EQ(control_get("/_sim/nothing").status, 404);
    EXPECT_EQ(control_.send("POST", "/_sim/price", "{oops", {}, "application/json").status, 400);
}

}  // namespace
}  // namespace sim_test
