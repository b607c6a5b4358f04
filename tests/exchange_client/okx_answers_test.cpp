#include <gtest/gtest.h>

#include "answer_kind.h"
#include "exchange/client/answer.h"
#include "exchange/client/okx.h"

namespace tarvel::client {
namespace {

using testing::kind_of;
using testing::response;

const char* kOkxContext = "okx test";

TEST(OkxAnswers, MarketsFromInstruments) {
    const Record data = Record::parse(R"([{
      "instType":"SPOT","instId":"BTC-USDT","baseCcy":"BTC","quoteCcy":"USDT",
      "tickSz":"0.1","lotSz":"0.00000001","minSz":"0.00001",
      "maxLmtSz":"9999999999","maxMktSz":"","maxLmtAmt":"1000000","maxMktAmt":"1000000",
      "state":"live","listTime":"1606468572000","expTime":"","tradeQuoteCcyList":["USDT"],
      "upcChg":[]}, {
      "instType":"SPOT","instId":"ETH-BTC","baseCcy":"ETH","quoteCcy":"BTC",
      "tickSz":"0.00001","lotSz":"0.000001","minSz":"0","maxLmtSz":"",
      "maxLmtAmt":"1000000","state":"suspend"}])");
    const Record m = okx::parse_markets(data, kOkxContext);
    const Record& btc = m["BTC/USDT"];
    EXPECT_EQ(btc["id"], "BTC-USDT");
    EXPECT_EQ(btc["active"], true);
    EXPECT_EQ(btc["precision"], (Record{{"amount", 0.00000001}, {"price", 0.1}}));
    EXPECT_EQ(btc["limits"]["amount"], (Record{{"min", 0.00001}, {"max", 9999999999.0}}));
    EXPECT_EQ(btc["limits"]["price"], (Record{{"min", nullptr}, {"max", nullptr}}));
    EXPECT_EQ(btc["limits"]["cost"], (Record{{"min", nullptr}, {"max", 1000000.0}}));
    EXPECT_TRUE(btc["taker"].is_null());
    const Record& eth = m["ETH/BTC"];
    EXPECT_EQ(eth["active"], false);
    EXPECT_EQ(eth["limits"]["amount"], (Record{{"min", nullptr}, {"max", nullptr}}));
    // A USD maximum is no cost limit in BTC.
    EXPECT_TRUE(eth["limits"]["cost"]["max"].is_null());
}

TEST(OkxAnswers, BalanceFromDetails) {
    const Record envelope = Record::parse(R"({"code":"0","msg":"","data":[{"totalEq":"55837.4",
      "details":[{"ccy":"USDT","eq":"4992.890093622894","cashBal":"4850.435693622894",
                  "availBal":"4834.317093622894","frozenBal":"158.573","ordFrozen":"0"},
                 {"ccy":"BTC","eq":"0","cashBal":"0","availBal":"0","frozenBal":"0"},
                 {"ccy":"ETH","eq":"","cashBal":"2","availBal":"","frozenBal":""}]}]})");
    const Record b = okx::parse_balance(envelope["data"], envelope, kOkxContext);
    EXPECT_EQ(
        b["USDT"],
        (Record{{"free", 4834.317093622894}, {"used", 158.573}, {"total", 4992.890093622894}}));
    EXPECT_FALSE(b.contains("BTC"));
    EXPECT_EQ(b["ETH"], (Record{{"free", 2.0}, {"used", 0.0}, {"total", 2.0}}));
    EXPECT_EQ(b["info"], envelope);
    EXPECT_EQ(b["total"], (Record{{"USDT", 4992.890093622894}, {"ETH", 2.0}}));
}

TEST(OkxAnswers, TickerLastMayBeMissing) {
    const Record t = okx::parse_ticker(
        Record::parse(R"({"instId":"BTC-USDT","last":"9999.99","ts":"1597026383085"})"), "BTC/USDT",
        kOkxContext);
    EXPECT_EQ(t["last"], 9999.99);
    EXPECT_EQ(t["timestamp"], 1597026383085);
    EXPECT_TRUE(okx::parse_ticker(Record::parse(R"({"instId":"X-Y","last":"","ts":""})"), "X/Y",
                                  kOkxContext)["last"]
                    .is_null());
}

const char* kMarketBuyQuote =
    R"({"instType":"SPOT","instId":"BTC-USDT","ordId":"680800019749904384",
  "clOrdId":"","tag":"","side":"buy","ordType":"market","tdMode":"cash","tgtCcy":"quote_ccy",
  "px":"","sz":"100","accFillSz":"0.00192834","avgPx":"51858","fillPx":"51858",
  "fillSz":"0.00192834","fillTime":"1708587373361","tradeId":"744876980","state":"filled",
  "fee":"-0.00000192834","feeCcy":"BTC","rebate":"0","rebateCcy":"USDT","category":"normal",
  "cTime":"1708587373361","uTime":"1708587373362"})";

