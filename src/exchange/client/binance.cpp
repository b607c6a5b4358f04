#include "exchange/client/binance.h"
#include "base/text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/number_format.h"
#include "exchange/client/answer.h"
#include "exchange/client/signing.h"

namespace tarvel::client {

namespace binance {

namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(ascii_lower(c)); });
    return s;
}

// Exact sums of decimal texts. Commissions and quantities are added up across many trades and
// compared with the order's filled quantity for equality, which binary doubles cannot do.
class ExactDecimal {
  public:
    // Plain decimal text ("0.00100000", "-3", "5."); any other number text that the answers
    // accept ("1e-8") goes through its shortest double text first.
    static std::optional<ExactDecimal> parse(std::string_view text) {
        if (auto plain = parse_plain(text)) {
            return plain;
        }
        const auto value = parse_decimal(text);
        return value ? parse_plain(plain_decimal(*value)) : std::nullopt;
    }

    ExactDecimal& operator+=(const ExactDecimal& other) {
        ExactDecimal b = other;
        align(b);
        if (negative_ == b.negative_) {
            digits_ = add(digits_, b.digits_);
        } else if (compare_digits(digits_, b.digits_) >= 0) {
            digits_ = subtract(digits_, b.digits_);
        } else {
            digits_ = subtract(b.digits_, digits_);
            negative_ = b.negative_;
        }
        normalize();
        return *this;
    }

    // -1, 0 or 1.
    int compare(const ExactDecimal& other) const {
        ExactDecimal a = *this;
        ExactDecimal b = other;
        a.align(b);
        if (a.negative_ != b.negative_) {
            return a.negative_ ? -1 : 1;
        }
        const int c = compare_digits(a.digits_, b.digits_);
        return a.negative_ ? -c : c;
    }

    // Without trailing zeros: "0.0000104", "12", "0".
    std::string text() const {
        std::string out = digits_;
        if (scale_ > 0) {
            if (out.size() <= static_cast<std::size_t>(scale_)) {
                out.insert(0, static_cast<std::size_t>(scale_) - out.size() + 1, '0');
            }
            out.insert(out.size() - static_cast<std::size_t>(scale_), 1, '.');
        }
        return negative_ ? "-" + out : out;
    }

  private:
    static std::optional<ExactDecimal> parse_plain(std::string_view text) {
        ExactDecimal d;
        if (!text.empty() && text[0] == '-') {
            d.negative_ = true;
            text.remove_prefix(1);
        }
        std::string digits;
        int scale = 0;
        bool point = false;
        for (const char c : text) {
            if (c == '.' && !point) {
                point = true;
            } else if (c >= '0' && c <= '9') {
                digits.push_back(c);
                scale += point ? 1 : 0;
            } else {
                return std::nullopt;
            }
        }
        if (digits.empty()) {
            return std::nullopt;
        }
        d.digits_ = std::move(digits);
        d.scale_ = scale;
        d.normalize();
        return d;
    }

    void align(ExactDecimal& other) {
        const int scale = std::max(scale_, other.scale_);
        digits_.append(static_cast<std::size_t>(scale - scale_), '0');
        other.digits_.append(static_cast<std::size_t>(scale - other.scale_), '0');
        scale_ = other.scale_ = scale;
    }

    void normalize() {
        while (scale_ > 0 && digits_.size() > 1 && digits_.back() == '0') {
            digits_.pop_back();
            --scale_;
        }
        if (scale_ > 0 && digits_ == "0") {
            scale_ = 0;
        }
        const auto first = digits_.find_first_not_of('0');
        if (first == std::string::npos) {
            digits_ = "0";
            scale_ = 0;
        } else {
            // Keep the digits behind the point even when they start with zeros.
            const std::size_t whole = digits_.size() - static_cast<std::size_t>(scale_);
            digits_.erase(0, std::min(first, whole));
            if (digits_.empty()) {
                digits_ = "0";
            }
        }
        if (digits_ == "0" && scale_ == 0) {
            negative_ = false;
        }
    }

    // Digit strings of the same scale; compare as whole numbers.
    static int compare_digits(const std::string& a, const std::string& b) {
        const auto strip = [](const std::string& s) {
            const auto first = s.find_first_not_of('0');
            return first == std::string::npos ? std::string_view()
                                              : std::string_view(s).substr(first);
        };
        const std::string_view x = strip(a);
        const std::string_view y = strip(b);
        if (x.size() != y.size()) {
            return x.size() < y.size() ? -1 : 1;
        }
        const int c = x.compare(y);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }

    static std::string add(const std::string& a, const std::string& b) {
        std::string out;
        int carry = 0;
        for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry != 0; ++i) {
            const int x = i < a.size() ? a[a.size() - 1 - i] - '0' : 0;
            const int y = i < b.size() ? b[b.size() - 1 - i] - '0' : 0;
            const int sum = x + y + carry;
            out.push_back(static_cast<char>('0' + sum % 10));
            carry = sum / 10;
        }
        std::reverse(out.begin(), out.end());
        return out;
    }

    // a - b with a >= b.
    static std::string subtract(const std::string& a, const std::string& b) {
        std::string out;
        int borrow = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            int x = a[a.size() - 1 - i] - '0' - borrow;
            const int y = i < b.size() ? b[b.size() - 1 - i] - '0' : 0;
            borrow = x < y ? 1 : 0;
            x += borrow * 10;
            out.push_back(static_cast<char>('0' + x - y));
        }
        std::reverse(out.begin(), out.end());
        return out;
    }

    bool negative_ = false;
    std::string digits_ = "0";  // the value times 10^scale_
    int scale_ = 0;
};

ExactDecimal exact(const std::string& text, const char* field, const std::string& context) {
    const auto d = ExactDecimal::parse(text);
    if (!d) {
        answer::malformed(context, std::string("field \"") + field + "\" is not a number: \"" +
                                       answer::excerpt(text) + "\"");
    }
    return *d;
}

// The filled quantity as the cache compares it: "0.00100000" and "0.001" are one quantity.
std::string normalized(const std::string& executed) {
    const auto d = ExactDecimal::parse(executed);
    return d ? d->text() : executed;
}

