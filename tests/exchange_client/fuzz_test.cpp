#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>

#include "answer_kind.h"
#include "exchange/client/answer.h"
#include "exchange/client/binance.h"
#include "exchange/client/okx.h"

namespace tarvel::client {
namespace {

// Random answers thrown at every reader: whatever comes in, the result is a record or a client
// error, never a crash or a foreign exception.

const char* kFieldNames[] = {"symbol",
                             "orderId",
                             "clientOrderId",
                             "origClientOrderId",
                             "price",
                             "origQty",
                             "executedQty",
                             "cummulativeQuoteQty",
                             "status",
                             "type",
                             "side",
                             "time",
                             "transactTime",
                             "fills",
                             "commission",
                             "commissionAsset",
                             "balances",
                             "asset",
                             "free",
                             "locked",
                             "symbols",
                             "baseAsset",
                             "quoteAsset",
                             "filters",
                             "filterType",
                             "minQty",
                             "maxQty",
                             "stepSize",
                             "tickSize",
                             "minPrice",
                             "maxPrice",
                             "minNotional",
                             "maxNotional",
                             "baseAssetPrecision",
                             "quoteAssetPrecision",
                             "commissionRates",
                             "taker",
                             "code",
                             "msg",
                             "data",
                             "sCode",
                             "sMsg",
                             "ordId",
                             "clOrdId",
                             "instId",
                             "baseCcy",
                             "quoteCcy",
                             "tickSz",
                             "lotSz",
                             "minSz",
                             "maxLmtSz",
                             "maxLmtAmt",
                             "state",
                             "px",
                             "sz",
                             "accFillSz",
                             "avgPx",
                             "fee",
                             "feeCcy",
                             "tgtCcy",
                             "ordType",
                             "cTime",
                             "ts",
                             "last",
                             "details",
                             "ccy",
                             "eq",
                             "availBal",
                             "cashBal",
                             "frozenBal",
                             "acctLv"};

const char* kTexts[] = {"",         "0",         "1",
                        "-1",       "0.1",       "1e-8",
                        "abc",      "NaN",       "1e999",
                        "-0",       "NEW",       "FILLED",
                        "live",     "filled",    "PRICE_FILTER",
                        "LOT_SIZE", "NOTIONAL",  "MIN_NOTIONAL",
                        "BTC",      "USDT",      "BTC-USDT",
                        "market",   "quote_ccy", "99999999999999999999999",
                        "\xff\xfe", "1.2.3"};

class Fuzzer {
  public:
    explicit Fuzzer(std::uint32_t seed) : rng_(seed) {}

    Record value(int depth) {
        switch (pick(depth > 3 ? 5 : 7)) {
            case 0:
                return nullptr;
            case 1:
                return pick(2) == 0;
            case 2:
                return static_cast<std::int64_t>(rng_()) - (1LL << 31);
            case 3:
                return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
            case 4:
                return kTexts[pick(std::size(kTexts))];
            case 5: {
                Record a = Record::array();
                for (std::size_t i = 0, n = pick(4); i < n; ++i) {
                    a.push_back(object(depth + 1));
                }
                return a;
            }
            default:
                return object(depth + 1);
        }
    }

    Record object(int depth) {
        Record o = Record::object();
        for (std::size_t i = 0, n = pick(12); i < n; ++i) {
            o[kFieldNames[pick(std::size(kFieldNames))]] = value(depth);
        }
        return o;
    }

    // Byte-level damage to a real answer's text.
    std::string mutate(std::string text) {
        for (std::size_t i = 0, n = 1 + pick(4); i < n && !text.empty(); ++i) {
            const std::size_t at = pick(text.size());
            switch (pick(4)) {
                case 0:
                    text[at] = static_cast<char>(rng_());
                    break;
                case 1:
                    text.erase(at, 1 + pick(8));
                    break;
                case 2:
                    text.insert(at, kTexts[pick(std::size(kTexts))]);
                    break;
                default:
                    text.resize(at);
                    break;
            }
        }
        return text;
    }

    std::size_t pick(std::size_t n) { return n == 0 ? 0 : rng_() % n; }

