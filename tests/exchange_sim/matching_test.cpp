// Matching against the last price, locking, fills and fees.

#include "sim_client.h"

namespace sim_test {
namespace {

using exchange_sim::Exchange;

class Matching : public SimFixture {
  protected:
    Reply order(const std::string& params) {
        return binance_.sign("POST", "/api/v3/order", params);
    }
    Reply get(std::int64_t id, const std::string& symbol = "BTCUSDT") {
        return binance_.sign("GET", "/api/v3/order",
                             "symbol=" + symbol + "&orderId=" + std::to_string(id));
    }
    std::string key() const { return binance_key(); }
};

TEST_F(Matching, RestingBuyLocksQuoteAndFillsAtItsLimitWhenThePriceFalls) {
    const Reply placed =
        order("symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.01&price=41000");
    ASSERT_EQ(placed.json["status"], "NEW") << placed.body;
    const std::int64_t id = placed.json["orderId"];
    EXPECT_EQ(free(key(), "USDT"), "9590");
    EXPECT_EQ(locked(key(), "USDT"), "410");

    sim_.set_price(Exchange::kBinance, "BTCUSDT", "41000.01");
    EXPECT_EQ(get(id).json["status"], "NEW");
    clock_->advance(3);
    sim_.set_price(Exchange::kBinance, "BTCUSDT", "40500");
    const Reply done = get(id);
    EXPECT_EQ(done.json["status"], "FILLED");
    EXPECT_EQ(done.json["executedQty"], "0.01000000");
    EXPECT_EQ(done.json["cummulativeQuoteQty"], "410.00000000");
    EXPECT_EQ(done.json["updateTime"], kStartMs + 3000);
    EXPECT_EQ(locked(key(), "USDT"), "0");
    EXPECT_EQ(free(key(), "USDT"), "9590");
    // 0.1 % maker fee taken from the BTC received.
    EXPECT_EQ(free(key(), "BTC"), "1.00999");
}

TEST_F(Matching, APriceMoveFillsExactlyTheOrdersItCrosses) {
    std::vector<std::int64_t> buys;
    std::vector<std::int64_t> sells;
    for (int i = 1; i <= 4; ++i) {
        buys.push_back(
            order("symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001&price=" +
                  std::to_string(42000 - i * 100))
                .json["orderId"]);
        sells.push_back(
            order("symbol=BTCUSDT&side=SELL&type=LIMIT&timeInForce=GTC&quantity=0.001&price=" +
                  std::to_string(42000 + i * 100))
                .json["orderId"]);
    }
    auto statuses = [&](const std::vector<std::int64_t>& ids) {
        std::vector<std::string> out;
        for (const auto id : ids) {
            out.push_back(get(id).json["status"]);
        }
        return out;
    };
    sim_.step_price(Exchange::kBinance, "BTCUSDT", {"41800", "42250"});
    EXPECT_EQ(statuses(buys), (std::vector<std::string>{"FILLED", "FILLED", "NEW", "NEW"}));
    EXPECT_EQ(statuses(sells), (std::vector<std::string>{"FILLED", "FILLED", "NEW", "NEW"}));
    sim_.set_price(Exchange::kBinance, "BTCUSDT", "1000");
    EXPECT_EQ(statuses(buys), (std::vector<std::string>{"FILLED", "FILLED", "FILLED", "FILLED"}));
    EXPECT_EQ(statuses(sells)[2], "NEW");
}

TEST_F(Matching, RestingSellFillsWhenThePriceRisesToIt) {
    const Reply placed =
        order("symbol=ETHUSDT&side=SELL&type=LIMIT&timeInForce=GTC&quantity=0.5&price=2300");
    const std::int64_t id = placed.json["orderId"];
    EXPECT_EQ(free(key(), "ETH"), "9.5");
    EXPECT_EQ(locked(key(), "ETH"), "0.5");
    sim_.set_price(Exchange::kBinance, "ETHUSDT", "2300");
    EXPECT_EQ(get(id, "ETHUSDT").json["status"], "FILLED");
    EXPECT_EQ(locked(key(), "ETH"), "0");
    EXPECT_EQ(free(key(), "USDT"), "11148.85");  // 10000 + 1150 - 1.15 fee
}

TEST_F(Matching, CrossingLimitTakesAtTheLastPriceAndReleasesTheRest) {
    const Reply r =
        order("symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.01&price=43000");
    ASSERT_EQ(r.json["status"], "FILLED") << r.body;
    ASSERT_EQ(r.json["fills"].size(), 1u);
    const Json& fill = r.json["fills"][0];
    EXPECT_EQ(keys_of(fill), (std::vector<std::string>{"price", "qty", "commission",
                                                       "commissionAsset", "tradeId"}));
    EXPECT_EQ(fill["price"], "42000.00000000");
    EXPECT_EQ(fill["qty"], "0.01000000");
    EXPECT_EQ(fill["commission"], "0.00001000");
    EXPECT_EQ(fill["commissionAsset"], "BTC");
    EXPECT_EQ(r.json["cummulativeQuoteQty"], "420.00000000");
    EXPECT_EQ(free(key(), "USDT"), "9580");
    EXPECT_EQ(locked(key(), "USDT"), "0");
}

TEST_F(Matching, IocAndFokExpireWhenTheyDoNotCross) {
    for (const char* tif : {"IOC", "FOK"}) {
        const Reply r =
            order(std::string(
                      "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=0.01&price=41000&timeInForce=") +
                  tif);
        EXPECT_EQ(r.json["status"], "EXPIRED") << tif;
        EXPECT_EQ(r.json["timeInForce"], tif);
    }
    EXPECT_EQ(locked(key(), "USDT"), "0");
    EXPECT_EQ(free(key(), "USDT"), "10000");
}

TEST_F(Matching, MarketOrdersByQuantityAndByQuoteAmount) {
    const Reply by_quote = order("symbol=BTCUSDT&side=BUY&type=MARKET&quoteOrderQty=100");
    ASSERT_EQ(by_quote.json["status"], "FILLED") << by_quote.body;
    EXPECT_EQ(by_quote.json["type"], "MARKET");
    EXPECT_EQ(by_quote.json["timeInForce"], "GTC");
    EXPECT_EQ(by_quote.json["price"], "0.00000000");
    EXPECT_EQ(by_quote.json["origQuoteOrderQty"], "100.00000000");
    EXPECT_EQ(by_quote.json["executedQty"], "0.00238000");  // 100 / 42000 down to the step
    EXPECT_EQ(by_quote.json["origQty"], "0.00238000");
    EXPECT_EQ(by_quote.json["cummulativeQuoteQty"], "99.96000000");
    EXPECT_EQ(free(key(), "USDT"), "9900.04");

    const Reply sell = order("symbol=BTCUSDT&side=SELL&type=MARKET&quantity=0.001");
    EXPECT_EQ(sell.json["status"], "FILLED");
    EXPECT_EQ(sell.json["fills"][0]["commission"], "0.04200000");
    EXPECT_EQ(sell.json["fills"][0]["commissionAsset"], "USDT");
    EXPECT_EQ(free(key(), "USDT"), "9941.998");

    const Reply sell_quote = order("symbol=ETHUSDT&side=SELL&type=MARKET&quoteOrderQty=220");
    EXPECT_EQ(sell_quote.json["executedQty"], "0.10000000");
}

TEST_F(Matching, PartialFillsFromOutsideThenThePriceFillsTheRest) {
    const Reply placed =
        order("symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.01&price=41000");
    const std::int64_t id = placed.json["orderId"];
    const auto partial = sim_.fill_order(key(), std::to_string(id), "0.004");
    EXPECT_EQ(partial.status, "PARTIALLY_FILLED");
    const Reply r = get(id);
    EXPECT_EQ(r.json["status"], "PARTIALLY_FILLED");
    EXPECT_EQ(r.json["executedQty"], "0.00400000");
    EXPECT_EQ(r.json["cummulativeQuoteQty"], "164.00000000");
    EXPECT_EQ(locked(key(), "USDT"), "246");
    EXPECT_EQ(binance_.sign("GET", "/api/v3/openOrders", "symbol=BTCUSDT").json.size(), 1u);

    // A partly filled order can be cancelled; the rest of its funds come back.
    const Reply second =
        order("symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.01&price=40000");
    sim_.fill_order(key(), std::to_string(second.json["orderId"].get<std::int64_t>()), "0.005");
    const Reply canceled =
        binance_.sign("DELETE", "/api/v3/order",
                      "symbol=BTCUSDT&cancelRestrictions=ONLY_PARTIALLY_FILLED&orderId=" +
                          std::to_string(second.json["orderId"].get<std::int64_t>()));
    EXPECT_EQ(canceled.json["status"], "CANCELED") << canceled.body;
    EXPECT_EQ(canceled.json["executedQty"], "0.00500000");
    EXPECT_EQ(locked(key(), "USDT"), "246");

    sim_.set_price(Exchange::kBinance, "BTCUSDT", "40999");
    EXPECT_EQ(get(id).json["status"], "FILLED");
    EXPECT_EQ(locked(key(), "USDT"), "0");
    EXPECT_EQ(free(key(), "USDT"), "9390");  // 10000 - 410 - 200
}

TEST_F(Matching, FeesInAChosenAsset) {
    sim_.set_fees({"0.001", "0.001", "BNB"});
    const Reply r = order("symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.01");
    ASSERT_EQ(r.json["status"], "FILLED");
    EXPECT_EQ(r.json["fills"][0]["commissionAsset"], "BNB");
    EXPECT_EQ(r.json["fills"][0]["commission"], "0.00135483");  // 0.42 USDT at 310 USDT per BNB
    EXPECT_EQ(free(key(), "BTC"), "1.01");
    EXPECT_EQ(free(key(), "BNB"), "9.99864517");
    // Without BNB the fee falls back to the received asset.
    sim_.set_balance(key(), "BNB", "0");
    const Reply fallback = order("symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.01");
    EXPECT_EQ(fallback.json["fills"][0]["commissionAsset"], "BTC");
}

TEST_F(Matching, OkxOrdersCarryFeeAndFeeCurrency) {
    const Reply placed = okx_.post(
        "/api/v5/trade/order",
        R"({"instId":"BTC-USDT","tdMode":"cash","side":"buy","ordType":"limit","px":"41000","sz":"0.01","clOrdId":"b15"})");
    const std::string id = placed.json["data"][0]["ordId"];
    EXPECT_EQ(free(okx_key(), "USDT"), "9590");
    EXPECT_EQ(locked(okx_key(), "USDT"), "410");
    const Reply balance = okx_.get("/api/v5/account/balance?ccy=USDT");
    EXPECT_EQ(balance.json["data"][0]["details"][0]["availBal"], "9590");
    EXPECT_EQ(balance.json["data"][0]["details"][0]["frozenBal"], "410");
    EXPECT_EQ(balance.json["data"][0]["details"][0]["eq"], "10000");

    sim_.set_price(Exchange::kOkx, "BTC-USDT", "40000");
    const Reply r = okx_.get("/api/v5/trade/order?instId=BTC-USDT&ordId=" + id);
    const Json& o = r.json["data"][0];
    EXPECT_EQ(o["state"], "filled");
    EXPECT_EQ(o["accFillSz"], "0.01");
    EXPECT_EQ(o["avgPx"], "41000");
    EXPECT_EQ(o["fillPx"], "41000");
    EXPECT_EQ(o["fee"], "-0.00001");
    EXPECT_EQ(o["feeCcy"], "BTC");
    EXPECT_EQ(free(okx_key(), "BTC"), "1.00999");
    // The other exchange's market did not move.
    EXPECT_EQ(sim_.price(Exchange::kBinance, "BTCUSDT"), "42000");
}

}  // namespace
}  // namespace sim_test