// A filter value where 0 means "no rule": none.
std::optional<double> limit_value(const Record& filter, const char* key,
                                  const std::string& context) {
    const auto v = answer::number(filter, key, context, false);
    if (!v || *v == 0.0) {
        return std::nullopt;
    }
    return v;
}

std::optional<double> step_from_digits(const Record& raw, const char* key,
                                       const std::string& context) {
    const auto digits = answer::integer(raw, key, context, false);
    if (!digits || *digits < 0 || *digits > 30) {
        return std::nullopt;
    }
    return parse_decimal("1e-" + std::to_string(*digits));
}

// Binance error codes by kind; -2010 and -1003 also by their message.
Kind kind_for_code(long code, const std::string& msg, bool order_endpoint) {
    const std::string m = lower(msg);
    switch (code) {
        case -1000:
        case -1001:
        case -1006:
        case -1007:
            return Kind::kNetwork;
        case -1002:
        case -1022:
        case -2014:
        case -2015:
            return Kind::kAuthentication;
        case -1003:
            return m.find("banned") != std::string::npos ? Kind::kDDoSProtection : Kind::kRateLimit;
        case -1008:
            return Kind::kDDoSProtection;
        case -1015:
            return Kind::kRateLimit;
        case -1016:
        case -1020:
            return Kind::kNotSupported;
        case -1013:
        case -1014:
        case -1111:
        case -1112:
        case -1114:
        case -1115:
        case -1116:
        case -1117:
        case -1118:
        case -1119:
        case -1145:
        case -2011:
        case -2013:
        case -2026:
        case -2039:
            return Kind::kInvalidOrder;
        case -1100:
        case -1101:
        case -1102:
        case -1103:
        case -1104:
        case -1105:
        case -1106:
        case -1121:
        case -1128:
        case -1130:
            return order_endpoint ? Kind::kInvalidOrder : Kind::kExchange;
        case -2010:
            if (m == "account has insufficient balance for requested action.") {
                return Kind::kInsufficientFunds;
            }
            if (m == "this action is disabled on this account." ||
                m == "this account may not place or cancel orders.") {
                return Kind::kAuthentication;
            }
            if (m == "rest api trading is not enabled.") {
                return Kind::kNotSupported;
            }
            return Kind::kInvalidOrder;
        default:
            // -1021 (clock skew) lands here on purpose: it is not an authentication fault.
            return Kind::kExchange;
    }
}

}  // namespace

std::string unified_status(const std::string& status) {
    if (status == "NEW" || status == "PENDING_NEW" || status == "PARTIALLY_FILLED") {
        return "open";
    }
    if (status == "FILLED") {
        return "closed";
    }
    if (status == "CANCELED" || status == "PENDING_CANCEL" || status == "REJECTED" ||
        status == "EXPIRED" || status == "EXPIRED_IN_MATCH") {
        return "canceled";
    }
    return lower(status);
}

void check_answer(const HttpResponse& response, const Record* json, bool order_endpoint,
                  const std::string& context) {
    const int status = response.status;
    std::optional<long> code;
    std::string msg;
    if (json != nullptr && json->is_object() && json->contains("code") &&
        (*json)["code"].is_number_integer()) {
        code = (*json)["code"].get<long>();
        if ((*json).contains("msg") && (*json)["msg"].is_string()) {
            msg = (*json)["msg"].get<std::string>();
        }
    }
    const bool ok_status = status >= 200 && status < 300;
    if (ok_status && (!code || *code == 0 || *code > 0)) {
        return;
    }
    const std::string code_text = code ? std::to_string(*code) : std::string();
    std::string detail = "HTTP " + std::to_string(status);
    if (code) {
        detail += ", code " + code_text;
    }
    const std::string retry_after = response.header("retry-after");
    if (!retry_after.empty()) {
        detail += ", retry after " + answer::excerpt(retry_after) + " s";
    }
    const std::string text = !msg.empty() ? msg
                             : json == nullptr && !response.body.empty()
                                 ? "\"" + answer::excerpt(response.body) + "\""
                                 : std::string("no error text");
    const std::string message = context + ": " + text + " (" + detail + ")";
    if (status == 418 || status == 403) {
        raise_error(Kind::kDDoSProtection, message, code_text, status);
    }
    if (status == 429) {
        raise_error(Kind::kRateLimit, message, code_text, status);
    }
    if (code) {
        const Kind kind = kind_for_code(*code, msg, order_endpoint);
        if (kind != Kind::kExchange || status < 500) {
            raise_error(kind, message, code_text, status);
        }
    }
    if (status >= 500) {
        raise_error(Kind::kNetwork, message, code_text, status);
    }
    raise_error(Kind::kExchange, message, code_text, status);
}

std::int64_t request_weight(const std::string& method, const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& params) {
    const auto has = [&](const char* name) {
        return std::any_of(params.begin(), params.end(),
                           [&](const auto& p) { return p.first == name && !p.second.empty(); });
    };
    if (path == "/api/v3/exchangeInfo" || path == "/api/v3/account" ||
        path == "/api/v3/allOrders") {
        return 20;
    }
    if (path == "/api/v3/ticker/price") {
        return has("symbol") ? 2 : 4;
    }
    if (path == "/api/v3/openOrders") {
        return has("symbol") ? 6 : 80;
    }
    if (path == "/api/v3/myTrades") {
        return has("orderId") ? 5 : 20;
    }
    if (path == "/api/v3/order") {
        return method == "GET" ? 4 : 1;
    }
    if (path == "/api/v3/time" || path == "/api/v3/ping") {
        return 1;
    }
    if (path == "/api/v3/klines") {
        return 2;
    }
    // An endpoint this table does not know yet counts as one of the heavy reads.
    return 20;
}

