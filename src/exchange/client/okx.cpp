#include "exchange/client/okx.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include "base/clock.h"
#include "base/number_format.h"
#include "exchange/client/answer.h"
#include "exchange/client/signing.h"

namespace tarvel::client {

namespace okx {

EndpointLimit endpoint_limit(const std::string& method, const std::string& path) {
    struct Row {
        const char* method;
        const char* path;
        std::int64_t limit;
        LimitKey key;
    };
    static constexpr Row kRows[] = {
        {"GET", "/api/v5/public/time", 10, LimitKey::kIp},
        {"GET", "/api/v5/public/instruments", 20, LimitKey::kIpAndInstType},
        {"GET", "/api/v5/market/tickers", 20, LimitKey::kIp},
        {"GET", "/api/v5/market/ticker", 20, LimitKey::kIp},
        {"GET", "/api/v5/market/candles", 40, LimitKey::kIp},
        {"GET", "/api/v5/market/history-candles", 20, LimitKey::kIp},
        {"GET", "/api/v5/account/balance", 10, LimitKey::kUser},
        {"GET", "/api/v5/trade/orders-pending", 60, LimitKey::kUser},
        {"GET", "/api/v5/trade/orders-history", 40, LimitKey::kUser},
        {"GET", "/api/v5/trade/order", 60, LimitKey::kUserAndInstrument},
        {"POST", "/api/v5/trade/order", 60, LimitKey::kUserAndInstrument},
        {"POST", "/api/v5/trade/cancel-order", 60, LimitKey::kUserAndInstrument},
        {"GET", "/api/v5/trade/fills", 60, LimitKey::kUser},
        {"GET", "/api/v5/trade/fills-history", 10, LimitKey::kUser},
    };
    for (const auto& row : kRows) {
        if (method == row.method && path == row.path) {
            return {RateLimit{row.limit, 2000}, row.key};
        }
    }
    return {RateLimit{5, 2000}, LimitKey::kUser};
}

namespace {

const Record kNull = nullptr;

long code_number(const std::string& code) {
    if (code.empty() || code.size() > 9 ||
        !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return -1;
    }
    return std::stol(code);
}

Kind kind_for_code(const std::string& code_text, bool order_endpoint) {
    const long code = code_number(code_text);
    switch (code) {
        case 50001:
        case 50004:
        case 50013:
        case 50026:
            return Kind::kNetwork;
        case 50011:
            return Kind::kRateLimit;
        case 50016:
        case 51001:
        case 51121:
        case 51400:
        case 51401:
        case 51402:
        case 51603:
            return Kind::kInvalidOrder;
        case 51008:
        case 59693:
            return Kind::kInsufficientFunds;
        case 51000:
            return order_endpoint ? Kind::kInvalidOrder : Kind::kExchange;
        case 50102:
            // Clock skew: re-synchronised and retried once by the caller; never an
            // authentication fault, which would retire the credentials for good.
            return Kind::kExchange;
        default:
            break;
    }
    if (code >= 50100 && code <= 50199) {
        return Kind::kAuthentication;
    }
    if (code >= 51000 && code <= 51999 && order_endpoint) {
        return Kind::kInvalidOrder;
    }
    return Kind::kExchange;
}

std::optional<double> usd_cost_max(const Record& raw, const std::string& quote,
                                   const std::string& context) {
    // maxLmtAmt is in USD: a cost limit only where the quote currency is a dollar.
    if (quote != "USDT" && quote != "USDC" && quote != "USD") {
        return std::nullopt;
    }
    const auto v = answer::number(raw, "maxLmtAmt", context, false);
    if (!v || *v == 0.0) {
        return std::nullopt;
    }
    return v;
}

std::optional<double> positive(std::optional<double> v) {
    if (!v || *v == 0.0) {
        return std::nullopt;
    }
    return v;
}

}  // namespace

std::string signature(const std::string& secret, const std::string& timestamp,
                      const std::string& method, const std::string& request_path,
                      const std::string& body) {
    return signing::hmac_sha256_base64(secret, timestamp + method + request_path + body);
}

std::string inst_id(const std::string& symbol) {
    std::string out = symbol;
    std::replace(out.begin(), out.end(), '/', '-');
    return out;
}

std::string symbol_of(const std::string& id) {
    std::string out = id;
    const auto dash = out.find('-');
    if (dash != std::string::npos) {
        out[dash] = '/';
    }
    return out;
}

std::string unified_status(const std::string& state) {
    if (state == "live" || state == "partially_filled") {
        return "open";
    }
    if (state == "filled") {
        return "closed";
    }
    if (state == "canceled" || state == "mmp_canceled") {
        return "canceled";
    }
    return state;
}

std::string trade_mode_for(const std::string& account_level) {
    return account_level == "3" || account_level == "4" ? "cross" : "cash";
}

void check_answer(const HttpResponse& response, const Record* json, bool order_endpoint,
                  const std::string& context) {
    const int status = response.status;
    const bool ok_status = status >= 200 && status < 300;
    std::optional<std::string> code;
    std::string msg;
    if (json != nullptr && json->is_object() && json->contains("code")) {
        const Record& c = (*json)["code"];
        code = c.is_string() ? c.get<std::string>()
                             : c.dump(-1, ' ', false, Record::error_handler_t::replace);
        if (json->contains("msg") && (*json)["msg"].is_string()) {
            msg = (*json)["msg"].get<std::string>();
        }
        // An item that failed names the real reason (place and cancel answer per item).
        if (json->contains("data") && (*json)["data"].is_array() && !(*json)["data"].empty()) {
            const Record& item = (*json)["data"][0];
            if (item.is_object() && item.contains("sCode") && item["sCode"].is_string() &&
                item["sCode"].get<std::string>() != "0" &&
                !item["sCode"].get<std::string>().empty()) {
                code = item["sCode"].get<std::string>();
                if (item.contains("sMsg") && item["sMsg"].is_string()) {
                    msg = item["sMsg"].get<std::string>();
                }
            }
        }
    }
    if (ok_status && code && *code == "0") {
        return;
    }
    std::string detail = "HTTP " + std::to_string(status);
    if (code) {
        detail += ", code " + answer::excerpt(*code);
    }
    const std::string text = !msg.empty() ? msg
                             : json == nullptr && !response.body.empty()
                                 ? "\"" + answer::excerpt(response.body) + "\""
                                 : std::string("no error text");
    const std::string message = context + ": " + text + " (" + detail + ")";
    const std::string code_text = code.value_or("");
    if (code && *code != "0") {
        const Kind kind = kind_for_code(*code, order_endpoint);
        if (kind != Kind::kExchange) {
            raise_error(kind, message, code_text, status);
        }
        // A code the table does not know: the HTTP status still tells throttling and outages.
        if (status == 429) {
            raise_error(Kind::kRateLimit, message, code_text, status);
        }
        if (status == 403) {
            raise_error(Kind::kDDoSProtection, message, code_text, status);
        }
        if (status >= 500) {
            raise_error(Kind::kNetwork, message, code_text, status);
        }
        raise_error(Kind::kExchange, message, code_text, status);
    }
    if (status == 401) {
        raise_error(Kind::kAuthentication, message, code_text, status);
    }
    if (status == 403) {
        raise_error(Kind::kDDoSProtection, message, code_text, status);
    }
    if (status == 404) {
        raise_error(Kind::kNotSupported, message, code_text, status);
    }
    if (status == 429) {
        raise_error(Kind::kRateLimit, message, code_text, status);
    }
    if (status >= 500) {
        raise_error(Kind::kNetwork, message, code_text, status);
    }
    if (ok_status) {
        answer::malformed(context, json == nullptr
                                       ? "not JSON (\"" + answer::excerpt(response.body) + "\")"
                                       : std::string("no \"code\" in the answer"));
    }
    raise_error(Kind::kExchange, message, code_text, status);
}

Record parse_markets(const Record& data, const std::string& context) {
    Record markets = Record::object();
    if (!data.is_array()) {
        answer::malformed(context, "expected a list of instruments");
    }
    for (const auto& raw : data) {
        const std::string id = answer::text(raw, "instId", context);
        const std::string base = answer::text(raw, "baseCcy", context);
        const std::string quote = answer::text(raw, "quoteCcy", context);
        const std::string state = answer::text(raw, "state", context);
        const std::string symbol = base + "/" + quote;
        markets[symbol] = Record{
            {"id", id},
            {"symbol", symbol},
            {"base", base},
            {"quote", quote},
            {"active", state == "live"},
            {"precision",
             {{"amount", number_or_null(positive(answer::number(raw, "lotSz", context, true)))},
              {"price", number_or_null(positive(answer::number(raw, "tickSz", context, true)))}}},
            {"limits",
             {{"amount",
               {{"min", number_or_null(positive(answer::number(raw, "minSz", context, false)))},
                {"max",
                 number_or_null(positive(answer::number(raw, "maxLmtSz", context, false)))}}},
              {"price", {{"min", nullptr}, {"max", nullptr}}},
              {"cost",
               {{"min", nullptr}, {"max", number_or_null(usd_cost_max(raw, quote, context))}}}}},
            {"taker", nullptr},
            {"info", raw},
        };
    }
    return markets;
}

Record parse_ticker(const Record& raw, const std::string& symbol, const std::string& context) {
    const auto ts = answer::integer(raw, "ts", context, false);
    return Record{{"symbol", symbol},
                  {"timestamp", ts ? Record(*ts) : Record(nullptr)},
                  {"last", number_or_null(answer::number(raw, "last", context, false))},
                  {"info", raw}};
}

Record parse_balance(const Record& data, const Record& envelope, const std::string& context) {
    if (!data.is_array()) {
        answer::malformed(context, "expected a list of accounts");
    }
    BalanceBuilder balance(envelope);
    for (const auto& account : data) {
        for (const auto& entry : answer::array_field(account, "details", context)) {
            const std::string ccy = answer::text(entry, "ccy", context);
            auto f = answer::decimal_text(entry, "availBal", context, false);
            if (!f) {
                f = answer::decimal_text(entry, "cashBal", context, false);
            }
            const auto u = answer::decimal_text(entry, "frozenBal", context, false);
            const auto t = answer::decimal_text(entry, "eq", context, false);
            const double fv = f ? *parse_decimal(*f) : 0.0;
            const double uv = u ? *parse_decimal(*u) : 0.0;
            // Fields that the account mode does not use come as "": the total is then the sum.
            const double tv = t ? *parse_decimal(*t)
                                : add_decimals(f.value_or("0"), u.value_or("0")).value_or(fv + uv);
            balance.add(ccy, fv, uv, tv);
        }
    }
    return std::move(balance).finish();
}

Record parse_acknowledgement(const Record& item, const std::string& symbol,
                             const std::string& context) {
    const auto client_id = answer::optional_text(item, "clOrdId", context);
    const auto ts = answer::integer(item, "ts", context, false);
    return Record{
        {"id", answer::text(item, "ordId", context)},
        {"clientOrderId", client_id && !client_id->empty() ? Record(*client_id) : Record(nullptr)},
        {"timestamp", ts ? Record(*ts) : Record(nullptr)},
        {"symbol", symbol},
        {"type", nullptr},
        {"side", nullptr},
        {"price", nullptr},
        {"average", nullptr},
        {"amount", nullptr},
        {"filled", nullptr},
        {"remaining", nullptr},
        {"cost", nullptr},
        {"status", nullptr},
        {"fee", nullptr},
        {"info", item},
    };
}

namespace {

// The order record's fields, info left for the caller to add (copied or moved).
Record order_fields(const Record& raw, const std::string& context) {
    const std::string id = answer::text(raw, "ordId", context);
    if (id.empty()) {
        answer::malformed(context, "field \"ordId\" is empty");
    }
    const std::string inst = answer::text(raw, "instId", context);
    const std::string state = answer::text(raw, "state", context);
    const std::string side = answer::text(raw, "side", context);
    const std::string ord_type = answer::text(raw, "ordType", context);
    const auto client_id = answer::optional_text(raw, "clOrdId", context);
    const auto created = answer::integer(raw, "cTime", context, false);
    const auto px = answer::decimal_text(raw, "px", context, false);
    const auto avg = answer::decimal_text(raw, "avgPx", context, false);
    const auto sz = answer::decimal_text(raw, "sz", context, true);
    const auto filled_text = answer::decimal_text(raw, "accFillSz", context, false);
    const auto tgt = answer::optional_text(raw, "tgtCcy", context);
    const auto fee_text = answer::decimal_text(raw, "fee", context, false);
    const auto fee_ccy = answer::optional_text(raw, "feeCcy", context);

    const std::string status = unified_status(state);
    const std::string type = ord_type == "market" ? "market" : "limit";
    const double filled = filled_text ? *parse_decimal(*filled_text) : 0.0;
    std::optional<double> amount = parse_decimal(*sz);
    if (ord_type == "market" && tgt && *tgt == "quote_ccy") {
        // sz is the quote budget here; the base amount is known only once the order is done.
        amount = status == "open" ? std::nullopt : std::optional<double>(filled);
    }
    std::optional<double> price = px ? parse_decimal(*px) : std::nullopt;
    const std::optional<double> average = avg ? parse_decimal(*avg) : std::nullopt;
    if (!price) {
        price = average;
    }
    std::optional<double> remaining;
    if (status != "open") {
        remaining = 0.0;
    } else if (amount) {
        remaining = ord_type == "market" && tgt && *tgt == "quote_ccy"
                        ? std::nullopt
                        : subtract_decimals(*sz, filled_text.value_or("0"));
    }
    const double cost =
        avg && filled_text ? multiply_decimals(*filled_text, *avg).value_or(0.0) : 0.0;
    Record fee = nullptr;
    if (fee_text) {
        // OKX counts a charge negative; the record counts the fee paid positive.
        fee =
            Record{{"cost", 0.0 - *parse_decimal(*fee_text)},
                   {"currency", fee_ccy && !fee_ccy->empty() ? Record(*fee_ccy) : Record(nullptr)}};
    }
    // Built field by field: an initializer list would copy every value once more.
    Record out(Record::value_t::object);
    auto& fields = out.get_ref<Record::object_t&>();
    fields.reserve(15);
    fields.emplace_back("id", id);
    fields.emplace_back("clientOrderId",
                        client_id && !client_id->empty() ? Record(*client_id) : Record(nullptr));
    fields.emplace_back("timestamp", created ? Record(*created) : Record(nullptr));
    fields.emplace_back("symbol", symbol_of(inst));
    fields.emplace_back("type", type);
    fields.emplace_back("side", side);
    fields.emplace_back("price", number_or_null(price));
    fields.emplace_back("average", number_or_null(average));
    fields.emplace_back("amount", number_or_null(amount));
    fields.emplace_back("filled", filled);
    fields.emplace_back("remaining", number_or_null(remaining));
    fields.emplace_back("cost", cost);
    fields.emplace_back("status", status);
    fields.emplace_back("fee", std::move(fee));
    return out;
}

}  // namespace

Record parse_order(const Record& raw, const std::string& context) {
    Record out = order_fields(raw, context);
    out.get_ref<Record::object_t&>().emplace_back("info", raw);
    return out;
}

Record parse_order(Record&& raw, const std::string& context) {
    Record out = order_fields(raw, context);
    out.get_ref<Record::object_t&>().emplace_back("info", std::move(raw));
    return out;
}

}  // namespace okx

namespace {

// OKX bodies carry numbers as text and flags as JSON booleans.
void merge_body_params(Record& body, const Record& params) {
    if (!params.is_object()) {
        return;
    }
    for (const auto& [key, value] : params.items()) {
        body[key] = value.is_string() || value.is_boolean() ? value : Record(wire_text(value));
    }
}

const Record& data_of(const Record& envelope, const std::string& context) {
    return answer::array_field(envelope, "data", context);
}

}  // namespace

OkxClient::OkxClient(Credentials credentials, const ClientOptions& options)
    : Client("okx", "OKX", std::move(credentials), options, kProductionUrl),
      user_key_(signing::hmac_sha256_hex("tarvel request budget", this->credentials().api_key)
                    .substr(0, 16)) {}

HttpResponse OkxClient::send(const std::string& method, const std::string& path,
                             const std::string& query, const std::string& body, Access access) {
    const std::string request_path = path + (query.empty() ? "" : "?" + query);
    HttpRequest request;
    request.method = method;
    request.label = "okx " + method + " " + path;
    // The budget may hold the request for a while: the signed timestamp is taken after it.
    const auto budget = budget_for(method, path, query, body);
    const BudgetAnswer done(*budget, budget->acquire(1, request.label));
    request.url = base_url() + request_path;
    request.body = body;
    if (method == "POST") {
        request.headers.emplace_back("Content-Type: application/json");
    }
    if (client_options().demo_trading) {
        request.headers.emplace_back("x-simulated-trading: 1");
    }
    if (access == Access::kPrivate) {
        const std::string ts = signing::iso8601_ms(now_ms());
        // What okx::signature signs, with the key set up once.
        const std::string sign = signer().base64(ts + method + request_path + body);
        request.headers.push_back("OK-ACCESS-KEY: " + credentials().api_key);
        request.headers.push_back("OK-ACCESS-SIGN: " + sign);
        request.headers.push_back("OK-ACCESS-TIMESTAMP: " + ts);
        request.headers.push_back("OK-ACCESS-PASSPHRASE: " + credentials().password);
    }
    HttpResponse response = transport().perform(request);
    if (response.status == 429) {
        // OKX sends no Retry-After: the endpoint's window is what its count needs to clear.
        budget->block_for(response.retry_after_seconds(2.0));
    }
    return response;
}

std::shared_ptr<RequestBudget> OkxClient::budget_for(const std::string& method,
                                                     const std::string& path,
                                                     const std::string& query,
                                                     const std::string& body) {
    const okx::EndpointLimit limit = okx::endpoint_limit(method, path);
    std::string key = "okx " + base_url() + " " + method + " " + path;
    const auto field = [&](const char* name) -> std::string {
        const std::string wanted = std::string(name) + "=";
        std::size_t at = 0;
        while (at < query.size()) {
            const auto end = std::min(query.find('&', at), query.size());
            if (query.compare(at, wanted.size(), wanted) == 0) {
                return query.substr(at + wanted.size(), end - at - wanted.size());
            }
            at = end + 1;
        }
        if (!body.empty()) {
            const auto json = answer::try_parse_json(body);
            if (json && json->is_object() && json->contains(name) && (*json)[name].is_string()) {
                return (*json)[name].get<std::string>();
            }
        }
        return {};
    };
    switch (limit.key) {
        case okx::LimitKey::kIp:
            break;
        case okx::LimitKey::kIpAndInstType:
            key += " " + field("instType");
            break;
        case okx::LimitKey::kUser:
            key += " user " + user_key_;
            break;
        case okx::LimitKey::kUserAndInstrument:
            key += " user " + user_key_ + " " + field("instId");
            break;
    }
    return RequestBudget::of(key, limit.limit);
}

void OkxClient::sync_time() {
    const std::int64_t before = clock::utc_ms();
    const Record data = get("/api/v5/public/time", {}, Access::kPublic, Endpoint::kData);
    const std::int64_t after = clock::utc_ms();
    const std::string context = "okx GET /api/v5/public/time";
    if (data.empty()) {
        answer::malformed(context, "no time in the answer");
    }
    const auto server = answer::integer(data[0], "ts", context, true).value_or(0);
    set_time_offset(server - (before + after) / 2);
}

Record OkxClient::call(const std::string& method, const std::string& path, const std::string& query,
                       const std::string& body, Access access, Endpoint endpoint) {
    const std::string context = "okx " + method + " " + path;
    if (access == Access::kPrivate && !has_credentials(true)) {
        throw AuthenticationError(context +
                                  ": requires the apiKey, secret and password credentials");
    }
    for (int attempt = 0;; ++attempt) {
        const HttpResponse response = send(method, path, query, body, access);
        auto parsed = answer::try_parse_json(response.body);
        const Record& json = parsed ? *parsed : okx::kNull;
        if (parsed && access == Access::kPrivate && attempt == 0 && json.is_object() &&
            json.contains("code") && json["code"] == "50102") {
            // Our clock is off: learn the server's time once and try this request again.
            sync_time();
            continue;
        }
        okx::check_answer(response, parsed ? &json : nullptr, endpoint == Endpoint::kOrder,
                          context);
        data_of(json, context);  // every good answer carries its data list
        return std::move(*parsed);
    }
}

Record OkxClient::get(const std::string& path, const Params& query, Access access,
                      Endpoint endpoint) {
    return data_of(call("GET", path, signing::query_string(query), "", access, endpoint),
                   "okx GET " + path);
}

Record OkxClient::post(const std::string& path, const Record& body, Endpoint endpoint) {
    // Serialised once: the signed bytes are the sent bytes.
    return data_of(
        call("POST", path, "", body.dump(-1, ' ', false, Record::error_handler_t::replace),
             Access::kPrivate, endpoint),
        "okx POST " + path);
}

std::string OkxClient::trade_mode() {
    std::lock_guard lock(trade_mode_mutex_);
    if (!trade_mode_) {
        const std::string context = "okx GET /api/v5/account/config";
        const Record data = get("/api/v5/account/config", {}, Access::kPrivate, Endpoint::kData);
        if (data.empty()) {
            answer::malformed(context, "no account configuration in the answer");
        }
        trade_mode_ = okx::trade_mode_for(answer::text(data[0], "acctLv", context));
    }
    return *trade_mode_;
}

Record OkxClient::load_markets() {
    const Record data =
        get("/api/v5/public/instruments", {{"instType", "SPOT"}}, Access::kPublic, Endpoint::kData);
    Record markets = okx::parse_markets(data, "okx GET /api/v5/public/instruments");
    if (has_credentials(true)) {
        // Learns the trade mode for orders, and tells at once whether the keys work.
        trade_mode();
    }
    store_markets(markets);
    return markets;
}

Record OkxClient::fetch_tickers(const std::vector<std::string>& symbols) {
    Record out = Record::object();
    std::map<std::string, std::string> wanted;
    for (const auto& s : symbols) {
        wanted.emplace(okx::inst_id(s), s);
    }
    if (wanted.empty()) {
        return out;
    }
    const std::string context = "okx GET /api/v5/market/tickers";
    // One request for every spot ticker; pairs OKX does not list are simply not in it.
    const Record data =
        get("/api/v5/market/tickers", {{"instType", "SPOT"}}, Access::kPublic, Endpoint::kData);
    std::map<std::string, Record> found;
    for (const auto& raw : data) {
        const std::string id = answer::text(raw, "instId", context);
        const auto it = wanted.find(id);
        if (it != wanted.end()) {
            found[it->second] = okx::parse_ticker(raw, it->second, context);
        }
    }
    for (const auto& s : symbols) {
        const auto it = found.find(s);
        if (it != found.end() && !out.contains(s)) {
            out[s] = it->second;
        }
    }
    return out;
}

Record OkxClient::fetch_balance() {
    const std::string context = "okx GET /api/v5/account/balance";
    const Record envelope =
        call("GET", "/api/v5/account/balance", "", "", Access::kPrivate, Endpoint::kData);
    return okx::parse_balance(data_of(envelope, context), envelope, context);
}

Record OkxClient::list_orders(const std::string& path, const std::string& symbol,
                              std::optional<std::int64_t> since_ms) {
    const std::string context = "okx GET " + path;
    Record out = Record::array();
    std::set<std::string> seen;
    std::optional<std::string> after;
    for (;;) {
        Params query = {{"instType", "SPOT"}, {"instId", okx::inst_id(symbol)}};
        if (since_ms && path != "/api/v5/trade/orders-pending") {
            query.emplace_back("begin", std::to_string(*since_ms));
        }
        if (after) {
            query.emplace_back("after", *after);
        }
        query.emplace_back("limit", std::to_string(kPageLimit));
        Record page = get(path, query, Access::kPrivate, Endpoint::kData);
        std::set<std::string> in_page;
        std::optional<std::string> last;
        bool last_is_new = false;
        for (auto& raw : page) {
            Record order = okx::parse_order(std::move(raw), context);
            last = order["id"].get<std::string>();
            if (!in_page.insert(*last).second) {
                answer::malformed(context, "order " + *last + " listed twice");
            }
            last_is_new = seen.insert(*last).second;
            if (!last_is_new) {
                continue;
            }
            if (since_ms && order["timestamp"].is_number() &&
                order["timestamp"].get<std::int64_t>() < *since_ms) {
                continue;
            }
            out.push_back(std::move(order));
        }
        // Newest first; "after" asks for the orders older than the last one seen.
        if (static_cast<int>(page.size()) < kPageLimit || !last) {
            break;
        }
        if (!last_is_new) {
            // A full page ending on an order already listed (the cursor itself, say) leaves the
            // cursor where it was, or sends it back: paging on would ask the same pages again.
            answer::malformed(context, "a full page ends on order " + *last + ", listed before");
        }
        after = last;
    }
    return out;
}

Record OkxClient::fetch_open_orders(const std::string& symbol,
                                    std::optional<std::int64_t> since_ms) {
    Record out = list_orders("/api/v5/trade/orders-pending", symbol, since_ms);
    sort_oldest_first(out);
    return out;
}

Record OkxClient::fetch_closed_orders(const std::string& symbol, std::int64_t since_ms) {
    Record out = list_orders("/api/v5/trade/orders-history", symbol, since_ms);
    if (now_ms() - since_ms > kHistoryWindowMs) {
        // Orders older than a week are only in the archive.
        std::set<std::string> ids;
        for (const auto& o : out) {
            ids.insert(o["id"].get<std::string>());
        }
        for (auto& o : list_orders("/api/v5/trade/orders-history-archive", symbol, since_ms)) {
            if (ids.insert(o["id"].get<std::string>()).second) {
                out.push_back(std::move(o));
            }
        }
    }
    sort_oldest_first(out);
    return out;
}

Record OkxClient::fetch_orders(const std::string& /*symbol*/, std::int64_t /*since_ms*/) {
    throw NotSupported(
        "okx: listing all orders since a time is not supported; list the open and the closed "
        "orders instead");
}

Record OkxClient::fetch_order(const std::string& id, const std::string& symbol,
                              const Record& params) {
    const std::string context = "okx GET /api/v5/trade/order";
    Params query = {{"instId", okx::inst_id(symbol)}, {"ordId", id}};
    if (params.is_object()) {
        for (const auto& [key, value] : params.items()) {
            query.emplace_back(key, wire_text(value));
        }
    }
    Record data = get("/api/v5/trade/order", query, Access::kPrivate, Endpoint::kOrder);
    if (data.empty()) {
        throw InvalidOrder(context + ": order " + id + " not found");
    }
    return okx::parse_order(std::move(data[0]), context);
}

Record OkxClient::cancel_order(const std::string& id, const std::string& symbol,
                               const Record& params) {
    const std::string context = "okx POST /api/v5/trade/cancel-order";
    Record body = {{"instId", okx::inst_id(symbol)}, {"ordId", id}};
    merge_body_params(body, params);
    const Record data = post("/api/v5/trade/cancel-order", body, Endpoint::kOrder);
    if (data.empty()) {
        answer::malformed(context, "no item in the answer");
    }
    // Accepted only: the order's state tells the outcome, so the record knows just the ids.
    return okx::parse_acknowledgement(data[0], symbol, context);
}

Record OkxClient::create_order(const std::string& symbol, const std::string& type,
                               const std::string& side, double amount, std::optional<double> price,
                               const Record& params) {
    const std::string context = "okx POST /api/v5/trade/order";
    check_order_request(context, type, side, amount, price);
    Record body = {{"instId", okx::inst_id(symbol)},
                   {"tdMode", trade_mode()},
                   {"side", side},
                   {"ordType", type},
                   {"sz", plain_decimal(amount)}};
    if (type == "limit") {
        body["px"] = plain_decimal(*price);
    } else if (side == "buy") {
        // Without it OKX reads a market buy's size as the quote amount to spend.
        body["tgtCcy"] = "base_ccy";
    }
    Record rest;
    const std::string client_id = placement_client_id(params, "clOrdId", rest);
    body["clOrdId"] = client_id;
    merge_body_params(body, rest);
    const auto place = [&] {
        const Record data = post("/api/v5/trade/order", body, Endpoint::kOrder);
        if (data.empty()) {
            answer::malformed(context, "no item in the answer");
        }
        Record order = okx::parse_acknowledgement(data[0], symbol, context);
        order["type"] = type;
        order["side"] = side;
        order["price"] = type == "limit" ? Record(*price) : Record(nullptr);
        order["amount"] = amount;
        return order;
    };
    const auto duplicate = [](const ClientError& e) { return e.code() == "51016"; };
    return place_once(client_id, symbol, place, duplicate);
}

std::optional<Record> OkxClient::find_order_by_client_id(const std::string& client_order_id,
                                                         const std::string& symbol) {
    const std::string context = "okx GET /api/v5/trade/order";
    Record data;
    try {
        data = get("/api/v5/trade/order",
                   {{"instId", okx::inst_id(symbol)}, {"clOrdId", client_order_id}},
                   Access::kPrivate, Endpoint::kOrder);
    } catch (const InvalidOrder& e) {
        if (e.code() == "51603") {
            return std::nullopt;
        }
        throw;
    }
    if (data.empty()) {
        return std::nullopt;
    }
    return okx::parse_order(data[0], context);
}

// 51121, a size off the lot size, and 51000 naming px or sz: "Parameter {param0} error" is what
// a price off the tick size or a size beyond the market's largest comes back as.
bool OkxClient::refused_by_market_rules(const ClientError& error) const {
    if (error.code() == "51121") {
        return true;
    }
    if (error.code() != "51000") {
        return false;
    }
    const std::string_view text = error.what();
    return text.find("Parameter px error") != std::string_view::npos ||
           text.find("Parameter sz error") != std::string_view::npos;
}

}  // namespace tarvel::client
