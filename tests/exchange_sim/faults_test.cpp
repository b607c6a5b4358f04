// Injected faults and the Binance request-weight limit.

#include <chrono>

#include "sim_client.h"

namespace sim_test {
namespace {

using exchange_sim::Fault;
using exchange_sim::FaultKind;

class Faults : public SimFixture {
  protected:
    Reply binance_time() { return binance_.pub("/api/v3/time"); }
    Reply okx_time() { return okx_.pub("/api/v5/public/time"); }
    static Fault fault(FaultKind kind) {
        Fault f;
        f.kind = kind;
        return f;
    }
};

TEST_F(Faults, EachKindAnswersAsTheExchangeWould) {
    struct Case {
        const char* name;
        Fault fault;
        int status;
        std::string retry_after;
        Json binance;
        Json okx;
    };
    Fault rate = fault(FaultKind::kRateLimited);
    rate.retry_after_s = 7;
    Fault ban = fault(FaultKind::kBanned);
    ban.retry_after_s = 120;
    Fault busy = fault(FaultKind::kServerError);
    busy.status = 503;
    Fault custom = fault(FaultKind::kCustom);
    custom.status = 400;
    custom.message = "Something odd.";
    const auto binance_err = [](int code, const std::string& msg) {
        return Json{{"code", code}, {"msg", msg}};
    };
    const auto okx_err = [](const std::string& code, const std::string& msg) {
        return Json{{"code", code}, {"msg", msg}, {"data", Json::array()}};
    };
    const std::vector<Case> cases = {
        {"429", rate, 429, "7",
         binance_err(-1003,
                     "Too much request weight used; current limit is 6000 request weight per 1 "
                     "MINUTE. Please use WebSocket Streams for live updates to avoid polling the "
                     "API."),
         okx_err("50011",
                 "Rate limit reached. Please refer to API documentation and throttle requests "
                 "accordingly")},
        {"500", fault(FaultKind::kServerError), 500, "",
         binance_err(-1001, "Internal error; unable to process your request. Please try again."),
         okx_err("50026", "System error. Try again later")},
        {"503", busy, 503, "",
         binance_err(-1008,
                     "Server is currently overloaded with other requests. Please try again in a "
                     "few minutes."),
         okx_err("50001", "Service temporarily unavailable. Please try again later")},
        {"auth", fault(FaultKind::kAuthError), 401, "",
         binance_err(-2015, "Invalid API-key, IP, or permissions for action."),
         okx_err("50113", "Invalid signature")},
        {"skew", fault(FaultKind::kClockSkew), 0, "",
         binance_err(-1021, "Timestamp for this request is outside of the recvWindow."),
         okx_err("50102", "Timestamp request expired")},
    };
    for (const Case& c : cases) {
        sim_.inject_fault(c.fault);
        const Reply b = binance_time();
        EXPECT_EQ(b.status, c.status == 0 ? 400 : c.status) << c.name;
        EXPECT_EQ(b.json, c.binance) << c.name;
        EXPECT_EQ(b.header("Retry-After"), c.retry_after) << c.name;
        EXPECT_FALSE(b.header("X-MBX-USED-WEIGHT-1M").empty()) << c.name;
        // An injected 429 binds as the limit's own does: wait it out before the next request.
        clock_->advance(c.retry_after.empty() ? 0 : std::stoi(c.retry_after));
        sim_.inject_fault(c.fault);
        const Reply o = okx_time();
        EXPECT_EQ(o.status, c.status == 0 ? 401 : c.status) << c.name;
        EXPECT_EQ(o.json, c.okx) << c.name;
    }
    sim_.inject_fault(ban);
    const Reply banned = binance_time();
    EXPECT_EQ(banned.status, 418);
    EXPECT_EQ(banned.header("Retry-After"), "120");
    EXPECT_EQ(banned.json["msg"],
              "Way too much request weight used; IP banned until 1700000127000. Please use "
              "WebSocket Streams for live updates to avoid bans.");
    // The ban holds for its Retry-After, and a request sent too soon after an injected 429 earns
    // one of the simulator's own.
    clock_->advance(119);
    EXPECT_EQ(binance_time().status, 418);
    clock_->advance(1);
    sim_.inject_fault(rate);
    EXPECT_EQ(binance_time().status, 429);
    clock_->advance(6);
    EXPECT_EQ(binance_time().status, 418);
    EXPECT_EQ(sim_.request_log().binance_bans, 2);
    clock_->advance(120);

    custom.code = "-1013";
    sim_.inject_fault(custom);
    EXPECT_EQ(binance_time().json, binance_err(-1013, "Something odd."));
    custom.code = "51008";
    custom.status = 0;
    sim_.inject_fault(custom);
    const Reply okx_custom = okx_time();
    EXPECT_EQ(okx_custom.status, 200);
    EXPECT_EQ(okx_custom.json, okx_err("51008", "Something odd."));
    EXPECT_EQ(binance_time().status, 200);
}

TEST_F(Faults, HitOnlyTheChosenEndpointForTheNextNRequests) {
    Fault f = fault(FaultKind::kServerError);
    f.endpoint = "POST /api/v3/order";
    f.count = 2;
    sim_.inject_fault(f);
    EXPECT_EQ(binance_time().status, 200);
    EXPECT_EQ(binance_.sign("GET", "/api/v3/order", "symbol=BTCUSDT&orderId=1").status, 400);
    const std::string params = "symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.001";
    EXPECT_EQ(binance_.sign("POST", "/api/v3/order", params).status, 500);
    EXPECT_EQ(binance_.sign("POST", "/api/v3/order", params).status, 500);
    EXPECT_EQ(binance_.sign("POST", "/api/v3/order", params).status, 200);
    // Faulted requests did nothing.
    EXPECT_EQ(sim_.orders(binance_key()).size(), 1u);

    f.endpoint = "/api/v5/public/time";
    f.count = 1;
    sim_.inject_fault(f);
    EXPECT_EQ(okx_.pub("/api/v5/market/ticker?instId=BTC-USDT").status, 200);
    EXPECT_EQ(okx_time().status, 500);
    f.endpoint = "";
    f.count = 3;
    sim_.inject_fault(f);
    sim_.clear_faults();
    EXPECT_EQ(okx_time().status, 200);
}

// An order list that answers one order over the whole page, wherever the query lands on it, and
// only for the next `count` lists.
TEST_F(Faults, RepeatedOrderFillsThePageWithTheFirstOrderListed) {
    exchange_sim::OrderRequest buy;
    buy.side = "BUY";
    buy.quantity = "0.001";
    buy.price = "30000";
    const std::int64_t first = std::stoll(sim_.place_order(binance_key(), "BTCUSDT", buy).order_id);
    const std::int64_t second =
        std::stoll(sim_.place_order(binance_key(), "BTCUSDT", buy).order_id);
    const std::string okx_newest = [&] {
        sim_.place_order(okx_key(), "BTC-USDT", buy);
        return sim_.place_order(okx_key(), "BTC-USDT", buy).order_id;
    }();
    ASSERT_EQ(control_post("/_sim/faults", {{"kind", "repeated_order"}, {"count", 4}}).status, 200);
    const auto binance_ids = [&](const std::string& params) {
        const Reply r = binance_.sign("GET", "/api/v3/allOrders", "symbol=BTCUSDT" + params);
        std::vector<std::int64_t> out;
        for (const auto& o : r.json) {
            out.push_back(o["orderId"]);
        }
        return out;
    };
    EXPECT_EQ(binance_ids("&limit=5"), std::vector<std::int64_t>(5, first));
    EXPECT_EQ(binance_ids("&orderId=" + std::to_string(second) + "&limit=3"),
              std::vector<std::int64_t>(3, second));
    EXPECT_TRUE(binance_ids("&startTime=0&endTime=86399999").empty());
    std::vector<std::string> okx_ids;
    const Reply pending = okx_.get("/api/v5/trade/orders-pending?limit=4");
    for (const auto& o : pending.json["data"]) {
        okx_ids.push_back(o["ordId"]);
    }
    EXPECT_EQ(okx_ids, std::vector<std::string>(4, okx_newest));
    EXPECT_EQ(binance_ids(""), (std::vector<std::int64_t>{first, second}));
    // Served as usual otherwise: weighed like any other list.
    EXPECT_EQ(sim_.request_log().binance_weight, 4 * 20);
}

TEST_F(Faults, TimeOutAndDroppedConnection) {
    // A short real delay: the client gives up before the answer.
    Fault slow = fault(FaultKind::kTimeout);
    slow.delay_ms = 400;
    sim_.inject_fault(slow);
    binance_.http().set_read_timeout_ms(100);
    EXPECT_FALSE(binance_time().transport_ok);
    binance_.http().set_read_timeout_ms(10'000);
    EXPECT_EQ(binance_time().status, 200);

    // Executed anyway: the answer comes late, and the order exists.
    slow.delay_ms = 200;
    slow.execute = true;
    sim_.inject_fault(slow);
    const auto before = std::chrono::steady_clock::now();
    const Reply late = okx_.post(
        "/api/v5/trade/order",
        R"({"instId":"BTC-USDT","tdMode":"cash","side":"buy","ordType":"limit","px":"30000","sz":"0.001","clOrdId":"late1"})");
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
    EXPECT_EQ(late.json["code"], "0");

    sim_.inject_fault(fault(FaultKind::kDropped));
    EXPECT_FALSE(binance_time().transport_ok);
    Fault dropped_after = fault(FaultKind::kDropped);
    dropped_after.execute = true;
    sim_.inject_fault(dropped_after);
    EXPECT_FALSE(binance_
                     .sign("POST", "/api/v3/order",
                           "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001&"
                           "price=30000&newClientOrderId=lost1")
                     .transport_ok);
    const auto orders = sim_.orders(binance_key());
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].client_order_id, "lost1");
    EXPECT_EQ(binance_time().status, 200);
}

TEST_F(Faults, PlacementsCarriedOutBeforeTheAnswerGoesWrong) {
    // A 5xx after the work is done: the order stands, the answer says nothing of it.
    Fault failed_after = fault(FaultKind::kServerError);
    failed_after.endpoint = "POST /api/v3/order";
    failed_after.execute = true;
    sim_.inject_fault(failed_after);
    const Reply five = binance_.sign("POST", "/api/v3/order",
                                     "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&"
                                     "quantity=0.001&price=30000&newClientOrderId=five1");
    EXPECT_EQ(five.status, 500);
    // Without execute the same fault leaves nothing behind.
    failed_after.execute = false;
    sim_.inject_fault(failed_after);
    EXPECT_EQ(binance_
                  .sign("POST", "/api/v3/order",
                        "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001&"
                        "price=30000&newClientOrderId=five2")
                  .status,
              500);
    auto orders = sim_.orders(binance_key());
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].client_order_id, "five1");
    // Looked up by its client order id, as a client settles the unknown outcome.
    const Reply found =
        binance_.sign("GET", "/api/v3/order", "symbol=BTCUSDT&origClientOrderId=five1");
    EXPECT_EQ(found.json["orderId"].get<std::int64_t>(), std::stoll(orders[0].order_id));
    EXPECT_EQ(binance_.sign("GET", "/api/v3/order", "symbol=BTCUSDT&origClientOrderId=five2")
                  .json["code"],
              -2013);

    // A time-out that carries a placement out does so on arrival: the order is there while the
    // answer is still on its way.
    Fault slow = fault(FaultKind::kTimeout);
    slow.endpoint = "POST /api/v5/trade/order";
    slow.execute = true;
    slow.delay_ms = 2000;
    sim_.inject_fault(slow);
    okx_.http().set_read_timeout_ms(100);
    EXPECT_FALSE(okx_.post("/api/v5/trade/order",
                           R"({"instId":"BTC-USDT","tdMode":"cash","side":"buy","ordType":"limit",)"
                           R"("px":"30000","sz":"0.001","clOrdId":"slow1"})")
                     .transport_ok);
    okx_.http().set_read_timeout_ms(10'000);
    const Reply okx_found = okx_.get("/api/v5/trade/order?instId=BTC-USDT&clOrdId=slow1");
    ASSERT_EQ(okx_found.json["code"], "0");
    EXPECT_EQ(okx_found.json["data"][0]["clOrdId"], "slow1");
}