std::optional<RateLimit> weight_limit(const Record& exchange_info) {
    if (!exchange_info.is_object() || !exchange_info.contains("rateLimits") ||
        !exchange_info["rateLimits"].is_array()) {
        return std::nullopt;
    }
    for (const auto& entry : exchange_info["rateLimits"]) {
        if (!entry.is_object() || entry.value("rateLimitType", Record()) != "REQUEST_WEIGHT") {
            continue;
        }
        const Record interval = entry.value("interval", Record());
        const Record num = entry.value("intervalNum", Record());
        const Record limit = entry.value("limit", Record());
        if (!interval.is_string() || !num.is_number_integer() || !limit.is_number_integer() ||
            num.get<std::int64_t>() <= 0 || limit.get<std::int64_t>() <= 0) {
            continue;
        }
        const std::string unit = interval.get<std::string>();
        const std::int64_t unit_ms = unit == "SECOND"   ? 1000
                                     : unit == "MINUTE" ? 60'000
                                     : unit == "HOUR"   ? 3'600'000
                                     : unit == "DAY"    ? 86'400'000
                                                        : 0;
        // The per-minute limit is the one every request meets first; the header reads it.
        if (unit_ms == 60'000 && num.get<std::int64_t>() == 1) {
            return RateLimit{limit.get<std::int64_t>(), unit_ms};
        }
    }
    return std::nullopt;
}

