// OKX GET /api/v5/trade/fills and fills-history: every fill of the account's orders, newest
// first, with the fee OKX writes negative, paged by billId, kept 3 days and 3 months.

#include "sim_client.h"

namespace sim_test {
namespace {

using exchange_sim::OrderRequest;

class OkxFills : public SimFixture {
  protected:
    // A buy of 0.003 BTC at 41000 filled in three parts, and a sell filled whole.
    void SetUp() override {
        OrderRequest buy;
        buy.side = "BUY";
        buy.quantity = "0.003";
        buy.price = "41000";
        buy.client_order_id = "tv1r1e1n0";
        buy_id = sim_.place_order(okx_key(), "BTC-USDT", buy).order_id;
        for (int i = 0; i < 3; ++i) {
            sim_.fill_order(okx_key(), buy_id, "0.001");
            clock_->advance(1);
        }
        OrderRequest sell;
        sell.side = "SELL";
        sell.quantity = "0.002";
        sell.price = "43000";
        sell_id = sim_.place_order(okx_key(), "BTC-USDT", sell).order_id;
        sim_.fill_order(okx_key(), sell_id);
    }

    Json fills(const std::string& query, const std::string& path = "/api/v5/trade/fills") {
        const Reply r = okx_.get(query.empty() ? path : path + "?" + query);
        EXPECT_EQ(r.status, 200) << query << ": " << r.body;
        EXPECT_EQ(r.json["code"], "0") << query << ": " << r.body;
        return r.json["data"];
    }
    std::vector<std::string> trade_ids(const std::string& query,
                                       const std::string& path = "/api/v5/trade/fills") {
        std::vector<std::string> out;
        for (const auto& f : fills(query, path)) {
            out.push_back(f["tradeId"]);
        }
        return out;
    }

    std::string buy_id, sell_id;
};

TEST_F(OkxFills, EveryFillIsOneEntryNewestFirstWithItsFeeNegative) {
    const Json all = fills("instType=SPOT&instId=BTC-USDT");
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0]["ordId"], sell_id);
    EXPECT_EQ(all[0]["side"], "sell");
    EXPECT_EQ(all[0]["fillSz"], "0.002");
    EXPECT_EQ(all[0]["fillPx"], "43000");
    EXPECT_EQ(all[0]["feeCcy"], "USDT");
    EXPECT_EQ(all[0]["fee"], "-0.086");  // 0.1 % of 86 USDT, charged
    EXPECT_EQ(all[0]["execType"], "M");
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(all[i]["ordId"], buy_id);
        EXPECT_EQ(all[i]["clOrdId"], "tv1r1e1n0");
        EXPECT_EQ(all[i]["fillSz"], "0.001");
        EXPECT_EQ(all[i]["fee"], "-0.000001");
        EXPECT_EQ(all[i]["feeCcy"], "BTC");
        EXPECT_GT(std::stoll(all[i - 1]["billId"].get<std::string>()),
                  std::stoll(all[i]["billId"].get<std::string>()));
        EXPECT_EQ(all[i]["billId"], all[i]["tradeId"]);
    }
    for (const char* key :
         {"instType", "instId", "tradeId", "ordId", "clOrdId", "billId", "subType", "tag", "fillPx",
          "fillSz", "side", "posSide", "execType", "feeCcy", "fee", "ts", "fillTime"}) {
        EXPECT_TRUE(all[0].contains(key)) << key;
    }
    // The same in the history, which instType is required for.
    EXPECT_EQ(fills("instType=SPOT", "/api/v5/trade/fills-history"), all);
    EXPECT_EQ(fills(""), all);
}

TEST_F(OkxFills, FiltersAndPagesByOrderTimeAndBillId) {
    const auto all = trade_ids("instType=SPOT");
    EXPECT_EQ(trade_ids("instType=SPOT&ordId=" + buy_id),
              (std::vector<std::string>{all[1], all[2], all[3]}));
    EXPECT_EQ(trade_ids("instType=SPOT&limit=2"), (std::vector<std::string>{all[0], all[1]}));
    EXPECT_EQ(trade_ids("instType=SPOT&limit=2&after=" + all[1]),
              (std::vector<std::string>{all[2], all[3]}));
    EXPECT_EQ(trade_ids("instType=SPOT&limit=2&before=" + all[3]),
              (std::vector<std::string>{all[1], all[2]}));
    const std::string second_ts = fills("instType=SPOT")[2]["ts"];
    EXPECT_EQ(trade_ids("instType=SPOT&end=" + second_ts),
              (std::vector<std::string>{all[2], all[3]}));
    EXPECT_EQ(trade_ids("instType=SPOT&begin=" + second_ts),
              (std::vector<std::string>{all[0], all[1], all[2]}));
    EXPECT_TRUE(trade_ids("instType=SPOT&instId=ETH-USDT").empty());
    EXPECT_TRUE(trade_ids("instType=SWAP").empty());
}

TEST_F(OkxFills, TheRecentListKeepsThreeDaysAndTheHistoryThreeMonths) {
    clock_->advance(3 * 86400 + 10);
    EXPECT_TRUE(trade_ids("instType=SPOT").empty());
    EXPECT_EQ(trade_ids("instType=SPOT", "/api/v5/trade/fills-history").size(), 4u);
    clock_->advance(88 * 86400);
    EXPECT_TRUE(trade_ids("instType=SPOT", "/api/v5/trade/fills-history").empty());
}

TEST_F(OkxFills, BadParametersAreRefusedAsOkxRefusesThem) {
    struct Case {
        std::string path_and_query;
        int status;
        std::string code;
    };
    const Case cases[] = {
        {"/api/v5/trade/fills-history", 400, "50014"},
        {"/api/v5/trade/fills?instType=STOCK", 400, "51000"},
        {"/api/v5/trade/fills?instType=SPOT&limit=0", 400, "51000"},
        {"/api/v5/trade/fills?instType=SPOT&limit=101", 400, "51000"},
        {"/api/v5/trade/fills?instType=SPOT&after=12x", 400, "51000"},
        {"/api/v5/trade/fills?instType=SPOT&begin=-1", 400, "51000"},
        {"/api/v5/trade/fills?instType=SPOT&ordId=abc", 400, "51000"},
        {"/api/v5/trade/fills-history?instType=SPOT&instId=DOGE-USDT", 200, "51001"},
    };
    for (const auto& c : cases) {
        const Reply r = okx_.get(c.path_and_query);
        EXPECT_EQ(r.status, c.status) << c.path_and_query << ": " << r.body;
        EXPECT_EQ(r.json["code"], c.code) << c.path_and_query << ": " << r.body;
        EXPECT_TRUE(r.json["data"].empty());
    }
    // Unsigned: the private endpoints want the key.
    EXPECT_EQ(okx_.pub("/api/v5/trade/fills?instType=SPOT").status, 401);
}

TEST_F(OkxFills, TheHistoryTakesTenRequestsInTwoSecondsAndTheRecentListSixty) {
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(okx_.get("/api/v5/trade/fills-history?instType=SPOT").status, 200) << i;
    }
    const Reply limited = okx_.get("/api/v5/trade/fills-history?instType=SPOT");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.json["code"], "50011");
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(okx_.get("/api/v5/trade/fills?instType=SPOT").status, 200) << i;
    }
    EXPECT_EQ(okx_.get("/api/v5/trade/fills?instType=SPOT").status, 429);
    clock_->advance(2.1);
    EXPECT_EQ(okx_.get("/api/v5/trade/fills-history?instType=SPOT").status, 200);
}

}  // namespace
}  // namespace sim_test
