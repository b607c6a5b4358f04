// Binance spot REST: /api/v3/...

#include <algorithm>
#include <cctype>

#include "base/clock.h"
#include "impl.h"
#include "json_text.h"

namespace exchange_sim {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;
const char* const kDecimalRange = "^([0-9]{1,20})(\\.[0-9]{1,20})?$";
const char* const kClientIdRange = "^[a-zA-Z0-9-_]{1,36}$";

// Query and body parameters; a name in both takes the query's value, as Binance does.
struct Params {
    wire::Params query;
    wire::Params body;

    std::optional<std::string> get(const std::string& name) const {
        for (const auto& [k, v] : query) {
            if (k == name) {
                return v.empty() ? std::nullopt : std::optional<std::string>(v);
            }
        }
        for (const auto& [k, v] : body) {
            if (k == name) {
                return v.empty() ? std::nullopt : std::optional<std::string>(v);
            }
        }
        return std::nullopt;
    }
    bool has(const std::string& name) const { return get(name).has_value(); }

    bool duplicated() const {
        for (const auto* list : {&query, &body}) {
            for (std::size_t i = 0; i < list->size(); ++i) {
                for (std::size_t j = i + 1; j < list->size(); ++j) {
                    if ((*list)[i].first == (*list)[j].first) {
                        return true;
                    }
                }
            }
        }
        return false;
    }
};

HttpReply error(int status, int code, const std::string& msg) {
    HttpReply reply;
    reply.status = status;
    reply.body = OJson{{"code", code}, {"msg", msg}}.dump();
    return reply;
}

HttpReply bad(int code, const std::string& msg) {
    return error(400, code, msg);
}

HttpReply mandatory(const std::string& name) {
    return bad(-1102,
               "Mandatory parameter '" + name + "' was not sent, was empty/null, or malformed.");
}

HttpReply ok(const OJson& json) {
    HttpReply reply;
    reply.body = json.dump();
    return reply;
}

// A DECIMAL parameter. Returns an error reply when it is malformed.
std::optional<HttpReply> decimal(const Params& p, const std::string& name,
                                 std::optional<Decimal>* out) {
    const auto text = p.get(name);
    if (!text) {
        *out = std::nullopt;
        return std::nullopt;
    }
    Decimal::ParseError why = Decimal::ParseError::kNone;
    const auto value = (*text)[0] == '-' ? std::nullopt : Decimal::parse(*text, &why);
    if (!value) {
        if (why == Decimal::ParseError::kTooPrecise) {
            return bad(-1111, "Parameter '" + name + "' has too much precision.");
        }
        if (why == Decimal::ParseError::kOverflow) {
            return bad(-1108, "Parameter '" + name + "' overflowed.");
        }
        return bad(-1100, "Illegal characters found in parameter '" + name + "'; legal range is '" +
                              kDecimalRange + "'.");
    }
    *out = value;
    return std::nullopt;
}

bool valid_client_id(const std::string& id) {
    if (id.empty() || id.size() > 36) {
        return false;
    }
    return std::all_of(id.begin(), id.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_';
    });
}

