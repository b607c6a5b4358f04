// Binance GET /api/v3/myTrades: one trade per fill, with the commission the balances paid.

#include <functional>

#include "sim_client.h"

namespace sim_test {
namespace {

using exchange_sim::Exchange;
using Keys = std::vector<std::string>;

const Keys kTradeKeys = {"symbol",  "id",       "orderId",    "orderListId",     "price",
                         "qty",     "quoteQty", "commission", "commissionAsset", "time",
                         "isBuyer", "isMaker",  "isBestMatch"};

class MyTrades : public SimFixture {
  protected:
    std::string place(const std::string& params) {
        const Reply r = binance_.sign("POST", "/api/v3/order", params);
        EXPECT_EQ(r.status, 200) << r.body;
        return std::to_string(r.json["orderId"].get<std::int64_t>());
    }
    std::string limit_buy(const std::string& qty, const std::string& price,
                          const std::string& symbol = "BTCUSDT") {
        return place("symbol=" + symbol + "&side=BUY&type=LIMIT&timeInForce=GTC&quantity=" + qty +
                     "&price=" + price);
    }
    Reply trades(const std::string& params) {
        return binance_.sign("GET", "/api/v3/myTrades", params);
    }
    std::vector<std::int64_t> ids(const std::string& params) {
        const Reply r = trades(params);
        EXPECT_EQ(r.status, 200) << params << ": " << r.body;
        std::vector<std::int64_t> out;
        for (const auto& t : r.json) {
            out.push_back(t["id"]);
        }
        return out;
    }
};

TEST_F(MyTrades, EveryFillIsATradeWithTheCommissionTheBalancesPaid) {
    struct Trade {
        std::string qty, quote_qty, commission, asset;
        bool maker;
    };
    struct Case {
        const char* name;
        std::string fee_asset;
        std::map<std::string, std::string> start;  // balances set first
        std::function<std::string()> act;          // gives the order id
        bool buyer;
        std::vector<Trade> expected;
        std::map<std::string, std::string> free;  // afterwards
    };
    const std::vector<Case> cases = {
        {"buy in two maker fills, fee in base",
         "",
         {},
         [&] {
             const std::string id = limit_buy("0.01", "41000");
             sim_.fill_order(binance_key(), id, "0.004");
             sim_.set_price(Exchange::kBinance, "BTCUSDT", "40999");
             return id;
         },
         true,
         {{"0.00400000", "164.00000000", "0.00000400", "BTC", true},
          {"0.00600000", "246.00000000", "0.00000600", "BTC", true}},
         {{"BTC", "1.00999"}, {"USDT", "9590"}}},
        {"market sell, taker fee in quote",
         "",
         {},
         [&] { return place("symbol=BTCUSDT&side=SELL&type=MARKET&quantity=0.01"); },
         false,
         {{"0.01000000", "420.00000000", "0.42000000", "USDT", false}},
         {{"BTC", "0.99"}, {"USDT", "10419.58"}}},
        {"crossing limit buy trades at the last price",
         "",
         {},
         [&] { return limit_buy("0.01", "43000"); },
         true,
         {{"0.01000000", "420.00000000", "0.00001000", "BTC", false}},
         {{"BTC", "1.00999"}, {"USDT", "9580"}}},
        {"fee in BNB",
         "BNB",
         {},
         [&] { return place("symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.01"); },
         true,
         {{"0.01000000", "420.00000000", "0.00135483", "BNB", false}},
         {{"BTC", "1.01"}, {"BNB", "9.99864517"}, {"USDT", "9580"}}},
        {"BNB runs out mid-order",
         "BNB",
         {{"BNB", "0.001"}},
         [&] {
             const std::string id = limit_buy("0.01", "41000");
             sim_.fill_order(binance_key(), id, "0.004");  // 0.164 USDT = 0.00052903 BNB
             sim_.fill_order(binance_key(), id);           // 0.00079354 BNB is not there
             return id;
         },
         true,
         {{"0.00400000", "164.00000000", "0.00052903", "BNB", true},
          {"0.00600000", "246.00000000", "0.00000600", "BTC", true}},
         {{"BTC", "1.009994"}, {"BNB", "0.00047097"}, {"USDT", "9590"}}},
    };
    for (const Case& c : cases) {
        sim_.reset();
        sim_.set_fees({"0.001", "0.001", c.fee_asset});
        for (const auto& [asset, amount] : c.start) {
            sim_.set_balance(binance_key(), asset, amount);
        }
        const std::string id = c.act();
        const Reply r = trades("symbol=BTCUSDT&orderId=" + id);
        ASSERT_EQ(r.status, 200) << c.name << ": " << r.body;
        ASSERT_EQ(r.json.size(), c.expected.size()) << c.name << ": " << r.body;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const Json& t = r.json[i];
            const Trade& e = c.expected[i];
            EXPECT_EQ(keys_of(t), kTradeKeys);
            EXPECT_EQ(t["symbol"], "BTCUSDT");
            EXPECT_EQ(std::to_string(t["orderId"].get<std::int64_t>()), id);
            EXPECT_EQ(t["orderListId"], -1);
            EXPECT_EQ(t["qty"], e.qty) << c.name;
            EXPECT_EQ(t["quoteQty"], e.quote_qty) << c.name;
            EXPECT_EQ(t["commission"], e.commission) << c.name;
            EXPECT_EQ(t["commissionAsset"], e.asset) << c.name;
            EXPECT_EQ(t["isBuyer"], c.buyer) << c.name;
            EXPECT_EQ(t["isMaker"], e.maker) << c.name;
            EXPECT_EQ(t["isBestMatch"], true);
            EXPECT_EQ(t["time"], kStartMs);
            if (i > 0) {
                EXPECT_GT(t["id"], r.json[i - 1]["id"]);
            }
        }
        for (const auto& [asset, amount] : c.free) {
            EXPECT_EQ(free(binance_key(), asset), amount) << c.name << ": " << asset;
        }
    }
}

TEST_F(MyTrades, SelectsAndPagesLikeBinance) {
    // Five fills of one order a minute apart, a trade on ETHUSDT between them, then a market buy.
    const std::string order = limit_buy("0.01", "41000");
    std::string eth_order;
    for (int i = 0; i < 5; ++i) {
        sim_.fill_order(binance_key(), order, "0.002");
        if (i == 1) {
            eth_order = place("symbol=ETHUSDT&side=BUY&type=MARKET&quantity=0.01");
        }
        clock_->advance(60);
    }
    place("symbol=BTCUSDT&side=BUY&type=MARKET&quantity=0.001");
    const auto all = ids("symbol=BTCUSDT");
    ASSERT_EQ(all.size(), 6u);
    const auto slice = [&](std::size_t from, std::size_t to) {
        return std::vector<std::int64_t>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                         all.begin() + static_cast<std::ptrdiff_t>(to));
    };
    const auto t = [](int minute) { return std::to_string(kStartMs + minute * 60'000LL); };
    const auto from = [&](std::size_t i) { return std::to_string(all[i]); };
    const struct {
        std::string params;
        std::vector<std::int64_t> expected;
    } cases[] = {
        {"&limit=2", slice(4, 6)},  // the newest, oldest first
        {"&fromId=" + from(2) + "&limit=2", slice(2, 4)},
        {"&fromId=" + std::to_string(all[5] + 1), {}},
        {"&orderId=" + order, slice(0, 5)},
        {"&orderId=" + order + "&limit=2", slice(3, 5)},
        {"&orderId=" + order + "&fromId=" + from(1) + "&limit=2", slice(1, 3)},
        {"&orderId=" + eth_order, {}},  // an order of another symbol
        {"&startTime=" + t(2) + "&limit=2", slice(2, 4)},
        {"&endTime=" + t(3) + "&limit=2", slice(2, 4)},
        {"&startTime=" + t(1) + "&endTime=" + t(3), slice(1, 4)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids("symbol=BTCUSDT" + c.params), c.expected) << c.params;
    }
    EXPECT_EQ(ids("symbol=ETHUSDT").size(), 1u);

    // Another account's trades stay its own, even by order id.
    exchange_sim::Account other;
    other.api_key = "other-key";
    other.secret = "other-secret";
    other.balances = {{"USDT", "1000"}};
    sim_.create_account(other);
    exchange_sim::OrderRequest buy;
    buy.side = "BUY";
    buy.type = "MARKET";
    buy.quantity = "0.001";
    const std::string foreign = sim_.place_order(other.api_key, "BTCUSDT", buy).order_id;
    EXPECT_EQ(ids("symbol=BTCUSDT&orderId=" + foreign), std::vector<std::int64_t>{});
    EXPECT_EQ(ids("symbol=BTCUSDT").size(), 6u);
}

TEST_F(MyTrades, FiveHundredByDefaultAThousandAtMost) {
    sim_.set_fees({"0", "0", ""});
    const std::string order = limit_buy("0.01001", "41000");
    for (int i = 0; i < 1001; ++i) {
        sim_.fill_order(binance_key(), order, "0.00001");
    }
    const auto newest = ids("symbol=BTCUSDT&orderId=" + order);
    ASSERT_EQ(newest.size(), 500u);
    EXPECT_EQ(newest.back(), ids("symbol=BTCUSDT&limit=1").front());
    EXPECT_EQ(ids("symbol=BTCUSDT&limit=1000").size(), 1000u);
    EXPECT_EQ(ids("symbol=BTCUSDT&orderId=" + order + "&fromId=0&limit=1000").size(), 1000u);
}

TEST_F(MyTrades, ErrorsAndWeights) {
    const std::string id = limit_buy("0.01", "43000");
    const std::string start = std::to_string(kStartMs);
    const std::string day_later = std::to_string(kStartMs + 86'400'000);
    const std::string day_and_a_ms_later = std::to_string(kStartMs + 86'400'001);
    const struct {
        std::string params;
        int code;  // 0: answered
        std::string msg;
        int weight;
    } cases[] = {
        {"symbol=BTCUSDT&orderId=" + id, 0, "", 5},
        {"symbol=BTCUSDT", 0, "", 20},
        {"symbol=BTCUSDT&fromId=1&limit=1000", 0, "", 20},
        {"symbol=BTCUSDT&startTime=" + start + "&endTime=" + day_later, 0, "", 20},
        {"", -1102, "Mandatory parameter 'symbol' was not sent, was empty/null, or malformed.", 20},
        {"orderId=" + id, -1102,
         "Mandatory parameter 'symbol' was not sent, was empty/null, or malformed.", 5},
        {"symbol=DOGEUSDT", -1121, "Invalid symbol.", 20},
        {"symbol=BTCUSDT&orderId=" + id + "&startTime=" + start, -1128,
         "Combination of optional parameters invalid.", 5},
        {"symbol=BTCUSDT&fromId=1&endTime=" + start, -1128,
         "Combination of optional parameters invalid.", 20},
        {"symbol=BTCUSDT&startTime=" + start + "&endTime=" + day_and_a_ms_later, -1127,
         "More than 24 hours between startTime and endTime.", 20},
        {"symbol=BTCUSDT&limit=1001", -1130, "Data sent for parameter 'limit' is not valid.", 20},
        {"symbol=BTCUSDT&limit=0", -1130, "Data sent for parameter 'limit' is not valid.", 20},
        {"symbol=BTCUSDT&fromId=x", -1100,
         "Illegal characters found in parameter 'fromId'; legal range is '^[0-9]{1,20}$'.", 20},
        {"symbol=BTCUSDT&orderId=-4", -1100,
         "Illegal characters found in parameter 'orderId'; legal range is '^[0-9]{1,20}$'.", 5},
    };
    for (const auto& c : cases) {
        clock_->advance(60);  // a fresh weight minute, so the header shows this request alone
        const auto before = sim_.request_log().binance_weight;
        const Reply r = trades(c.params);
        EXPECT_EQ(r.status, c.code == 0 ? 200 : 400) << c.params << ": " << r.body;
        if (c.code != 0) {
            EXPECT_EQ(r.json, Json({{"code", c.code}, {"msg", c.msg}})) << c.params;
        } else {
            EXPECT_TRUE(r.json.is_array()) << c.params;
        }
        EXPECT_EQ(r.header("X-MBX-USED-WEIGHT-1M"), std::to_string(c.weight)) << c.params;
        EXPECT_EQ(sim_.request_log().binance_weight - before, c.weight) << c.params;
    }
    EXPECT_EQ(sim_.request_log().counts["GET /api/v3/myTrades"], std::size(cases));
    EXPECT_EQ(binance_.sign("POST", "/api/v3/myTrades", "symbol=BTCUSDT").status, 404);
}

}  // namespace
}  // namespace sim_test