void observe_limits(const HttpResponse& response, RequestBudget& budget) {
    const std::string used = response.header("x-mbx-used-weight-1m");
    if (!used.empty() && used.size() <= 9 && std::all_of(used.begin(), used.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        budget.observe_used(std::stol(used));
    }
    if (response.status == 429) {
        budget.block_for(response.retry_after_seconds(60.0));
    } else if (response.status == 418) {
        budget.block_for(response.retry_after_seconds(120.0), true);
    }
}

Record parse_markets(const Record& exchange_info, std::optional<double> taker,
                     const std::string& context) {
    Record markets = Record::object();
    for (const auto& raw : answer::array_field(exchange_info, "symbols", context)) {
        const std::string id = answer::text(raw, "symbol", context);
        const std::string base = answer::text(raw, "baseAsset", context);
        const std::string quote = answer::text(raw, "quoteAsset", context);
        const std::string status = answer::text(raw, "status", context);
        std::optional<double> step;
        std::optional<double> tick;
        Record amount = {{"min", nullptr}, {"max", nullptr}};
        Record price = {{"min", nullptr}, {"max", nullptr}};
        Record cost = {{"min", nullptr}, {"max", nullptr}};
        std::optional<double> min_notional;
        std::optional<double> old_min_notional;
        std::optional<double> max_notional;
        if (raw.contains("filters")) {
            for (const auto& filter : answer::array_field(raw, "filters", context)) {
                const auto type = answer::optional_text(filter, "filterType", context);
                if (!type) {
                    continue;
                }
                if (*type == "PRICE_FILTER") {
                    price["min"] = number_or_null(limit_value(filter, "minPrice", context));
                    price["max"] = number_or_null(limit_value(filter, "maxPrice", context));
                    tick = limit_value(filter, "tickSize", context);
                } else if (*type == "LOT_SIZE") {
                    amount["min"] = number_or_null(limit_value(filter, "minQty", context));
                    amount["max"] = number_or_null(limit_value(filter, "maxQty", context));
                    step = limit_value(filter, "stepSize", context);
                } else if (*type == "NOTIONAL") {
                    min_notional = limit_value(filter, "minNotional", context);
                    max_notional = limit_value(filter, "maxNotional", context);
                } else if (*type == "MIN_NOTIONAL") {
                    old_min_notional = limit_value(filter, "minNotional", context);
                }
            }
        }
        cost["min"] = number_or_null(min_notional ? min_notional : old_min_notional);
        cost["max"] = number_or_null(max_notional);
        if (!step) {
            step = step_from_digits(raw, "baseAssetPrecision", context);
        }
        if (!tick) {
            tick = raw.contains("quoteAssetPrecision")
                       ? step_from_digits(raw, "quoteAssetPrecision", context)
                       : step_from_digits(raw, "quotePrecision", context);
        }
        const std::string symbol = base + "/" + quote;
        markets[symbol] = Record{
            {"id", id},
            {"symbol", symbol},
            {"base", base},
            {"quote", quote},
            {"active", status == "TRADING"},
            {"precision", {{"amount", number_or_null(step)}, {"price", number_or_null(tick)}}},
            {"limits", {{"amount", amount}, {"price", price}, {"cost", cost}}},
            {"taker", number_or_null(taker)},
            {"info", raw},
        };
    }
    return markets;
}

std::optional<double> parse_taker(const Record& account, const std::string& context) {
    if (!account.is_object() || !account.contains("commissionRates")) {
        return std::nullopt;
    }
    return answer::number(answer::object_field(account, "commissionRates", context), "taker",
                          context, false);
}

Record parse_balance(const Record& account, const std::string& context) {
    return parse_balance(Record(account), context);
}

Record parse_balance(Record&& account, const std::string& context) {
    // The answer goes into the record as info first and is read from there.
    BalanceBuilder balance(std::move(account));
    const Record& entries = answer::array_field(balance.info(), "balances", context);
    balance.reserve(entries.size());
    for (const auto& entry : entries) {
        const std::string asset = answer::text(entry, "asset", context);
        const std::string f = *answer::decimal_text(entry, "free", context, true);
        const std::string l = *answer::decimal_text(entry, "locked", context, true);
        balance.add(asset, *parse_decimal(f), *parse_decimal(l), add_decimals(f, l).value_or(0.0));
    }
    return std::move(balance).finish();
}

Record parse_ticker(const Record& raw, const std::string& symbol, const std::string& context) {
    return parse_ticker(Record(raw), symbol, context);
}

Record parse_ticker(Record&& raw, const std::string& symbol, const std::string& context) {
    Record out(Record::value_t::object);
    auto& fields = out.get_ref<Record::object_t&>();
    fields.reserve(4);
    fields.emplace_back("symbol", symbol);
    fields.emplace_back("timestamp", nullptr);
    fields.emplace_back("last", number_or_null(answer::number(raw, "price", context, false)));
    fields.emplace_back("info", std::move(raw));
    return out;
}

namespace {

// The order record's fields from its answer, info left for the caller to add: it is the raw
// answer itself, copied or moved.
Record order_fields(const Record& raw, const std::string& symbol, bool full,
                    const std::string& context) {
    std::string id = answer::id_text(raw, "orderId", context);
    auto client_id = answer::optional_text(raw, "origClientOrderId", context);
    if (!client_id) {
        client_id = answer::optional_text(raw, "clientOrderId", context);
    }
    auto timestamp = answer::integer(raw, "time", context, false);
    if (!timestamp) {
        timestamp = answer::integer(raw, "transactTime", context, false);
    }
    const auto status = full ? std::optional(answer::text(raw, "status", context))
                             : answer::optional_text(raw, "status", context);
    const auto type = full ? std::optional(answer::text(raw, "type", context))
                           : answer::optional_text(raw, "type", context);
    const auto side = full ? std::optional(answer::text(raw, "side", context))
                           : answer::optional_text(raw, "side", context);
    const auto price_text = answer::decimal_text(raw, "price", context, full);
    const auto amount_text = answer::decimal_text(raw, "origQty", context, full);
    const auto filled_text = answer::decimal_text(raw, "executedQty", context, full);
    const auto cost_text = answer::decimal_text(raw, "cummulativeQuoteQty", context, full);

    std::optional<double> price = price_text ? parse_decimal(*price_text) : std::nullopt;
    const std::optional<double> amount = amount_text ? parse_decimal(*amount_text) : std::nullopt;
    const std::optional<double> filled = filled_text ? parse_decimal(*filled_text) : std::nullopt;
    std::optional<double> cost = cost_text ? parse_decimal(*cost_text) : std::nullopt;
    if (cost && *cost < 0.0) {
        // Some old orders carry a negative sum: unknown, counted as nothing filled.
        cost = 0.0;
    }
    std::optional<double> average;
    if (filled && cost && *filled > 0.0 && *cost > 0.0) {
        average = *cost / *filled;
    }
    if (price && *price == 0.0 && average) {
        price = average;  // a market order has no limit price
    }
    std::optional<double> remaining;
    if (amount_text && filled_text) {
        remaining = subtract_decimals(*amount_text, *filled_text);
    }
    Record fee = nullptr;
    Record fees = nullptr;
    if (filled_text && filled && *filled == 0.0) {
        fees = Record::array();
    } else if (filled_text && raw.contains("fills")) {
        std::optional<FeeSums> sums;
        try {
            sums = sum_fees(answer::array_field(raw, "fills", context), *filled_text, context);
        } catch (const ExchangeError&) {
            // Fills that cannot be read must not turn a placement that went through into a
            // failure; the order's trades give the fee instead.
        }
        if (sums) {
            Record fields = {{"fee", nullptr}, {"fees", nullptr}};
            set_fees(fields, *sums, payout_asset(symbol, side ? Record(*side) : Record(nullptr)));
            fee = std::move(fields["fee"]);
            fees = std::move(fields["fees"]);
        }
    }
    // Built field by field in the record's order: an initializer list would copy every value
    // once more on its way in.
    Record out(Record::value_t::object);
    auto& fields = out.get_ref<Record::object_t&>();
    fields.reserve(16);
    fields.emplace_back("id", std::move(id));
    fields.emplace_back("clientOrderId",
                        client_id ? Record(std::move(*client_id)) : Record(nullptr));
    fields.emplace_back("timestamp", timestamp ? Record(*timestamp) : Record(nullptr));
    fields.emplace_back("symbol", symbol);
    fields.emplace_back("type", type ? Record(lower(*type)) : Record(nullptr));
    fields.emplace_back("side", side ? Record(lower(*side)) : Record(nullptr));
    fields.emplace_back("price", number_or_null(price));
    fields.emplace_back("average", number_or_null(average));
    fields.emplace_back("amount", number_or_null(amount));
    fields.emplace_back("filled", number_or_null(filled));
    fields.emplace_back("remaining", number_or_null(remaining));
    fields.emplace_back("cost", number_or_null(cost));
    fields.emplace_back("status", status ? Record(unified_status(*status)) : Record(nullptr));
    fields.emplace_back("fee", std::move(fee));
    fields.emplace_back("fees", std::move(fees));
    return out;
}

}  // namespace

Record parse_order(const Record& raw, const std::string& symbol, bool full,
                   const std::string& context) {
    Record out = order_fields(raw, symbol, full, context);
    out.get_ref<Record::object_t&>().emplace_back("info", raw);
    return out;
}

Record parse_order(Record&& raw, const std::string& symbol, bool full, const std::string& context) {
    Record out = order_fields(raw, symbol, full, context);
    out.get_ref<Record::object_t&>().emplace_back("info", std::move(raw));
    return out;
}

std::optional<FeeSums> sum_fees(const Record& trades, const std::string& executed,
                                const std::string& context) {
    const auto target = ExactDecimal::parse(executed);
    if (!target) {
        answer::malformed(context,
                          "filled quantity \"" + answer::excerpt(executed) + "\" is not a number");
    }
    if (!trades.is_array()) {
        answer::malformed(context, "expected a list of trades");
    }
    ExactDecimal filled;
    std::vector<std::pair<std::string, ExactDecimal>> sums;
    for (const auto& trade : trades) {
        if (filled.compare(*target) == 0) {
            break;
        }
        const std::string qty = *answer::decimal_text(trade, "qty", context, true);
        const std::string commission = *answer::decimal_text(trade, "commission", context, true);
        const std::string asset = answer::text(trade, "commissionAsset", context);
        filled += exact(qty, "qty", context);
        auto it =
            std::find_if(sums.begin(), sums.end(), [&](const auto& s) { return s.first == asset; });
        if (it == sums.end()) {
            sums.emplace_back(asset, ExactDecimal());
            it = sums.end() - 1;
        }
        it->second += exact(commission, "commission", context);
    }
    if (filled.compare(*target) != 0) {
        return std::nullopt;
    }
    FeeSums out;
    for (const auto& [asset, sum] : sums) {
        out.emplace_back(asset, sum.text());
    }
    return out;
}

std::string payout_asset(const std::string& symbol, const Record& side) {
    // Our own pair symbol: base + "/" + quote, as parse_markets builds it.
    const auto slash = symbol.find('/');
    if (slash == std::string::npos || !side.is_string()) {
        return {};
    }
    const std::string s = lower(side.get<std::string>());
    return s == "buy" ? symbol.substr(0, slash) : s == "sell" ? symbol.substr(slash + 1) : "";
}

void set_fees(Record& order, const FeeSums& sums, const std::string& payout) {
    Record fees = Record::array();
    Record fee = nullptr;
    for (const auto& [asset, sum] : sums) {
        Record entry = {{"cost", parse_decimal(sum).value_or(0.0)}, {"currency", asset}};
        if (fee.is_null() || (asset == payout && fee["currency"] != payout)) {
            fee = entry;
        }
        fees.push_back(std::move(entry));
    }
    order["fee"] = std::move(fee);
    order["fees"] = std::move(fees);
}

FeeCache::FeeCache(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::optional<FeeSums> FeeCache::find(const std::string& key, const std::string& executed) {
    std::lock_guard lock(mutex_);
    const auto it = index_.find(key);
    if (it == index_.end() || it->second->executed != normalized(executed)) {
        return std::nullopt;
    }
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->sums;
}

void FeeCache::store(const std::string& key, const std::string& executed, FeeSums sums) {
    std::lock_guard lock(mutex_);
    const auto it = index_.find(key);
    if (it != index_.end()) {
        it->second->executed = normalized(executed);
        it->second->sums = std::move(sums);
        entries_.splice(entries_.begin(), entries_, it->second);
        return;
    }
    entries_.push_front(Entry{key, normalized(executed), std::move(sums)});
    index_[key] = entries_.begin();
    while (entries_.size() > capacity_) {
        index_.erase(entries_.back().key);
        entries_.pop_back();
    }
}

std::size_t FeeCache::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace binance

namespace {

const Record kNull = nullptr;

std::string upper_text(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(ascii_upper(c)); });
    return s;
}

void add_params(std::vector<std::pair<std::string, std::string>>& out, const Record& params) {
    if (!params.is_object()) {
        return;
    }
    for (const auto& item : params.items()) {
        const std::string& key = item.key();
        const auto& value = item.value();
        const auto it =
            std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == key; });
        if (it != out.end()) {
            it->second = wire_text(value);
        } else {
            out.emplace_back(key, wire_text(value));
        }
    }
}

}  // namespace