  private:
    std::mt19937 rng_;
};

const char* kSeeds[] = {
    R"({"symbol":"LTCBTC","orderId":1,"clientOrderId":"a","price":"0.1","origQty":"1.0","executedQty":"0.0","cummulativeQuoteQty":"0.0","status":"NEW","type":"LIMIT","side":"BUY","time":1499827319559,"fills":[{"commission":"1","commissionAsset":"BNB"}]})",
    R"({"symbol":"BTCUSDT","orderId":2,"price":"0","origQty":"3","executedQty":"3","cummulativeQuoteQty":"9","status":"FILLED","type":"MARKET","side":"SELL","transactTime":1,"fills":[{"price":"3","qty":"1","commission":"0.1","commissionAsset":"BNB","tradeId":5},{"price":"3","qty":"2.0","commission":"0.2","commissionAsset":"USDT","tradeId":6}]})",
    R"([{"symbol":"BTCUSDT","id":5,"orderId":2,"orderListId":-1,"price":"3","qty":"0.5","quoteQty":"1.5","commission":"0.0005","commissionAsset":"BTC","time":1,"isBuyer":true,"isMaker":true,"isBestMatch":true}])",
    R"({"balances":[{"asset":"BTC","free":"1","locked":"0"}],"commissionRates":{"taker":"0.001"}})",
    R"({"symbols":[{"symbol":"ETHBTC","status":"TRADING","baseAsset":"ETH","quoteAsset":"BTC","baseAssetPrecision":8,"filters":[{"filterType":"LOT_SIZE","minQty":"0.001","maxQty":"0","stepSize":"0.001"}]}]})",
    R"({"code":"0","msg":"","data":[{"instId":"BTC-USDT","ordId":"1","side":"buy","ordType":"market","tgtCcy":"quote_ccy","px":"","sz":"100","accFillSz":"0.1","avgPx":"5","state":"filled","fee":"-0.1","feeCcy":"BTC","cTime":"1"}]})",
    R"({"code":"0","data":[{"details":[{"ccy":"USDT","eq":"1","availBal":"1","frozenBal":"0"}]}]})",
    R"({"code":"0","data":[{"instId":"BTC-USDT","baseCcy":"BTC","quoteCcy":"USDT","tickSz":"0.1","lotSz":"0.1","minSz":"1","maxLmtSz":"5","maxLmtAmt":"9","state":"live","last":"1","ts":"2"}]})",
    R"({"code":-2010,"msg":"Account has insufficient balance for requested action."})",
};

// A longer run on demand: TARVEL_FUZZ_ITERATIONS=200000 exchange_client_tests.
int iterations() {
    const char* v = std::getenv("TARVEL_FUZZ_ITERATIONS");
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : 3000;
}

void feed(const Record& json, const std::string& body, int status) {
    const auto guard = [](const std::function<void()>& f) {
        const std::string kind = testing::kind_of(f);
        EXPECT_EQ(kind.find("foreign exception"), std::string::npos) << kind;
    };
    const std::string ctx = "fuzz";
    guard([&] { binance::parse_order(json, "A/B", true, ctx); });
    guard([&] { binance::parse_order(json, "A/B", false, ctx); });
    guard([&] { binance::sum_fees(json, "0.5", ctx); });
    guard([&] { binance::parse_balance(json, ctx); });
    guard([&] { binance::parse_markets(json, 0.001, ctx); });
    guard([&] { binance::parse_taker(json, ctx); });
    guard([&] { binance::parse_ticker(json, "A/B", ctx); });
    guard([&] { okx::parse_order(json, ctx); });
    const Record data = json.is_object() && json.contains("data") ? json["data"] : json;
    guard([&] { okx::parse_balance(data, json, ctx); });
    guard([&] { okx::parse_markets(data, ctx); });
    if (data.is_array()) {
        for (const auto& item : data) {
            guard([&] { okx::parse_order(item, ctx); });
            guard([&] { okx::parse_ticker(item, "A/B", ctx); });
        }
    }
    HttpResponse r;
    r.status = status;
    r.body = body;
    guard([&] { binance::check_answer(r, &json, true, ctx); });
    guard([&] { okx::check_answer(r, &json, true, ctx); });
    guard([&] { okx::check_answer(r, nullptr, false, ctx); });
    guard([&] { record_text(json); });
}

TEST(AnswerFuzz, RandomRecordsNeverCrashTheReaders) {
    Fuzzer f(20261224);
    const int statuses[] = {200, 400, 401, 403, 404, 418, 429, 500, 503};
    for (int i = 0, n = iterations(); i < n; ++i) {
        Record json = f.object(0);
        if (f.pick(3) == 0) {
            json = Record{{"code", f.value(3)}, {"msg", f.value(3)}, {"data", f.value(1)}};
        }
        feed(json, json.dump(-1, ' ', false, Record::error_handler_t::replace),
             statuses[f.pick(std::size(statuses))]);
    }
}

TEST(AnswerFuzz, DamagedRealAnswersNeverCrashTheReaders) {
    Fuzzer f(7);
    for (int i = 0, n = iterations(); i < n; ++i) {
        const std::string body = f.mutate(kSeeds[f.pick(std::size(kSeeds))]);
        const auto parsed = answer::try_parse_json(body);
        if (!parsed) {
            EXPECT_EQ(testing::kind_of([&] { answer::parse_json(body, "fuzz"); }),
                      "exchange-reported error");
            continue;
        }
        feed(*parsed, body, 200);
    }
}

}  // namespace
}  // namespace tarvel::client
