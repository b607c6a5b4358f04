// OKX endpoints: answer shapes, the envelope, rejections and the order lists.

#include <functional>

#include "sim_client.h"

namespace sim_test {
namespace {

using Keys = std::vector<std::string>;
using exchange_sim::Exchange;

const Keys kOrderKeys = {
    "instType",  "instId",   "ordId",        "clOrdId", "tag",           "side",       "ordType",
    "tdMode",    "tgtCcy",   "px",           "sz",      "accFillSz",     "avgPx",      "fillPx",
    "fillSz",    "fillTime", "tradeId",      "state",   "fee",           "feeCcy",     "rebate",
    "rebateCcy", "category", "cancelSource", "stpMode", "tradeQuoteCcy", "reduceOnly", "posSide",
    "lever",     "cTime",    "uTime"};

class Okx : public SimFixture {
  protected:
    Reply place(const Json& body) { return okx_.post_json("/api/v5/trade/order", body); }
    Reply limit(const std::string& side, const std::string& px, const std::string& sz,
                const std::string& inst = "BTC-USDT") {
        return place({{"instId", inst},
                      {"tdMode", "cash"},
                      {"side", side},
                      {"ordType", "limit"},
                      {"px", px},
                      {"sz", sz}});
    }
    std::string id_of(const Reply& r) { return r.json["data"][0]["ordId"]; }
    Json order(const std::string& id, const std::string& inst = "BTC-USDT") {
        return okx_.get("/api/v5/trade/order?instId=" + inst + "&ordId=" + id).json["data"][0];
    }
    std::vector<std::string> ids(const std::string& target) {
        const Reply r = okx_.get(target);
        EXPECT_EQ(r.json["code"], "0") << target << ": " << r.body;
        std::vector<std::string> out;
        for (const auto& o : r.json["data"]) {
            out.push_back(o["ordId"]);
        }
        return out;
    }
};

TEST_F(Okx, PublicEndpoints) {
    const Reply time = okx_.pub("/api/v5/public/time");
    EXPECT_EQ(time.body, R"({"code":"0","msg":"","data":[{"ts":"1700000000000"}]})");

    const Reply inst = okx_.pub("/api/v5/public/instruments?instType=SPOT");
    ASSERT_EQ(inst.json["data"].size(), 4u);
    const Json& btc = inst.json["data"][0];
    EXPECT_EQ(keys_of(btc), (Keys{"instType", "instId", "baseCcy", "quoteCcy", "tickSz", "lotSz",
                                  "minSz", "maxLmtSz", "maxMktSz", "maxLmtAmt", "maxMktAmt",
                                  "state", "listTime", "expTime", "tradeQuoteCcyList",
                                  "initPxLmtPct", "floatPxLmtPct", "maxPxLmtPct", "upcChg"}));
    EXPECT_EQ(btc["instId"], "BTC-USDT");
    EXPECT_EQ(btc["tickSz"], "0.1");
    EXPECT_EQ(btc["lotSz"], "0.00000001");
    EXPECT_EQ(btc["minSz"], "0.00001");
    EXPECT_EQ(btc["state"], "live");
    EXPECT_EQ(
        okx_.pub("/api/v5/public/instruments?instType=SPOT&instId=ETH-BTC").json["data"].size(),
        1u);
    EXPECT_EQ(okx_.pub("/api/v5/public/instruments?instType=SWAP").json["data"], Json::array());

    const Reply tickers = okx_.pub("/api/v5/market/tickers?instType=SPOT");
    EXPECT_EQ(tickers.json["data"].size(), 4u);
    const Reply ticker = okx_.pub("/api/v5/market/ticker?instId=ETH-USDT");
    ASSERT_EQ(ticker.json["data"].size(), 1u);
    EXPECT_EQ(
        keys_of(ticker.json["data"][0]),
        (Keys{"instType", "instId", "last", "lastSz", "askPx", "askSz", "bidPx", "bidSz", "open24h",
              "high24h", "low24h", "volCcy24h", "vol24h", "sodUtc0", "sodUtc8", "ts"}));
    EXPECT_EQ(ticker.json["data"][0]["last"], "2200");
    EXPECT_EQ(ticker.json["data"][0]["instType"], "SPOT");

    struct Case {
        std::string target;
        int status;
        std::string code;
        std::string msg;
    };
    const std::vector<Case> cases = {
        {"/api/v5/public/instruments", 400, "50014", "Parameter instType cannot be empty"},
        {"/api/v5/public/instruments?instType=BONDS", 400, "51000", "Parameter instType error"},
        {"/api/v5/market/ticker", 400, "50014", "Parameter instId cannot be empty"},
        {"/api/v5/market/ticker?instId=DOGE-USDT", 200, "51001", "Instrument ID does not exist"},
        {"/api/v5/market/tickers", 400, "50014", "Parameter instType cannot be empty"},
    };
    for (const Case& c : cases) {
        const Reply r = okx_.pub(c.target);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(r.json, Json({{"code", c.code}, {"msg", c.msg}, {"data", Json::array()}}))
            << c.target;
    }
    EXPECT_EQ(okx_.pub("/api/v5/public/nothing").status, 404);
}

TEST_F(Okx, AccountEndpoints) {
    const Reply r = okx_.get("/api/v5/account/balance");
    ASSERT_EQ(r.json["code"], "0") << r.body;
    const Json& account = r.json["data"][0];
    EXPECT_EQ(keys_of(account), (Keys{"totalEq", "uTime", "details"}));
    EXPECT_EQ(account["totalEq"], "74000");  // 10000 USDT + 1 BTC + 10 ETH
    ASSERT_EQ(account["details"].size(), 3u);
    const Json& usdt = account["details"][2];
    EXPECT_EQ(keys_of(usdt), (Keys{"ccy", "eq", "cashBal", "availBal", "frozenBal", "ordFrozen",
                                   "availEq", "eqUsd", "stgyEq", "uTime"}));
    EXPECT_EQ(usdt["ccy"], "USDT");
    EXPECT_EQ(usdt["availBal"], "10000");
    EXPECT_EQ(usdt["availEq"], "");
    sim_.set_balance(okx_key(), "ETH", "0");
    const Reply some = okx_.get("/api/v5/account/balance?ccy=BTC,ETH");
    ASSERT_EQ(some.json["data"][0]["details"].size(), 1u);  // a zero balance is not listed
    EXPECT_EQ(some.json["data"][0]["details"][0]["ccy"], "BTC");

    const Reply config = okx_.get("/api/v5/account/config");
    EXPECT_EQ(config.json["data"][0]["acctLv"], "1");
    EXPECT_EQ(config.json["data"][0]["feeType"], "0");
    EXPECT_EQ(config.json["data"][0]["perm"], "read_only,trade");
}

TEST_F(Okx, LimitOrderLifecycle) {
    const Reply placed = place({{"instId", "BTC-USDT"},
                                {"tdMode", "cash"},
                                {"clOrdId", "b15"},
                                {"side", "buy"},
                                {"ordType", "limit"},
                                {"px", "41000.5"},
                                {"sz", "0.002"}});
    ASSERT_EQ(placed.status, 200) << placed.body;
    EXPECT_EQ(placed.keys(), (Keys{"code", "msg", "data", "inTime", "outTime"}));
    EXPECT_EQ(placed.json["code"], "0");
    EXPECT_EQ(placed.json["inTime"], "1700000000000000");
    const Json& item = placed.json["data"][0];
    EXPECT_EQ(keys_of(item), (Keys{"clOrdId", "ordId", "tag", "ts", "sCode", "sMsg", "subCode"}));
    EXPECT_EQ(item["clOrdId"], "b15");
    EXPECT_EQ(item["sCode"], "0");
    EXPECT_EQ(item["ts"], "1700000000000");
    const std::string id = item["ordId"];
    EXPECT_EQ(id.size(), 18u);

    const Json o = order(id);
    EXPECT_EQ(keys_of(o), kOrderKeys);
    EXPECT_EQ(o["state"], "live");
    EXPECT_EQ(o["px"], "41000.5");
    EXPECT_EQ(o["sz"], "0.002");
    EXPECT_EQ(o["accFillSz"], "0");
    EXPECT_EQ(o["avgPx"], "");
    EXPECT_EQ(o["fillPx"], "");
    EXPECT_EQ(o["fee"], "0");
    EXPECT_EQ(o["tgtCcy"], "");
    EXPECT_EQ(o["tdMode"], "cash");
    EXPECT_EQ(okx_.get("/api/v5/trade/order?instId=BTC-USDT&clOrdId=b15").json["data"][0]["ordId"],
              id);
    EXPECT_EQ(ids("/api/v5/trade/orders-pending?instType=SPOT"), std::vector<std::string>{id});

    clock_->advance(1);
    const Reply canceled =
        okx_.post("/api/v5/trade/cancel-order", R"({"instId":"BTC-USDT","ordId":")" + id + R"("})");
    EXPECT_EQ(canceled.keys(), (Keys{"code", "msg", "data", "inTime", "outTime"}));
    EXPECT_EQ(keys_of(canceled.json["data"][0]), (Keys{"clOrdId", "ordId", "ts", "sCode", "sMsg"}));
    EXPECT_EQ(canceled.json["data"][0]["sCode"], "0");
    EXPECT_EQ(canceled.json["data"][0]["clOrdId"], "b15");
    EXPECT_EQ(order(id)["state"], "canceled");
    EXPECT_EQ(order(id)["uTime"], "1700000001000");
    EXPECT_TRUE(ids("/api/v5/trade/orders-pending").empty());
    EXPECT_EQ(ids("/api/v5/trade/orders-history?instType=SPOT"), std::vector<std::string>{id});
    EXPECT_EQ(free(okx_key(), "USDT"), "10000");
}

TEST_F(Okx, MarketOrdersFollowTgtCcy) {
    const Reply buy = place({{"instId", "BTC-USDT"},
                             {"tdMode", "cash"},
                             {"side", "buy"},
                             {"ordType", "market"},
                             {"sz", "100"}});
    ASSERT_EQ(buy.json["code"], "0") << buy.body;
    const Json o = order(id_of(buy));
    EXPECT_EQ(o["state"], "filled");
    EXPECT_EQ(o["tgtCcy"], "quote_ccy");
    EXPECT_EQ(o["px"], "");
    EXPECT_EQ(o["sz"], "100");
    EXPECT_EQ(o["accFillSz"], "0.00238095");  // 100 USDT at 42000, down to the lot
    EXPECT_EQ(o["avgPx"], "42000");
    EXPECT_EQ(o["fee"], "-0.00000238");
    EXPECT_EQ(o["feeCcy"], "BTC");

    const Reply base = place({{"instId", "BTC-USDT"},
                              {"tdMode", "cash"},
                              {"side", "buy"},
                              {"ordType", "market"},
                              {"tgtCcy", "base_ccy"},
                              {"sz", "0.001"}});
    EXPECT_EQ(order(id_of(base))["accFillSz"], "0.001");
    const Reply sell = place({{"instId", "ETH-USDT"},
                              {"tdMode", "cash"},
                              {"side", "sell"},
                              {"ordType", "market"},
                              {"sz", "0.5"}});
    const Json s = order(id_of(sell), "ETH-USDT");
    EXPECT_EQ(s["tgtCcy"], "base_ccy");
    EXPECT_EQ(s["fee"], "-1.1");
    EXPECT_EQ(s["feeCcy"], "USDT");

    // A buy beyond the balance shrinks to it unless banAmend says no.
    sim_.set_balance(okx_key(), "USDT", "50");
    const Reply shrunk = place({{"instId", "BTC-USDT"},
                                {"tdMode", "cash"},
                                {"side", "buy"},
                                {"ordType", "market"},
                                {"sz", "100"}});
    EXPECT_EQ(order(id_of(shrunk))["accFillSz"], "0.00119047");
    const Reply banned = place({{"instId", "BTC-USDT"},
                                {"tdMode", "cash"},
                                {"side", "buy"},
                                {"ordType", "market"},
                                {"sz", "100"},
                                {"banAmend", true}});
    EXPECT_EQ(banned.json["data"][0]["sCode"], "51008");
}

TEST_F(Okx, OrderTypesBehaveByTheirRules) {
    struct Case {
        const char* ord_type;
        const char* px;
        std::string code;
        std::string state;
    };
    const std::vector<Case> cases = {
        {"post_only", "41000", "0", "live"},
        {"post_only", "43000", "0", "canceled"},  // would take: accepted, then canceled
        {"ioc", "41000", "0", "canceled"},
        {"fok", "41000", "0", "canceled"},
        {"fok", "43000", "0", "filled"},
        {"ioc", "43000", "0", "filled"},
    };
    for (const Case& c : cases) {
        const Reply r = place({{"instId", "BTC-USDT"},
                               {"tdMode", "cash"},
                               {"side", "buy"},
                               {"ordType", c.ord_type},
                               {"px", c.px},
                               {"sz", "0.001"}});
        ASSERT_EQ(r.json["code"], c.code) << c.ord_type << " " << c.px << ": " << r.body;
        if (!c.state.empty()) {
            const Json o = order(id_of(r));
            EXPECT_EQ(o["state"], c.state) << c.ord_type << " " << c.px;
            EXPECT_EQ(o["ordType"], c.ord_type);
        }
    }
    EXPECT_EQ(locked(okx_key(), "USDT"), "41");  // only the resting post_only order holds funds
}

TEST_F(Okx, RejectsWhatTheExchangeRejects) {
    const Reply filled = limit("buy", "43000", "0.001");
    ASSERT_EQ(order(id_of(filled))["state"], "filled");
    ASSERT_EQ(place({{"instId", "BTC-USDT"},
                     {"tdMode", "cash"},
                     {"side", "buy"},
                     {"ordType", "limit"},
                     {"px", "30000"},
                     {"sz", "0.001"},
                     {"clOrdId", "dup1"}})
                  .json["code"],
              "0");
    struct Case {
        const char* name;
        std::function<Reply()> send;
        std::string s_code;
        std::string s_msg;
    };
    const std::vector<Case> cases = {
        {"unknown instrument", [&] { return limit("buy", "1", "1", "DOGE-USDT"); }, "51001",
         "Instrument ID does not exist"},
        {"size off the lot", [&] { return limit("buy", "2000", "0.0010005", "ETH-USDT"); }, "51121",
         "Order quantity must be a multiple of the lot size."},
        {"below minSz", [&] { return limit("buy", "2000", "0.0005", "ETH-USDT"); }, "51020",
         "Your order should meet or exceed the minimum order amount."},
        {"price off the tick", [&] { return limit("buy", "30000.05", "0.001"); }, "51000",
         "Parameter px error"},
        {"insufficient", [&] { return limit("buy", "41000", "1"); }, "51008",
         "Order failed. Insufficient USDT balance in account."},
        {"margin mode",
         [&] {
             return place({{"instId", "BTC-USDT"},
                           {"tdMode", "cross"},
                           {"side", "buy"},
                           {"ordType", "limit"},
                           {"px", "1"},
                           {"sz", "1"}});
         },
         "51000", "Parameter tdMode error"},
        {"client id in use",
         [&] {
             return place({{"instId", "BTC-USDT"},
                           {"tdMode", "cash"},
                           {"side", "buy"},
                           {"ordType", "limit"},
                           {"px", "30000"},
                           {"sz", "0.001"},
                           {"clOrdId", "dup1"}});
         },
         "51016", "Duplicated client order ID"},
        {"cancel of a filled order",
         [&] {
             return okx_.post("/api/v5/trade/cancel-order",
                              R"({"instId":"BTC-USDT","ordId":")" + id_of(filled) + R"("})");
         },
         "51400",
         "Order cancellation failed as the order has been filled, canceled or does not exist."},
        {"cancel of an unknown order",
         [&] {
             return okx_.post("/api/v5/trade/cancel-order",
                              R"({"instId":"BTC-USDT","ordId":"42"})");
         },
         "51400",
         "Order cancellation failed as the order has been filled, canceled or does not exist."},
    };
    for (const Case& c : cases) {
        const Reply r = c.send();
        EXPECT_EQ(r.status, 200) << c.name << ": " << r.body;
        EXPECT_EQ(r.json["code"], "1") << c.name << ": " << r.body;
        EXPECT_EQ(r.json["msg"], "All operations failed") << c.name;
        EXPECT_EQ(r.json["data"][0]["sCode"], c.s_code) << c.name;
        EXPECT_EQ(r.json["data"][0]["sMsg"], c.s_msg) << c.name;
    }
    const Reply missing = okx_.post(
        "/api/v5/trade/order",
        R"({"instId":"BTC-USDT","tdMode":"cash","side":"buy","ordType":"limit","px":"1"})");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.json, Json({{"code", "50014"},
                                  {"msg", "Parameter sz cannot be empty"},
                                  {"data", Json::array()}}));
    const Reply unknown = okx_.get("/api/v5/trade/order?instId=BTC-USDT&ordId=12345");
    EXPECT_EQ(unknown.json,
              Json({{"code", "51603"}, {"msg", "Order does not exist"}, {"data", Json::array()}}));
    EXPECT_EQ(okx_.post("/api/v5/trade/order", "{not json").json["code"], "50002");
}

TEST_F(Okx, HistoryAndArchiveKeepWhatTheExchangeKeeps) {
    const std::string filled = id_of(limit("buy", "43000", "0.001"));
    const std::string canceled_unfilled = id_of(limit("buy", "30000", "0.001"));
    okx_.post("/api/v5/trade/cancel-order",
              R"({"instId":"BTC-USDT","ordId":")" + canceled_unfilled + R"("})");
    const std::string partly = id_of(limit("buy", "30000", "0.002"));
    sim_.fill_order(okx_key(), partly, "0.001");
    EXPECT_EQ(ids("/api/v5/trade/orders-pending?state=partially_filled"),
              std::vector<std::string>{partly});
    okx_.post("/api/v5/trade/cancel-order", R"({"instId":"BTC-USDT","ordId":")" + partly + R"("})");
    EXPECT_EQ(order(partly)["state"], "canceled");
    EXPECT_EQ(order(partly)["accFillSz"], "0.001");

    const std::string history = "/api/v5/trade/orders-history?instType=SPOT";
    const std::string archive = "/api/v5/trade/orders-history-archive?instType=SPOT";
    EXPECT_EQ(ids(history), (std::vector<std::string>{partly, canceled_unfilled, filled}));
    EXPECT_EQ(ids(history + "&state=filled"), std::vector<std::string>{filled});
    EXPECT_EQ(ids(history + "&limit=1"), std::vector<std::string>{partly});
    EXPECT_EQ(ids(history + "&after=" + partly),
              (std::vector<std::string>{canceled_unfilled, filled}));
    EXPECT_EQ(ids(history + "&before=" + filled),
              (std::vector<std::string>{partly, canceled_unfilled}));

    clock_->advance(2 * 3600 + 1);  // unfilled cancels leave the recent list after two hours
    EXPECT_EQ(ids(history), (std::vector<std::string>{partly, filled}));
    clock_->advance(7 * 86400);  // the recent list holds seven days
    EXPECT_TRUE(ids(history).empty());
    EXPECT_EQ(ids(archive), (std::vector<std::string>{partly, canceled_unfilled, filled}));
    clock_->advance(90 * 86400);
    EXPECT_TRUE(ids(archive).empty());

    EXPECT_EQ(okx_.get("/api/v5/trade/orders-history").json["code"], "50014");
    EXPECT_EQ(okx_.get(history + "&limit=101").json["code"], "51000");
}

}  // namespace
}  // namespace sim_test