// The symbols=["A","B"] array form.
std::optional<std::vector<std::string>> symbol_list(const std::string& text) {
    try {
        const auto json = nlohmann::json::parse(text);
        if (!json.is_array() || json.empty()) {
            return std::nullopt;
        }
        std::vector<std::string> out;
        for (const auto& item : json) {
            if (!item.is_string()) {
                return std::nullopt;
            }
            out.push_back(item.get<std::string>());
        }
        return out;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string fixed(Decimal d) {
    return d.fixed();
}

void write_order(JsonText& w, const Order& o) {
    const bool market = o.type == "MARKET";
    w.begin_object()
        .field("symbol", o.market->config.symbol)
        .field("orderId", o.id)
        .field("orderListId", -1)
        .field("clientOrderId", o.client_id)
        .field("price", fixed(o.price))
        .field("origQty", fixed(o.orig_qty))
        .field("executedQty", fixed(o.executed))
        .field("cummulativeQuoteQty", fixed(o.cumm_quote))
        .field("status", binance_status(o.status))
        .field("timeInForce", market ? "GTC" : o.time_in_force)
        .field("type", o.type)
        .field("side", o.buy ? "BUY" : "SELL")
        .field("stopPrice", "0.00000000")
        .field("icebergQty", "0.00000000")
        .field("time", o.time)
        .field("updateTime", o.update_time)
        .field("isWorking", true)
        .field("workingTime", o.time)
        .field("origQuoteOrderQty", fixed(o.orig_quote_qty))
        .field("selfTradePreventionMode", "NONE")
        .end_object();
}

void write_trade(JsonText& w, const TradeRef& t) {
    const Order& o = *t.order;
    const Fill& f = o.fills[t.fill];
    w.begin_object()
        .field("symbol", o.market->config.symbol)
        .field("id", f.trade_id)
        .field("orderId", o.id)
        .field("orderListId", -1)
        .field("price", fixed(f.price))
        .field("qty", fixed(f.qty))
        .field("quoteQty", fixed(f.quote_qty))
        .field("commission", fixed(f.commission))
        .field("commissionAsset", f.commission_asset)
        .field("time", f.time)
        .field("isBuyer", o.buy)
        .field("isMaker", f.maker)
        .field("isBestMatch", true)
        .end_object();
}

// The query form of orders (GET order, openOrders, allOrders).
HttpReply orders_reply(const std::vector<const Order*>& orders) {
    JsonText w;
    w.reserve(orders.size() * 480 + 2);
    w.begin_array();
    for (const Order* o : orders) {
        write_order(w, *o);
    }
    w.end_array();
    HttpReply reply;
    reply.body = w.take();
    return reply;
}

HttpReply order_reply(const Order& o) {
    JsonText w;
    write_order(w, o);
    HttpReply reply;
    reply.body = w.take();
    return reply;
}

OJson order_placed_json(const Order& o, const std::string& resp_type) {
    OJson j{{"symbol", o.market->config.symbol},
            {"orderId", o.id},
            {"orderListId", -1},
            {"clientOrderId", o.client_id},
            {"transactTime", o.time}};
    if (resp_type == "ACK") {
        return j;
    }
    j["price"] = fixed(o.price);
    j["origQty"] = fixed(o.orig_qty);
    j["executedQty"] = fixed(o.executed);
    j["origQuoteOrderQty"] = fixed(o.orig_quote_qty);
    j["cummulativeQuoteQty"] = fixed(o.cumm_quote);
    j["status"] = binance_status(o.status);
    j["timeInForce"] = o.type == "MARKET" ? "GTC" : o.time_in_force;
    j["type"] = o.type;
    j["side"] = o.buy ? "BUY" : "SELL";
    j["workingTime"] = o.time;
    j["selfTradePreventionMode"] = "NONE";
    if (resp_type == "FULL") {
        OJson fills = OJson::array();
        for (const Fill& f : o.fills) {
            fills.push_back(OJson{{"price", fixed(f.price)},
                                  {"qty", fixed(f.qty)},
                                  {"commission", fixed(f.commission)},
                                  {"commissionAsset", f.commission_asset},
                                  {"tradeId", f.trade_id}});
        }
        j["fills"] = std::move(fills);
    }
    return j;
}

OJson order_canceled_json(const Order& o, const std::string& cancel_id, std::int64_t now) {
    return OJson{{"symbol", o.market->config.symbol},
                 {"origClientOrderId", o.client_id},
                 {"orderId", o.id},
                 {"orderListId", -1},
                 {"clientOrderId", cancel_id},
                 {"transactTime", now},
                 {"price", fixed(o.price)},
                 {"origQty", fixed(o.orig_qty)},
                 {"executedQty", fixed(o.executed)},
                 {"origQuoteOrderQty", fixed(o.orig_quote_qty)},
                 {"cummulativeQuoteQty", fixed(o.cumm_quote)},
                 {"status", binance_status(o.status)},
                 {"timeInForce", o.type == "MARKET" ? "GTC" : o.time_in_force},
                 {"type", o.type},
                 {"side", o.buy ? "BUY" : "SELL"},
                 {"selfTradePreventionMode", "NONE"}};
}

// PRICE_FILTER.maxPrice and NOTIONAL.maxNotional of every market.
const Decimal kMaxPrice = Decimal::from_int(1'000'000);
const Decimal kMaxNotional = Decimal::from_int(9'000'000);

OJson symbol_json(const MarketState& m) {
    const std::string max_price = fixed(kMaxPrice);
    return OJson{{"symbol", m.config.symbol},
                 {"status", "TRADING"},
                 {"baseAsset", m.config.base},
                 {"baseAssetPrecision", 8},
                 {"quoteAsset", m.config.quote},
                 {"quotePrecision", 8},
                 {"quoteAssetPrecision", 8},
                 {"baseCommissionPrecision", 8},
                 {"quoteCommissionPrecision", 8},
                 {"orderTypes", {"LIMIT", "LIMIT_MAKER", "MARKET"}},
                 {"icebergAllowed", false},
                 {"ocoAllowed", false},
                 {"otoAllowed", false},
                 {"quoteOrderQtyMarketAllowed", true},
                 {"allowTrailingStop", false},
                 {"cancelReplaceAllowed", false},
                 {"isSpotTradingAllowed", true},
                 {"isMarginTradingAllowed", false},
                 {"filters",
                  {OJson{{"filterType", "PRICE_FILTER"},
                         {"minPrice", fixed(m.tick)},
                         {"maxPrice", max_price},
                         {"tickSize", fixed(m.tick)}},
                   OJson{{"filterType", "LOT_SIZE"},
                         {"minQty", fixed(m.min_qty)},
                         {"maxQty", fixed(m.max_qty)},
                         {"stepSize", fixed(m.step)}},
                   OJson{{"filterType", "MARKET_LOT_SIZE"},
                         {"minQty", fixed(m.min_qty)},
                         {"maxQty", fixed(m.max_qty)},
                         {"stepSize", fixed(m.step)}},
                   OJson{{"filterType", "NOTIONAL"},
                         {"minNotional", fixed(m.min_notional)},
                         {"applyMinToMarket", true},
                         {"maxNotional", fixed(kMaxNotional)},
                         {"applyMaxToMarket", false},
                         {"avgPriceMins", 5}}}},
                 {"permissions", OJson::array()},
                 {"permissionSets", {{"SPOT"}}},
                 {"defaultSelfTradePreventionMode", "NONE"},
                 {"allowedSelfTradePreventionModes", {"NONE"}}};
}

const char* unsupported_type_message(const std::string& type) {
    if (type == "STOP_LOSS") {
        return "Stop loss orders are not supported for this symbol.";
    }
    if (type == "STOP_LOSS_LIMIT") {
        return "Stop loss limit orders are not supported for this symbol.";
    }
    if (type == "TAKE_PROFIT") {
        return "Take profit orders are not supported for this symbol.";
    }
    if (type == "TAKE_PROFIT_LIMIT") {
        return "Take profit limit orders are not supported for this symbol.";
    }
    return nullptr;
}

}  // namespace

std::string binance_status(OrderStatus status) {
    switch (status) {
        case OrderStatus::kNew:
            return "NEW";
        case OrderStatus::kPartiallyFilled:
            return "PARTIALLY_FILLED";
        case OrderStatus::kFilled:
            return "FILLED";
        case OrderStatus::kCanceled:
            return "CANCELED";
        case OrderStatus::kExpired:
            return "EXPIRED";
    }
    return "NEW";
}

int Simulator::Impl::binance_weight(const HttpRequest& r) const {
    const std::string& p = r.path;
    const bool has_symbol =
        r.query.find("symbol=") != std::string::npos || r.body.find("symbol=") != std::string::npos;
    if (p == "/api/v3/exchangeInfo" || p == "/api/v3/account" || p == "/api/v3/allOrders") {
        return 20;
    }
    if (p == "/api/v3/ticker/price") {
        const bool one = r.query.find("symbol=") != std::string::npos &&
                         r.query.find("symbols=") == std::string::npos;
        return one ? 2 : 4;
    }
    if (p == "/api/v3/openOrders") {
        return has_symbol ? 6 : 80;
    }
    if (p == "/api/v3/myTrades") {
        for (const auto* text : {&r.query, &r.body}) {
            for (const auto& [name, value] : wire::parse_form(*text)) {
                if (name == "orderId" && !value.empty()) {
                    return 5;
                }
            }
        }
        return 20;
    }
    if (p == "/api/v3/order") {
        return r.method == "GET" ? 4 : 1;
    }
    if (p == "/api/v3/klines") {
        return 2;
    }
    return 1;
}

HttpReply Simulator::Impl::binance(const HttpRequest& r, bool repeat_order) {
    Params p{wire::parse_form(r.query), wire::parse_form(r.body)};
    const std::string route = r.method + " " + r.path;
    const std::int64_t now = tarvel::clock::utc_ms();
    if (p.duplicated()) {
        return bad(-1101, "Duplicate values for a parameter detected.");
    }

    // --- public ---
    if (route == "GET /api/v3/ping") {
        return ok(OJson::object());
    }
    if (route == "GET /api/v3/time") {
        return ok(OJson{{"serverTime", now}});
    }
    if (route == "GET /api/v3/klines") {
        return binance_klines(r);
    }
    if (route == "GET /api/v3/exchangeInfo" || route == "GET /api/v3/ticker/price") {
        const bool info = route == "GET /api/v3/exchangeInfo";
        const auto symbol = p.get("symbol");
        const auto symbols_text = p.get("symbols");
        if (symbol && symbols_text) {
            return bad(-1128, "Combination of optional parameters invalid.");
        }
        std::lock_guard lock(mutex_);
        std::vector<MarketState*> list;
        if (symbol) {
            MarketState* m = book_->market(Exchange::kBinance, *symbol);
            if (m == nullptr) {
                return bad(-1121, "Invalid symbol.");
            }
            list.push_back(m);
        } else if (symbols_text) {
            const auto names = symbol_list(*symbols_text);
            if (!names) {
                return bad(-1130, "Data sent for parameter 'symbols' is not valid.");
            }
            for (const auto& name : *names) {
                MarketState* m = book_->market(Exchange::kBinance, name);
                if (m == nullptr) {
                    return bad(-1121, "Invalid symbol.");
                }
                list.push_back(m);
            }
        } else {
            list = book_->markets(Exchange::kBinance);
        }
        if (const auto status = p.get("symbolStatus")) {
            if (*status != "TRADING" && *status != "HALT" && *status != "BREAK") {
                return bad(-1122, "Invalid symbolStatus.");
            }
            if (*status != "TRADING") {
                if (!info && symbol) {
                    return bad(-1220,
                               "The symbol's status does not match the requested symbolStatus.");
                }
                list.clear();
            }
        }
        if (!info) {
            auto price_json = [](const MarketState* m) {
                return OJson{{"symbol", m->config.symbol}, {"price", fixed(m->price)}};
            };
            if (symbol) {
                return ok(price_json(list.front()));
            }
            OJson out = OJson::array();
            for (const auto* m : list) {
                out.push_back(price_json(m));
            }
            return ok(out);
        }
        OJson symbols = OJson::array();
        for (const auto* m : list) {
            symbols.push_back(symbol_json(*m));
        }
        const int limit = weight_limit_;
        return ok(OJson{{"timezone", "UTC"},
                        {"serverTime", now},
                        {"rateLimits",
                         {OJson{{"rateLimitType", "REQUEST_WEIGHT"},
                                {"interval", "MINUTE"},
                                {"intervalNum", 1},
                                {"limit", limit}},
                          OJson{{"rateLimitType", "ORDERS"},
                                {"interval", "SECOND"},
                                {"intervalNum", 10},
                                {"limit", 50}},
                          OJson{{"rateLimitType", "ORDERS"},
                                {"interval", "DAY"},
                                {"intervalNum", 1},
                                {"limit", 160000}},
                          OJson{{"rateLimitType", "RAW_REQUESTS"},
                                {"interval", "MINUTE"},
                                {"intervalNum", 5},
                                {"limit", 61000}}}},
                        {"exchangeFilters", OJson::array()},
                        {"symbols", std::move(symbols)}});
    }

    const bool known = route == "GET /api/v3/account" || route == "GET /api/v3/openOrders" ||
                       route == "GET /api/v3/allOrders" || route == "GET /api/v3/myTrades" ||
                       r.path == "/api/v3/order";
    if (!known || (r.path == "/api/v3/order" && r.method != "GET" && r.method != "POST" &&
                   r.method != "DELETE")) {
        HttpReply reply;
        reply.status = 404;
        reply.body = "";
        reply.content_type = "text/html";
        return reply;
    }

    // --- signed: key, then timestamp, then signature ---
    std::lock_guard lock(mutex_);
    const std::string key = r.header("X-MBX-APIKEY");
    if (key.empty()) {
        return error(401, -2014, "API-key format invalid.");
    }
    AccountState* account = book_->account(key);
    if (account == nullptr || account->config.exchange != Exchange::kBinance) {
        return error(401, -2015, "Invalid API-key, IP, or permissions for action.");
    }
    const auto ts_text = p.get("timestamp");
    if (!ts_text) {
        return mandatory("timestamp");
    }
    auto ts = wire::parse_int(*ts_text);
    if (!ts || *ts < 0) {
        return bad(-1100,
                   "Illegal characters found in parameter 'timestamp'; legal range is "
                   "'^[0-9]{1,20}$'.");
    }
    if (*ts > 100'000'000'000'000LL) {  // microseconds
        *ts /= 1000;
    }
    std::optional<Decimal> recv_window;
    if (auto e = decimal(p, "recvWindow", &recv_window)) {
        return *e;
    }
    const Decimal window = recv_window.value_or(Decimal::from_int(5000));
    if (window > Decimal::from_int(60000)) {
        return bad(-1130, "Data sent for parameter 'recvWindow' is not valid.");
    }
    if (*ts >= now + 1000) {
        return bad(-1021, "Timestamp for this request was 1000ms ahead of the server's time.");
    }
    if (Decimal::from_int(now - *ts) > window) {
        return bad(-1021, "Timestamp for this request is outside of the recvWindow.");
    }
    std::string raw_query = r.query;
    std::string raw_body = r.body;
    std::string signature = wire::strip_signature(raw_query);
    const std::string body_signature = wire::strip_signature(raw_body);
    if (signature.empty()) {
        signature = body_signature;
    }
    if (signature.empty()) {
        return mandatory("signature");
    }
    const std::string expected =
        wire::hmac_sha256_hex(account->config.secret, raw_query + raw_body);
    if (!wire::same_signature(signature, expected, true)) {
        return bad(-1022, "Signature for this request is not valid.");
    }

    // --- USER_DATA ---
    if (route == "GET /api/v3/account") {
        const bool omit_zero = p.get("omitZeroBalances").value_or("false") == "true";
        OJson balances = OJson::array();
        for (const auto& asset : book_->assets(*account)) {
            const Balances& b = book_->balance(*account, asset);
            if (omit_zero && b.free.is_zero() && b.locked.is_zero()) {
                continue;
            }
            balances.push_back(
                OJson{{"asset", asset}, {"free", fixed(b.free)}, {"locked", fixed(b.locked)}});
        }
        const auto bps = [](Decimal rate) {
            return static_cast<int>((rate * Decimal::from_int(10000)).units() / Decimal::kOne);
        };
        return ok(OJson{{"makerCommission", bps(book_->maker_rate())},
                        {"takerCommission", bps(book_->taker_rate())},
                        {"buyerCommission", 0},
                        {"sellerCommission", 0},
                        {"commissionRates",
                         {{"maker", fixed(book_->maker_rate())},
                          {"taker", fixed(book_->taker_rate())},
                          {"buyer", fixed(Decimal{})},
                          {"seller", fixed(Decimal{})}}},
                        {"canTrade", true},
                        {"canWithdraw", true},
                        {"canDeposit", true},
                        {"brokered", false},
                        {"requireSelfTradePrevention", false},
                        {"preventSor", false},
                        {"updateTime", account->update_time},
                        {"accountType", "SPOT"},
                        {"balances", std::move(balances)},
                        {"permissions", {"SPOT"}},
                        {"uid", account->uid}});
    }

    MarketState* market = nullptr;
    const auto symbol = p.get("symbol");
    if (symbol) {
        market = book_->market(Exchange::kBinance, *symbol);
    }

    if (route == "GET /api/v3/openOrders") {
        if (symbol && market == nullptr) {
            return bad(-1121, "Invalid symbol.");
        }
        std::vector<const Order*> list;
        for (const auto& [name, orders] : account->open) {
            if (!symbol || name == *symbol) {
                for (const auto& [id, o] : orders) {
                    list.push_back(o);
                }
            }
        }
        std::sort(list.begin(), list.end(),
                  [](const Order* a, const Order* b) { return a->id < b->id; });
        return orders_reply(list);
    }

    if (!symbol) {
        return mandatory("symbol");
    }
    if (route == "GET /api/v3/myTrades") {
        if (market == nullptr) {
            return bad(-1121, "Invalid symbol.");
        }
        std::optional<std::int64_t> order_id, start, end, from_id;
        for (auto [name, slot] : {std::pair{"orderId", &order_id}, std::pair{"startTime", &start},
                                  std::pair{"endTime", &end}, std::pair{"fromId", &from_id}}) {
            if (const auto t = p.get(name)) {
                *slot = wire::parse_int(*t);
                if (!*slot) {
                    return bad(-1100, std::string("Illegal characters found in parameter '") +
                                          name + "'; legal range is '^[0-9]{1,20}$'.");
                }
            }
        }
        int limit = 500;
        if (const auto t = p.get("limit")) {
            const auto v = wire::parse_int(*t);
            if (!v || *v < 1 || *v > 1000) {
                return bad(-1130, "Data sent for parameter 'limit' is not valid.");
            }
            limit = static_cast<int>(*v);
        }
        // Binance takes the symbol alone or with one of orderId, startTime, endTime, fromId,
        // with startTime and endTime together, or with orderId and fromId together.
        if ((start || end) && (order_id || from_id)) {
            return bad(-1128, "Combination of optional parameters invalid.");
        }
        if (start && end && *end - *start > kDayMs) {
            return bad(-1127, "More than 24 hours between startTime and endTime.");
        }
        std::vector<TradeRef> of_order;
        const std::vector<TradeRef>* trades = &account->trades[*symbol];
        if (order_id) {
            const Order* o = book_->order(Exchange::kBinance, *order_id);
            if (o != nullptr && &book_->account_at(o->account) == account && o->market == market) {
                for (std::size_t i = 0; i < o->fills.size(); ++i) {
                    of_order.push_back({o, i});
                }
            }
            trades = &of_order;
        }
        const auto id_of = [](const TradeRef& t) { return t.order->fills[t.fill].trade_id; };
        const auto in_window = [&](const TradeRef& t) {
            const std::int64_t time = t.order->fills[t.fill].time;
            return (!start || time >= *start) && (!end || time <= *end);
        };
        std::vector<TradeRef> picked;
        const auto full = [&] { return static_cast<int>(picked.size()) >= limit; };
        if (from_id || start) {
            auto it = trades->begin();
            if (from_id) {
                it = std::lower_bound(
                    trades->begin(), trades->end(), *from_id,
                    [&](const TradeRef& t, std::int64_t id) { return id_of(t) < id; });
            }
            for (; it != trades->end() && !full(); ++it) {
                if (in_window(*it)) {
                    picked.push_back(*it);
                }
            }
        } else {
            // The newest up to the limit (up to endTime when given), oldest first.
            for (auto it = trades->rbegin(); it != trades->rend() && !full(); ++it) {
                if (in_window(*it)) {
                    picked.push_back(*it);
                }
            }
            std::reverse(picked.begin(), picked.end());
        }
        JsonText w;
        w.reserve(picked.size() * 300 + 2);
        w.begin_array();
        for (const TradeRef& t : picked) {
            write_trade(w, t);
        }
        w.end_array();
        HttpReply reply;
        reply.body = w.take();
        return reply;
    }
    if (route == "GET /api/v3/allOrders") {
        if (market == nullptr) {
            return bad(-1121, "Invalid symbol.");
        }
        std::optional<std::int64_t> order_id, start, end;
        int limit = 500;
        for (auto [name, slot] : {std::pair{"orderId", &order_id}, std::pair{"startTime", &start},
                                  std::pair{"endTime", &end}}) {
            if (const auto t = p.get(name)) {
                *slot = wire::parse_int(*t);
                if (!*slot) {
                    return bad(-1100, std::string("Illegal characters found in parameter '") +
                                          name + "'; legal range is '^[0-9]{1,20}$'.");
                }
            }
        }
        if (const auto t = p.get("limit")) {
            const auto v = wire::parse_int(*t);
            if (!v || *v < 1 || *v > 1000) {
                return bad(-1130, "Data sent for parameter 'limit' is not valid.");
            }
            limit = static_cast<int>(*v);
        }
        if (start && end && *end - *start > kDayMs) {
            return bad(-1127, "More than 24 hours between startTime and endTime.");
        }
        if (start && !end) {
            // Binance leaves open whether a lone startTime is held to 24 hours; answering only
            // that day keeps a client honest that would read a long history in one query.
            end = *start + kDayMs;
        }
        const std::vector<Order*>& all = account->by_symbol[*symbol];
        auto first = all.begin();
        if (order_id) {
            first = std::lower_bound(all.begin(), all.end(), *order_id,
                                     [](const Order* o, std::int64_t id) { return o->id < id; });
        }
        auto in_window = [&](const Order* o) {
            return (!start || o->time >= *start) && (!end || o->time <= *end);
        };
        std::vector<const Order*> picked;
        if (order_id || start) {
            for (auto it = first; it != all.end() && static_cast<int>(picked.size()) < limit;
                 ++it) {
                if (in_window(*it)) {
                    picked.push_back(*it);
                }
            }
        } else {
            // Newest first up to the limit, then turned around: lists are oldest first.
            for (auto it = all.rbegin();
                 it != all.rend() && static_cast<int>(picked.size()) < limit; ++it) {
                if (in_window(*it)) {
                    picked.push_back(*it);
                }
            }
            std::reverse(picked.begin(), picked.end());
        }
        if (repeat_order && !picked.empty()) {
            picked.assign(static_cast<std::size_t>(limit), picked.front());
        }
        return orders_reply(picked);
    }

    // --- /api/v3/order ---
    if (r.method == "GET" || r.method == "DELETE") {
        if (market == nullptr) {
            return bad(-1121, "Invalid symbol.");
        }
        const auto id_text = p.get("orderId");
        const auto client_id = p.get("origClientOrderId");
        if (!id_text && !client_id) {
            return bad(-1102,
                       "Param 'origClientOrderId' or 'orderId' must be sent, but both were "
                       "empty/null!");
        }
        Order* order = nullptr;
        if (id_text) {
            const auto id = wire::parse_int(*id_text);
            if (!id) {
                return bad(-1100,
                           "Illegal characters found in parameter 'orderId'; legal range is "
                           "'^[0-9]{1,20}$'.");
            }
            order = book_->order(Exchange::kBinance, *id);
            if (order != nullptr &&
                (&book_->account_at(order->account) != account || order->market != market ||
                 (client_id && order->client_id != *client_id))) {
                order = nullptr;
            }
        } else {
            order = book_->order_by_client_id(*account, *symbol, *client_id);
        }
        if (r.method == "GET") {
            if (order == nullptr) {
                return bad(-2013, "Order does not exist.");
            }
            return order_reply(*order);
        }
        std::string restriction;
        if (const auto t = p.get("cancelRestrictions")) {
            restriction = *t;
            if (restriction != "ONLY_NEW" && restriction != "ONLY_PARTIALLY_FILLED") {
                return bad(
                    -1145,
                    "cancelRestrictions has to be either ONLY_NEW or ONLY_PARTIALLY_FILLED.");
            }
        }
        if (order == nullptr || !order->open()) {
            return bad(-2011, "Unknown order sent.");
        }
        if ((restriction == "ONLY_NEW" && order->status != OrderStatus::kNew) ||
            (restriction == "ONLY_PARTIALLY_FILLED" &&
             order->status != OrderStatus::kPartiallyFilled)) {
            return bad(-2011, "Order was not canceled due to cancel restrictions.");
        }
        book_->cancel(*order);
        const std::string cancel_id = p.get("newClientOrderId").value_or(book_->next_client_id());
        return ok(order_canceled_json(*order, cancel_id, now));
    }

    // POST /api/v3/order
    const auto side = p.get("side");
    const auto type_text = p.get("type");
    if (!side) {
        return mandatory("side");
    }
    if (!type_text) {
        return mandatory("type");
    }
    if (market == nullptr) {
        return bad(-1121, "Invalid symbol.");
    }
    if (*side != "BUY" && *side != "SELL") {
        return bad(-1117, "Invalid side.");
    }
    const std::string type = *type_text;
    if (const char* message = unsupported_type_message(type)) {
        return bad(-2010, message);
    }
    if (type != "LIMIT" && type != "MARKET" && type != "LIMIT_MAKER") {
        return bad(-1116, "Invalid orderType.");
    }
    std::string resp_type = type == "LIMIT_MAKER" ? "ACK" : "FULL";
    if (const auto t = p.get("newOrderRespType")) {
        if (*t != "ACK" && *t != "RESULT" && *t != "FULL") {
            return bad(-1130, "Data sent for parameter 'newOrderRespType' is not valid.");
        }
        resp_type = *t;
    }
    std::optional<Decimal> qty, quote_qty, price;
    for (auto [name, slot] : {std::pair{"quantity", &qty}, std::pair{"quoteOrderQty", &quote_qty},
                              std::pair{"price", &price}}) {
        if (auto e = decimal(p, name, slot)) {
            return *e;
        }
    }
    const auto tif = p.get("timeInForce");
    PlaceRequest request;
    request.buy = *side == "BUY";
    request.type = type;
    if (type == "LIMIT" || type == "LIMIT_MAKER") {
        if (type == "LIMIT" && !tif) {
            return mandatory("timeInForce");
        }
        if (type == "LIMIT_MAKER" && tif) {
            return bad(-1114, "TimeInForce parameter sent when not required.");
        }
        if (tif && *tif != "GTC" && *tif != "IOC" && *tif != "FOK") {
            return bad(-1115, "Invalid timeInForce.");
        }
        if (!qty) {
            return mandatory("quantity");
        }
        if (!price) {
            return mandatory("price");
        }
        if (quote_qty) {
            return bad(-1106, "Parameter 'quoteOrderQty' sent when not required.");
        }
        if (price->is_zero() || *price < market->tick || *price > kMaxPrice ||
            !price->multiple_of(market->tick)) {
            return bad(-1013, "Filter failure: PRICE_FILTER");
        }
        if (*qty < market->min_qty || *qty > market->max_qty || !qty->multiple_of(market->step) ||
            qty->is_zero()) {
            return bad(-1013, "Filter failure: LOT_SIZE");
        }
        // Limit orders meet both ends of NOTIONAL; market orders only its minimum
        // (applyMaxToMarket is false).
        if (*price * *qty < market->min_notional || *price * *qty > kMaxNotional) {
            return bad(-1013, "Filter failure: NOTIONAL");
        }
        request.price = *price;
        request.qty = *qty;
        request.time_in_force = tif.value_or("GTC");
    } else {
        if (tif) {
            return bad(-1114, "TimeInForce parameter sent when not required.");
        }
        if (price) {
            return bad(-1106, "Parameter 'price' sent when not required.");
        }
        if (!qty && !quote_qty) {
            return bad(-1102,
                       "Param 'quantity' or 'quoteOrderQty' must be sent, but both were "
                       "empty/null!");
        }
        if (qty && quote_qty) {
            return bad(-1106, "Parameter 'quoteOrderQty' sent when not required.");
        }
        if (qty) {
            if (*qty < market->min_qty || *qty > market->max_qty ||
                !qty->multiple_of(market->step) || qty->is_zero()) {
                return bad(-1013, "Filter failure: MARKET_LOT_SIZE");
            }
            if (*qty * market->price < market->min_notional) {
                return bad(-1013, "Filter failure: NOTIONAL");
            }
            request.qty = *qty;
        } else {
            if (quote_qty->is_zero() || *quote_qty < market->min_notional) {
                return bad(-1013, "Filter failure: NOTIONAL");
            }
            request.quote_qty = *quote_qty;
        }
    }
    if (const auto client_id = p.get("newClientOrderId")) {
        if (!valid_client_id(*client_id)) {
            return bad(-1100, std::string("Illegal characters found in parameter "
                                          "'newClientOrderId'; legal range is '") +
                                  kClientIdRange + "'.");
        }
        if (account->open_by_client_id.count(*client_id) != 0) {
            return bad(-2010, "Duplicate order sent.");
        }
        request.client_id = *client_id;
    }
    const PlaceResult placed = book_->place(*account, *market, request);
    switch (placed.reject) {
        case Reject::kInsufficient:
            return bad(-2010, "Account has insufficient balance for requested action.");
        case Reject::kWouldTake:
            return bad(-2010, "Order would immediately match and take.");
        case Reject::kNothingToFill:
            return bad(-1013, "Filter failure: LOT_SIZE");
        case Reject::kNone:
            break;
    }
    HttpReply reply = ok(order_placed_json(*placed.order, resp_type));
    // Orders per account in the current ten-second and day windows.
    auto& counts = order_counts_[account->config.api_key];
    if (counts.ten_s_window != now / 10'000) {
        counts.ten_s_window = now / 10'000;
        counts.ten_s = 0;
    }
    if (counts.day_window != now / kDayMs) {
        counts.day_window = now / kDayMs;
        counts.day = 0;
    }
    ++counts.ten_s;
    ++counts.day;
    reply.headers.emplace_back("X-MBX-ORDER-COUNT-10S", std::to_string(counts.ten_s));
    reply.headers.emplace_back("X-MBX-ORDER-COUNT-1D", std::to_string(counts.day));
    return reply;
}

}  // namespace exchange_sim