BinanceClient::BinanceClient(Credentials credentials, const ClientOptions& options)
    : Client("binance", "Binance", std::move(credentials), options, kProductionUrl),
      weight_budget_(RequestBudget::of("binance " + base_url(), RateLimit{6000, 60'000},
                                       /*limit_known=*/false)),
      api_key_header_("X-MBX-APIKEY: " + this->credentials().api_key) {}

HttpResponse BinanceClient::send(const std::string& method, const std::string& path,
                                 const Params& params, Access access) {
    HttpRequest request;
    request.method = method;
    request.label = "binance " + method + " " + path;
    // The budget may hold the request for a while: the signed timestamp is taken after it.
    const auto ticket =
        weight_budget_->acquire(binance::request_weight(method, path, params), request.label);
    const BudgetAnswer done(*weight_budget_, ticket);
    // The URL is written into one string of the room it needs: base, path, '?', the query, and
    // the signature's 64 hex digits behind the signed part.
    std::string& url = request.url;
    const std::string query = signing::query_string(params);
    url.reserve(base_url().size() + path.size() + query.size() + 160);
    url += base_url();
    url += path;
    const std::size_t query_at = url.size() + 1;
    if (!query.empty() || access == Access::kSigned) {
        url += '?';
        url += query;
    }
    if (access == Access::kSigned) {
        if (!query.empty()) {
            url += '&';
        }
        url += "recvWindow=";
        url += std::to_string(client_options().recv_window_ms);
        url += "&timestamp=";
        url += std::to_string(now_ms());
        const std::string signature = signer().hex(std::string_view(url).substr(query_at));
        url += "&signature=";
        url += signature;
        request.headers.push_back(api_key_header_);
    }
    HttpResponse response = transport().perform(request);
    binance::observe_limits(response, *weight_budget_);
    return response;
}

void BinanceClient::sync_time() {
    const std::int64_t before = clock::utc_ms();
    const Record answer = call("GET", "/api/v3/time", {}, Access::kPublic, Endpoint::kData);
    const std::int64_t after = clock::utc_ms();
    const auto server =
        answer::integer(answer, "serverTime", "binance GET /api/v3/time", true).value_or(0);
    set_time_offset(server - (before + after) / 2);
}

Record BinanceClient::call(const std::string& method, const std::string& path, Params params,
                           Access access, Endpoint endpoint) {
    const std::string context = "binance " + method + " " + path;
    if (access == Access::kSigned && !has_credentials(false)) {
        throw AuthenticationError(context + ": requires the apiKey and secret credentials");
    }
    for (int attempt = 0;; ++attempt) {
        const HttpResponse response = send(method, path, params, access);
        auto parsed = answer::try_parse_json(response.body);
        const bool is_json = parsed.has_value();
        const Record& json = is_json ? *parsed : kNull;
        if (is_json && access == Access::kSigned && attempt == 0 && json.is_object() &&
            json.contains("code") && json["code"] == -1021) {
            // Our clock is off: learn the server's time once and try this request again.
            sync_time();
            continue;
        }
        binance::check_answer(response, is_json ? &json : nullptr, endpoint == Endpoint::kOrder,
                              context);
        if (!is_json) {
            return answer::parse_json(response.body, context);  // raises the clear error
        }
        return std::move(*parsed);
    }
}

std::string BinanceClient::market_id(const std::string& symbol) {
    const auto all = ensure_markets();
    const auto it = all->find(symbol);
    if (it == all->end() || !(*it)["id"].is_string()) {
        throw ExchangeError("binance does not have market symbol " + symbol);
    }
    return (*it)["id"].get<std::string>();
}

void BinanceClient::complete_fees(Record& order, const std::string& market_id) {
    const Record& raw = order["info"];
    const auto executed = answer::decimal_text(raw, "executedQty", "binance order", false);
    if (!executed || !order["filled"].is_number() || order["filled"].get<double>() <= 0.0 ||
        !order["id"].is_string()) {
        return;  // nothing filled, or not known (an ACK answer)
    }
    const std::string key = market_id + ":" + order["id"].get<std::string>();
    const std::string payout =
        binance::payout_asset(order["symbol"].get<std::string>(), order["side"]);
    if (!order["fees"].is_null()) {
        // A FULL placement answer listed its fills: later reads of the order need no trades.
        if (!raw.contains("fills")) {
            return;
        }
        if (auto sums = binance::sum_fees(raw.at("fills"), *executed, "binance order")) {
            fee_cache_.store(key, *executed, std::move(*sums));
        }
        return;
    }
    if (auto cached = fee_cache_.find(key, *executed)) {
        binance::set_fees(order, *cached, payout);
        return;
    }
    binance::FeeSums sums = read_fees(market_id, order["id"].get<std::string>(), *executed);
    binance::set_fees(order, sums, payout);
    fee_cache_.store(key, *executed, std::move(sums));
}

binance::FeeSums BinanceClient::read_fees(const std::string& market_id, const std::string& order_id,
                                          const std::string& executed) {
    const std::string context = "binance GET /api/v3/myTrades";
    const std::string limit = std::to_string(kPageLimit);
    const auto page_of = [&](Params params) {
        Record page =
            call("GET", "/api/v3/myTrades", std::move(params), Access::kSigned, Endpoint::kData);
        if (!page.is_array()) {
            answer::malformed(context, "expected a list of trades");
        }
        return page;
    };
    Record trades = page_of({{"symbol", market_id}, {"orderId", order_id}, {"limit", limit}});
    if (static_cast<int>(trades.size()) >= kPageLimit) {
        // Without fromId Binance answers the newest trades, so an order with more than a page
        // of them is read again from its first trade on, a page at a time.
        trades = Record::array();
        std::int64_t from = 0;
        for (;;) {
            const Record page = page_of({{"symbol", market_id},
                                         {"orderId", order_id},
                                         {"fromId", std::to_string(from)},
                                         {"limit", limit}});
            std::optional<std::int64_t> last;
            for (const auto& trade : page) {
                const std::int64_t id = *answer::integer(trade, "id", context, true);
                if (id < from) {
                    continue;
                }
                last = std::max(last.value_or(id), id);
                trades.push_back(trade);
            }
            if (static_cast<int>(page.size()) < kPageLimit || !last) {
                break;
            }
            from = *last + 1;
        }
    }
    // This order's trades in the order they were made, which is the order of their ids.
    std::vector<std::pair<std::int64_t, const Record*>> by_id;
    for (const auto& trade : trades) {
        if (answer::id_text(trade, "orderId", context) == order_id) {
            by_id.emplace_back(*answer::integer(trade, "id", context, true), &trade);
        }
    }
    std::stable_sort(by_id.begin(), by_id.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Record mine = Record::array();
    for (const auto& [id, trade] : by_id) {
        mine.push_back(*trade);
    }
    auto sums = binance::sum_fees(mine, executed, context);
    if (!sums) {
        // Binance's trade list lags the order now and then; the caller tries again later.
        throw ExchangeError(context + ": the trades of order " + order_id +
                            " do not add up to its filled quantity " + answer::excerpt(executed) +
                            " yet");
    }
    return std::move(*sums);
}

Record BinanceClient::load_markets() {
    const Record info = call("GET", "/api/v3/exchangeInfo", {}, Access::kPublic, Endpoint::kData);
    // The exchange's own limit counts from the next request on.
    if (const auto limit = binance::weight_limit(info)) {
        weight_budget_->set_limit(*limit);
    }
    std::optional<double> taker;
    if (has_credentials(false)) {
        const Record account = call("GET", "/api/v3/account", {{"omitZeroBalances", "true"}},
                                    Access::kSigned, Endpoint::kData);
        taker = binance::parse_taker(account, "binance GET /api/v3/account");
    }
    Record markets = binance::parse_markets(info, taker, "binance GET /api/v3/exchangeInfo");
    store_markets(markets);
    return markets;
}

Record BinanceClient::fetch_tickers(const std::vector<std::string>& symbols) {
    const auto all = ensure_markets();
    // id -> the pair and its place among the pairs asked for.
    std::unordered_map<std::string, std::pair<std::string, std::size_t>> by_id;
    by_id.reserve(symbols.size());
    std::string list;
    list.reserve(symbols.size() * 12);
    for (const auto& symbol : symbols) {
        const auto it = all->find(symbol);
        if (it == all->end() || !(*it)["id"].is_string()) {
            continue;  // one foreign pair must not make Binance refuse the whole batch
        }
        const std::string& id = (*it)["id"].get_ref<const std::string&>();
        if (!by_id.try_emplace(id, symbol, by_id.size()).second) {
            continue;
        }
        if (!list.empty()) {
            list += ',';
        }
        list += json_text(id);
    }
    Record out = Record::object();
    if (by_id.empty()) {
        return out;
    }
    const std::string context = "binance GET /api/v3/ticker/price";
    Record answer = call("GET", "/api/v3/ticker/price", {{"symbols", "[" + list + "]"}},
                         Access::kPublic, Endpoint::kData);
    if (answer.is_object()) {
        answer = Record::array({answer});
    }
    if (!answer.is_array()) {
        answer::malformed(context, "expected a list of tickers");
    }
    // Each pair once (by_id maps every id to one pair), so the records are appended without the
    // look-up that the map's [] makes through every key before it.
    auto& fields = out.get_ref<Record::object_t&>();
    fields.reserve(answer.size());
    std::vector<bool> seen(by_id.size(), false);
    for (auto& raw : answer) {
        const std::string id = answer::text(raw, "symbol", context);
        const auto it = by_id.find(id);
        if (it == by_id.end() || seen[it->second.second]) {
            continue;
        }
        seen[it->second.second] = true;
        fields.emplace_back(it->second.first,
                            binance::parse_ticker(std::move(raw), it->second.first, context));
    }
    return out;
}

Record BinanceClient::fetch_balance() {
    // A real account lists every asset Binance has, nearly all at zero.
    Record account = call("GET", "/api/v3/account", {{"omitZeroBalances", "true"}}, Access::kSigned,
                          Endpoint::kData);
    return binance::parse_balance(std::move(account), "binance GET /api/v3/account");
}

Record BinanceClient::fetch_open_orders(const std::string& symbol,
                                        std::optional<std::int64_t> since_ms) {
    const std::string context = "binance GET /api/v3/openOrders";
    const std::string id = market_id(symbol);
    Record answer =
        call("GET", "/api/v3/openOrders", {{"symbol", id}}, Access::kSigned, Endpoint::kData);
    if (!answer.is_array()) {
        answer::malformed(context, "expected a list of orders");
    }
    Record out = Record::array();
    out.get_ref<Record::array_t&>().reserve(answer.size());
    for (auto& raw : answer) {
        Record order = binance::parse_order(std::move(raw), symbol, true, context);
        if (since_ms && order["timestamp"].is_number() &&
            order["timestamp"].get<std::int64_t>() < *since_ms) {
            continue;
        }
        complete_fees(order, id);
        out.push_back(std::move(order));
    }
    sort_oldest_first(out);
    return out;
}

Record BinanceClient::fetch_orders(const std::string& symbol, std::int64_t since_ms) {
    const std::string context = "binance GET /api/v3/allOrders";
    const std::string id = market_id(symbol);
    // A time query answers 24 hours at most (a lone startTime may be held to the same day), so
    // only the round's first day, or the two that reach the present, are read by time. Every
    // later order comes by orderId = last + 1, which answers the orders from that id on of any
    // age, until a page comes back short. Binance numbers a pair's orders in the order they were
    // placed, which every step below relies on.
    constexpr std::int64_t kDayMs = 86'400'000;
    // Our clock may trail Binance's by up to the widest receive window it accepts; a window only
    // counts as reaching the present with that margin, so an order of the last moments is not lost.
    constexpr std::int64_t kClockMarginMs = 60'000;
    const std::int64_t now = now_ms() + kClockMarginMs;
    Record out = Record::array();
    std::optional<std::int64_t> last_id;
    const auto order_id = [&](const Record& raw) {
        return *answer::integer(raw, "orderId", context, true);
    };
    const auto order_time = [&](const Record& raw) {
        return *answer::integer(raw, "time", context, true);
    };
    // A page lists its orders by rising id, from the orderId asked for on. One that repeats an
    // order or goes back is malformed: paging on from its last id would ask for the same orders
    // again, and a full page of one order repeated would be asked for without end.
    const auto list = [&](Params extra, std::optional<std::int64_t> from) {
        Params params = {{"symbol", id}};
        params.insert(params.end(), extra.begin(), extra.end());
        params.emplace_back("limit", std::to_string(kPageLimit));
        Record page = call("GET", "/api/v3/allOrders", params, Access::kSigned, Endpoint::kData);
        if (!page.is_array()) {
            answer::malformed(context, "expected a list of orders");
        }
        std::optional<std::int64_t> previous;
        for (const auto& raw : page) {
            const std::int64_t next = order_id(raw);
            if (from && next < *from) {
                answer::malformed(context, "order " + std::to_string(next) +
                                               " lies before the orderId " + std::to_string(*from) +
                                               " asked for");
            }
            if (previous && next <= *previous) {
                answer::malformed(context, next == *previous
                                               ? "order " + std::to_string(next) + " listed twice"
                                               : "orders not in the order of their ids");
            }
            previous = next;
        }
        return page;
    };
    const auto window = [&](std::int64_t start) {
        return list(
            {{"startTime", std::to_string(start)}, {"endTime", std::to_string(start + kDayMs - 1)}},
            std::nullopt);
    };
    // Keeps the page's orders not seen before; true when the page was full and brought a new id,
    // so that more may follow.
    const auto take = [&](Record& page) {
        const auto before = last_id;
        for (auto& raw : page) {
            // The page's raw answer becomes the record's info without a copy.
            Record order = binance::parse_order(std::move(raw), symbol, true, context);
            const auto listed_id = answer::integer(order["info"], "orderId", context, true);
            if (last_id && *listed_id <= *last_id) {
                continue;  // already seen
            }
            last_id = *listed_id;
            if (order["timestamp"].is_number() &&
                order["timestamp"].get<std::int64_t>() < since_ms) {
                continue;
            }
            complete_fees(order, id);
            out.push_back(std::move(order));
        }
        return static_cast<int>(page.size()) >= kPageLimit && last_id != before;
    };
    // Moved out: the list is the answer, and a lambda's return of a captured list copies it.
    const auto finish = [&] {
        sort_oldest_first(out);
        return std::move(out);
    };
    // The orders after the last one taken; each page must bring ids above it, so this ends with
    // the history.
    const auto page_on = [&] {
        while (last_id) {
            const std::int64_t from = *last_id + 1;
            Record page = list({{"orderId", std::to_string(from)}}, from);
            if (!take(page)) {
                break;
            }
        }
        return finish();
    };

    std::int64_t end = since_ms + kDayMs - 1;
    Record page = window(since_ms);
    if (page.empty() && end < now && end + kDayMs >= now) {
        // A quiet first day and a second that reaches the present: that day is all there is.
        page = window(end + 1);
        end += kDayMs;
    }
    const bool full = take(page);
    if (!full && end >= now) {
        return finish();
    }
    if (!page.empty()) {
        return page_on();
    }

    // Many quiet days ahead (a quiet start, or one long ago): the newest orders tell at once
    // whether anything lies after the quiet day. They are all there is when they are fewer than
    // a page, or reach back into that day.
    Record newest = list({}, std::nullopt);
    if (static_cast<int>(newest.size()) < kPageLimit || order_time(newest[0]) <= end) {
        take(newest);
        return finish();
    }

    // More than a page of orders lies after the quiet day, and the first of them anywhere
    // between it and the newest page. Rather than walk the days (some twenty thousand from a
    // start at 0), the ids below the newest page are halved: a page from an id on tells whether
    // the first order at or after it is the round's. The first look, from id 0, is the account's
    // oldest orders on the pair, which settles a start before them at once; the others take one
    // look per bit of an id at most. Below `lo` every order is older than the round; between
    // `lo` and `hi` lies the unknown; `found` is the earliest page known to start in the round.
    std::int64_t lo = 0;
    std::int64_t hi = order_id(newest[0]);
    Record found = std::move(newest);
    for (std::int64_t at = lo; lo < hi; at = lo + (hi - lo) / 2) {
        Record look = list({{"orderId", std::to_string(at)}}, at);
        if (look.empty() || order_id(look[0]) >= hi) {
            hi = at;  // nothing between `at` and `hi`
        } else if (order_time(look[0]) >= since_ms) {
            found = std::move(look);
            hi = at;
        } else if (order_time(look.back()) >= since_ms) {
            found = std::move(look);  // the round starts within this page
            break;
        } else {
            const std::int64_t last = order_id(look.back());
            lo = last >= hi ? hi : last + 1;
        }
    }
    if (take(found)) {
        return page_on();
    }
    return finish();
}

Record BinanceClient::fetch_closed_orders(const std::string& symbol, std::int64_t since_ms) {
    Record out = Record::array();
    for (auto& order : fetch_orders(symbol, since_ms)) {
        if (order["status"] != "open") {
            out.push_back(std::move(order));
        }
    }
    return out;
}

Record BinanceClient::fetch_order(const std::string& id, const std::string& symbol,
                                  const Record& params) {
    const std::string market = market_id(symbol);
    Params p = {{"symbol", market}, {"orderId", id}};
    add_params(p, params);
    Record raw = call("GET", "/api/v3/order", p, Access::kSigned, Endpoint::kOrder);
    Record order = binance::parse_order(std::move(raw), symbol, true, "binance GET /api/v3/order");
    complete_fees(order, market);
    return order;
}

Record BinanceClient::cancel_order(const std::string& id, const std::string& symbol,
                                   const Record& params) {
    Params p = {{"symbol", market_id(symbol)}, {"orderId", id}};
    add_params(p, params);
    Record raw = call("DELETE", "/api/v3/order", p, Access::kSigned, Endpoint::kOrder);
    return binance::parse_order(std::move(raw), symbol, false, "binance DELETE /api/v3/order");
}

Record BinanceClient::create_order(const std::string& symbol, const std::string& type,
                                   const std::string& side, double amount,
                                   std::optional<double> price, const Record& params) {
    const std::string context = "binance POST /api/v3/order";
    check_order_request(context, type, side, amount, price);
    const std::string market = market_id(symbol);
    Params p = {{"symbol", market}, {"side", upper_text(side)}, {"type", upper_text(type)}};
    if (type == "limit") {
        p.emplace_back("timeInForce", "GTC");
    }
    p.emplace_back("quantity", plain_decimal(amount));
    if (type == "limit") {
        p.emplace_back("price", plain_decimal(*price));
    }
    Record rest;
    const std::string client_id = placement_client_id(params, "newClientOrderId", rest);
    p.emplace_back("newClientOrderId", client_id);
    add_params(p, rest);
    const auto place = [&] {
        Record raw = call("POST", "/api/v3/order", p, Access::kSigned, Endpoint::kOrder);
        Record order = binance::parse_order(std::move(raw), symbol, false, context);
        try {
            complete_fees(order, market);
        } catch (const ClientError&) {
            // The order stands: raising now would have the caller place it a second time. Its
            // fee stays unknown (null fees) here and comes with the next read of the order.
        }
        return order;
    };
    const auto duplicate = [](const ClientError& e) {
        return e.code() == "-2010" &&
               std::string_view(e.what()).find("Duplicate order sent.") != std::string_view::npos;
    };
    return place_once(client_id, symbol, place, duplicate);
}

std::int64_t BinanceClient::blocked_until_ms() const {
    return weight_budget_ ? weight_budget_->blocked_until_ms() : 0;
}

std::optional<Record> BinanceClient::find_order_by_client_id(const std::string& client_order_id,
                                                             const std::string& symbol) {
    const std::string market = market_id(symbol);
    Record raw;
    try {
        raw = call("GET", "/api/v3/order",
                   {{"symbol", market}, {"origClientOrderId", client_order_id}}, Access::kSigned,
                   Endpoint::kOrder);
    } catch (const InvalidOrder& e) {
        if (e.code() == "-2013") {
            return std::nullopt;
        }
        throw;
    }
    Record order = binance::parse_order(std::move(raw), symbol, true, "binance GET /api/v3/order");
    try {
        complete_fees(order, market);
    } catch (const ClientError&) {
        // The order is found; its fee comes with the next read of it.
    }
    return order;
}

// -1013 with the failure of a filter that the markets map carries (PRICE_FILTER, LOT_SIZE,
// MARKET_LOT_SIZE, NOTIONAL, MIN_NOTIONAL), and -1111, more decimals than the asset allows. The
// other filters (price bands, counts of open orders) are not rules a reload would change.
bool BinanceClient::refused_by_market_rules(const ClientError& error) const {
    if (error.code() == "-1111") {
        return true;
    }
    if (error.code() != "-1013") {
        return false;
    }
    static constexpr std::string_view kPrefix = "Filter failure: ";
    const std::string_view text = error.what();
    const auto at = text.find(kPrefix);
    if (at == std::string_view::npos) {
        return false;
    }
    const std::string_view rest = text.substr(at + kPrefix.size());
    const std::string_view filter =
        rest.substr(0, rest.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_"));
    return filter == "PRICE_FILTER" || filter == "LOT_SIZE" || filter == "MARKET_LOT_SIZE" ||
           filter == "NOTIONAL" || filter == "MIN_NOTIONAL";
}

}  // namespace tarvel::client
