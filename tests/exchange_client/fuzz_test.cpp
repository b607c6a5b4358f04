#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>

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

// The answer reader against nlohmann's own parser, the reference it stands in for: same
// refusals, same values and number kinds, same field order.
std::optional<Record> reference_parse(const std::string& body) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : body) {
        if (in_string) {
            escaped = !escaped && c == '\\';
            in_string = escaped || c != '"';
        } else if (c == '"') {
            in_string = true;
        } else if ((c == '[' || c == '{') && ++depth > 64) {
            return std::nullopt;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    Record out = Record::parse(body, nullptr, false);
    return out.is_discarded() ? std::nullopt : std::optional<Record>(std::move(out));
}

// Equal values with equal kinds of number throughout (a float is never an integer, an integer
// from 0 up is unsigned as nlohmann reads it).
bool same_record(const Record& a, const Record& b) {
    if (a.type() != b.type()) {
        return false;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (i.key() != j.key() || !same_record(i.value(), j.value())) {
                return false;
            }
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!same_record(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    return a == b ||
           (a.is_number_float() && std::isnan(a.get<double>()) && std::isnan(b.get<double>()));
}

void expect_reads_as_reference(const std::string& body) {
    const auto fast = answer::try_parse_json(body);
    const auto reference = reference_parse(body);
    ASSERT_EQ(fast.has_value(), reference.has_value()) << answer::excerpt(body);
    if (fast) {
        EXPECT_TRUE(same_record(*fast, *reference))
            << answer::excerpt(body) << " read as " << fast->dump();
    }
}

TEST(AnswerReader, ReadsAsNlohmannDoes) {
    const std::string deep_64 = std::string(64, '[') + std::string(64, ']');
    const std::string deep_65 = std::string(65, '[') + std::string(65, ']');
    std::string long_page = "[";
    for (int i = 0; i < 1000; ++i) {  // past the size a thread's reader keeps
        long_page += (i ? ",{" : "{") + std::string(R"("orderId":)") + std::to_string(i) +
                     R"(,"price":"0.1","isWorking":true,"x":null,"q":-1.5e-3})";
    }
    long_page += "]";
    const std::string cases[] = {
        R"({"a":1,"b":-2,"c":1.0,"d":-0.0,"e":0,"f":18446744073709551615})",
        R"({"big":18446744073709551616,"low":-9223372036854775809,"e":1E2})",
        R"({"a":1,"b":2,"a":3})",  // a repeated key keeps its place and takes the last value
        R"(["\u00e9\ud83d\ude00","\u0000","tab\tescaped\\"])",
        R"("\ud800")",       // a lone surrogate
        "\"a\tb\"",          // a control character unescaped
        "\"\xed\xa0\x80\"",  // UTF-8 of a surrogate
        "\"\xff\"",
        "[1,]",
        "{\"a\":1} x",
        "",
        "   ",
        "nul",
        "01",
        "1e400",
        " [true, false, null] ",
        deep_64,
        deep_65,
        long_page,
    };
    for (const auto& body : cases) {
        expect_reads_as_reference(body);
        // The same text straight from the wire, with room behind it, and without.
        std::string roomy;
        roomy.reserve(body.size() + answer::kReadPadding);
        roomy = body;
        expect_reads_as_reference(roomy);
    }
}

TEST(AnswerFuzz, DamagedAndRandomAnswersReadAsNlohmannDoes) {
    Fuzzer f(99);
    for (int i = 0, n = iterations() / 6; i < n; ++i) {
        expect_reads_as_reference(f.mutate(kSeeds[f.pick(std::size(kSeeds))]));
        expect_reads_as_reference(
            f.object(0).dump(-1, ' ', false, Record::error_handler_t::replace));
    }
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