TEST(OkxAnswers, FilledQuoteSizedMarketBuy) {
    const Record raw = Record::parse(kMarketBuyQuote);
    const Record o = okx::parse_order(raw, kOkxContext);
    const Record expected = {{"id", "680800019749904384"},
                             {"clientOrderId", nullptr},
                             {"timestamp", 1708587373361},
                             {"symbol", "BTC/USDT"},
                             {"type", "market"},
                             {"side", "buy"},
                             {"price", 51858.0},
                             {"average", 51858.0},
                             {"amount", 0.00192834},  // sz was the quote budget
                             {"filled", 0.00192834},
                             {"remaining", 0.0},
                             {"cost", 99.99985572},
                             {"status", "closed"},
                             {"fee", {{"cost", 0.00000192834}, {"currency", "BTC"}}},
                             {"info", raw}};
    EXPECT_EQ(o, expected);
}

TEST(OkxAnswers, RestingLimitOrder) {
    const Record raw = Record::parse(R"({"instId":"BTC-USDT","ordId":"1","clOrdId":"b15",
      "side":"sell","ordType":"post_only","px":"13013.5","sz":"0.001","accFillSz":"0","avgPx":"",
      "state":"live","fee":"0","feeCcy":"BTC","tgtCcy":"","cTime":"1700000000000"})");
    const Record o = okx::parse_order(raw, kOkxContext);
    EXPECT_EQ(o["type"], "limit");
    EXPECT_EQ(o["status"], "open");
    EXPECT_EQ(o["price"], 13013.5);
    EXPECT_EQ(o["amount"], 0.001);
    EXPECT_EQ(o["remaining"], 0.001);
    EXPECT_EQ(o["cost"], 0.0);
    EXPECT_TRUE(o["average"].is_null());
    EXPECT_EQ(o["fee"], (Record{{"cost", 0.0}, {"currency", "BTC"}}));
    EXPECT_FALSE(std::signbit(o["fee"]["cost"].get<double>()));
    EXPECT_EQ(o["clientOrderId"], "b15");
}

TEST(OkxAnswers, StatusAndTradeMode) {
    const std::pair<const char*, const char*> states[] = {
        {"live", "open"},         {"partially_filled", "open"}, {"filled", "closed"},
        {"canceled", "canceled"}, {"mmp_canceled", "canceled"}, {"other", "other"},
    };
    for (const auto& [wire, unified] : states) {
        EXPECT_EQ(okx::unified_status(wire), unified);
    }
    EXPECT_EQ(okx::trade_mode_for("1"), "cash");
    EXPECT_EQ(okx::trade_mode_for("2"), "cash");
    EXPECT_EQ(okx::trade_mode_for("3"), "cross");
    EXPECT_EQ(okx::trade_mode_for("4"), "cross");
    EXPECT_EQ(okx::inst_id("BTC/USDT"), "BTC-USDT");
    EXPECT_EQ(okx::symbol_of("BTC-USDT"), "BTC/USDT");
}