TEST_F(Faults, WeightLimitAnswers429ThenBansWhoeverSendsBeforeRetryAfter) {
    sim_.set_weight_limit(true, 50);
    EXPECT_EQ(binance_.pub("/api/v3/exchangeInfo").json["rateLimits"][0]["limit"], 50);
    clock_->advance(60);  // that weight has left the rolling minute
    EXPECT_EQ(binance_.pub("/api/v3/exchangeInfo").header("X-MBX-USED-WEIGHT-1M"), "20");
    clock_->advance(20);
    EXPECT_EQ(binance_.pub("/api/v3/exchangeInfo").status, 200);
    clock_->advance(15);
    const Reply over = binance_.pub("/api/v3/exchangeInfo");
    EXPECT_EQ(over.status, 429);
    EXPECT_EQ(over.json["code"], -1003);
    // 60 of 50 used: the minute is back under the limit once the first 20 leave it, 25 s on.
    EXPECT_EQ(over.header("Retry-After"), "25");
    EXPECT_EQ(over.header("X-MBX-USED-WEIGHT-1M"), "60");

    // Waiting it out is fine; the window still holds 40, and one more weight passes.
    clock_->advance(25);
    const Reply waited = binance_time();
    EXPECT_EQ(waited.status, 200);
    EXPECT_EQ(waited.header("X-MBX-USED-WEIGHT-1M"), "41");

    // Over again. A request that was on its way when the 429 went out meets a 429 too, but one
    // sent a second later, before the Retry-After ends, earns a ban of two minutes: everything
    // is answered 418 with what is left of it.
    EXPECT_EQ(binance_.pub("/api/v3/exchangeInfo").status, 429);
    EXPECT_EQ(binance_time().status, 429);
    clock_->advance(1);
    const Reply banned = binance_time();
    EXPECT_EQ(banned.status, 418);
    EXPECT_EQ(banned.header("Retry-After"), "120");
    clock_->advance(60);
    const Reply still = binance_time();
    EXPECT_EQ(still.status, 418);
    EXPECT_EQ(still.header("Retry-After"), "60");
    clock_->advance(61);
    const Reply fine = binance_time();
    EXPECT_EQ(fine.status, 200);
    EXPECT_EQ(fine.header("X-MBX-USED-WEIGHT-1M"), "1");  // the 418 of 61 s ago has left

    // A repeat offender's ban is twice as long.
    clock_->advance(60);
    for (int i = 0; i < 3; ++i) {
        binance_.pub("/api/v3/exchangeInfo");
    }
    clock_->advance(1);
    EXPECT_EQ(binance_time().header("Retry-After"), "240");
    const auto log = sim_.request_log();
    EXPECT_EQ(log.binance_rate_limited, 4);
    EXPECT_EQ(log.binance_bans, 3);

    // OKX traffic does not count, and without enforcement nothing is refused.
    EXPECT_EQ(okx_time().status, 200);
    sim_.set_weight_limit(false);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(binance_.pub("/api/v3/exchangeInfo").status, 200);
    }
}

TEST_F(Faults, OkxLimitsEachEndpointPerTwoSecondsAsOkxKeysIt) {
    // By IP: 10 server times per 2 s.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(okx_time().status, 200) << i;
    }
    const Reply over = okx_time();
    EXPECT_EQ(over.status, 429);
    EXPECT_EQ(over.json["code"], "50011");
    // Other endpoints keep their own count.
    EXPECT_EQ(okx_.pub("/api/v5/market/tickers?instType=SPOT").status, 200);
    clock_->advance(2);
    EXPECT_EQ(okx_time().status, 200);

    // By user and instrument: 60 order look-ups per 2 s on each instrument.
    const std::string btc = "/api/v5/trade/order?instId=BTC-USDT&ordId=1";
    const std::string eth = "/api/v5/trade/order?instId=ETH-USDT&ordId=1";
    for (int i = 0; i < 60; ++i) {
        ASSERT_NE(okx_.get(btc).status, 429) << i;
    }
    EXPECT_EQ(okx_.get(btc).status, 429);
    EXPECT_NE(okx_.get(eth).status, 429);

    // By user: 10 balances per 2 s.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(okx_.get("/api/v5/account/balance").status, 200) << i;
    }
    EXPECT_EQ(okx_.get("/api/v5/account/balance").status, 429);
    EXPECT_EQ(sim_.request_log().okx_rate_limited, 3);
    clock_->advance(2);
    EXPECT_EQ(okx_.get("/api/v5/account/balance").status, 200);

    sim_.set_okx_limits(false);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(okx_time().status, 200);
    }
}

TEST_F(Faults, RequestLogCountsEndpointsAndWeight) {
    binance_time();
    binance_time();
    binance_.sign("GET", "/api/v3/openOrders", "");
    okx_time();
    okx_.get("/api/v5/account/balance");
    control_get("/_sim/state");
    const auto log = sim_.request_log();
    EXPECT_EQ(log.counts.at("GET /api/v3/time"), 2);
    EXPECT_EQ(log.counts.at("GET /api/v3/openOrders"), 1);
    EXPECT_EQ(log.counts.at("GET /api/v5/account/balance"), 1);
    EXPECT_EQ(log.total, 5);
    EXPECT_EQ(log.binance_weight, 82);
    EXPECT_EQ(log.binance_weight_1m, 82);
    sim_.clear_request_log();
    EXPECT_EQ(sim_.request_log().total, 0);
}

}  // namespace
}  // namespace sim_test