TEST(OkxAnswers, ErrorClassification) {
    struct Case {
        int status;
        const char* body;
        bool order_endpoint;
        const char* kind;
    };
    const Case cases[] = {
        {200, R"({"code":"0","msg":"","data":[]})", false, "none"},
        {200, R"({"code":"0","msg":"","data":[{"ordId":"1","sCode":"0","sMsg":""}]})", true,
         "none"},
        {200,
         R"({"code":"1","msg":"Operation failed.","data":[{"ordId":"","sCode":"51008","sMsg":"Order failed. Insufficient USDT balance in account."}]})",
         true, "insufficient-funds error"},
        {200,
         R"({"code":"1","msg":"","data":[{"sCode":"51121","sMsg":"Order quantity must be a multiple of the lot size."}]})",
         true, "invalid-order error"},
        {200, R"({"code":"1","msg":"","data":[{"sCode":"51400","sMsg":"Cancellation failed"}]})",
         true, "invalid-order error"},
        {200, R"({"code":"51603","msg":"Order does not exist","data":[]})", true,
         "invalid-order error"},
        {200, R"({"code":"51001","msg":"Instrument ID does not exist","data":[]})", false,
         "invalid-order error"},
        {200, R"({"code":"51000","msg":"Parameter instId error","data":[]})", true,
         "invalid-order error"},
        {200, R"({"code":"51000","msg":"Parameter instId error","data":[]})", false,
         "exchange-reported error"},
        {200, R"({"code":"1","msg":"","data":[{"sCode":"51999","sMsg":"new"}]})", true,
         "invalid-order error"},
        {401, R"({"code":"50113","msg":"Invalid signature","data":[]})", false,
         "authentication error"},
        {401, R"({"code":"50111","msg":"Invalid OK-ACCESS-KEY","data":[]})", false,
         "authentication error"},
        {401, R"({"code":"50105","msg":"passphrase incorrect","data":[]})", false,
         "authentication error"},
        {401, R"({"code":"50101","msg":"APIKey does not match current environment.","data":[]})",
         false, "authentication error"},
        {401, R"({"code":"50102","msg":"Timestamp request expired","data":[]})", false,
         "exchange-reported error"},
        {429, R"({"code":"50011","msg":"Rate limit reached.","data":[]})", false,
         "rate-limit error"},
        {200, R"({"code":"50011","msg":"Rate limit reached.","data":[]})", false,
         "rate-limit error"},
        {503, R"({"code":"50001","msg":"Service temporarily unavailable","data":[]})", false,
         "network error"},
        {200, R"({"code":"50004","msg":"Endpoint request timeout","data":[]})", true,
         "network error"},
        {500, R"({"code":"50026","msg":"System error. Try again later","data":[]})", false,
         "network error"},
        {500, R"({"code":"59999","msg":"?","data":[]})", false, "network error"},
        {400, R"({"code":"50014","msg":"Parameter instType cannot be empty","data":[]})", false,
         "exchange-reported error"},
        {200, R"({"code":"59693","msg":"USDT transferable balance insufficient","data":[]})", false,
         "insufficient-funds error"},
        {401, "Unauthorized", false, "authentication error"},
        {403, "<html>blocked</html>", false, "DDoS-protection error"},
        {403, R"({"code":"50000","msg":"blocked","data":[]})", false, "DDoS-protection error"},
        {404, "<html>Not Found</html>", false, "not-supported error"},
        {429, "", false, "rate-limit error"},
        {502, "<html>Bad Gateway</html>", false, "network error"},
        {400, "bad", false, "exchange-reported error"},
        {200, "<html>maintenance</html>", false, "exchange-reported error"},
        {200, R"({"data":[]})", false, "exchange-reported error"},
    };
    for (const auto& c : cases) {
        const HttpResponse r = response(c.status, c.body);
        const auto json = answer::try_parse_json(r.body);
        EXPECT_EQ(kind_of([&] {
                      okx::check_answer(r, json ? &*json : nullptr, c.order_endpoint, kOkxContext);
                  }),
                  c.kind)
            << c.status << " " << c.body;
    }
}

TEST(OkxAnswers, ItemErrorTextIsTheItemsMessage) {
    const HttpResponse r = response(200, R"({"code":"1","msg":"Operation failed.","data":[
        {"ordId":"","sCode":"51008","sMsg":"Order failed. Insufficient USDT balance in account."}]})");
    const auto json = answer::try_parse_json(r.body);
    try {
        okx::check_answer(r, &*json, true, "okx POST /api/v5/trade/order");
        FAIL();
    } catch (const InsufficientFunds& e) {
        EXPECT_STREQ(e.what(),
                     "okx POST /api/v5/trade/order: Order failed. Insufficient USDT balance in "
                     "account. (HTTP 200, code 51008)");
        EXPECT_EQ(e.code(), "51008");
    }
}

TEST(OkxAnswers, MalformedOrders) {
    struct Case {
        const char* body;
        const char* needle;
    };
    const Case cases[] = {
        {R"({"instId":"BTC-USDT","state":"live","side":"buy","ordType":"limit","sz":"1"})",
         "field \"ordId\" missing"},
        {R"({"ordId":"1","instId":"BTC-USDT","state":"live","side":"buy","ordType":"limit","sz":"one"})",
         "field \"sz\" is not a number: \"one\""},
        {R"({"ordId":"1","instId":"BTC-USDT","state":"live","side":"buy","ordType":"limit","sz":"1","cTime":"yesterday"})",
         "field \"cTime\" is not a whole number"},
        {R"({"ordId":"1","instId":"BTC-USDT","state":7,"side":"buy","ordType":"limit","sz":"1"})",
         "field \"state\" is not text"},
    };
    for (const auto& c : cases) {
        try {
            okx::parse_order(Record::parse(c.body), kOkxContext);
            ADD_FAILURE() << c.body;
        } catch (const ExchangeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace tarvel::client
