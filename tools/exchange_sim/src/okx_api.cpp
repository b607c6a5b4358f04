// OKX v5 REST: /api/v5/... (SPOT, cash mode).

#include <algorithm>
#include <cctype>

#include "base/clock.h"
#include "impl.h"

namespace exchange_sim {

namespace {

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

HttpReply envelope(int status, const std::string& code, const std::string& msg, OJson data) {
    HttpReply reply;
    reply.status = status;
    reply.body = OJson{{"code", code}, {"msg", msg}, {"data", std::move(data)}}.dump();
    return reply;
}

HttpReply failure(int status, const std::string& code, const std::string& msg) {
    return envelope(status, code, msg, OJson::array());
}

HttpReply ok(OJson data) {
    return envelope(200, "0", "", std::move(data));
}

HttpReply empty_param(const std::string& name) {
    return failure(400, "50014", "Parameter " + name + " cannot be empty");
}

HttpReply param_error(const std::string& name) {
    return failure(400, "51000", "Parameter " + name + " error");
}

bool alnum(const std::string& s, std::size_t max) {
    return !s.empty() && s.size() <= max && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
    });
}

std::string ms_text(std::int64_t ms) {
    return std::to_string(ms);
}

std::string opt(Decimal d) {
    return d.trimmed();
}


OJson order_json(const Order& o) {
    const MarketState& m = *o.market;
    const bool market = o.type == "MARKET";
    std::string fee = "0";
    std::string fee_ccy = o.buy ? m.config.base : m.config.quote;
    if (!o.fees.empty()) {
        fee_ccy = o.fees.begin()->first;
        const Decimal total = o.fees.begin()->second;
        fee = total.is_zero() ? "0" : (-total).trimmed();
    }
    const Fill* last = o.fills.empty() ? nullptr : &o.fills.back();
    const std::string avg = o.executed.is_zero() ? "" : (o.cumm_quote / o.executed).trimmed();
    return OJson{{"instType", "SPOT"},
                 {"instId", m.config.symbol},
                 {"ordId", std::to_string(o.id)},
                 {"clOrdId", o.client_id},
                 {"tag", o.okx_tag},
                 {"side", o.buy ? "buy" : "sell"},
                 {"ordType", okx_ord_type(o)},
                 {"tdMode", "cash"},
                 {"tgtCcy", market ? (o.okx_tgt_ccy.empty() ? "base_ccy" : o.okx_tgt_ccy) : ""},
                 {"px", market ? "" : opt(o.price)},
                 {"sz", o.okx_sz.empty() ? opt(o.orig_qty) : o.okx_sz},
                 {"accFillSz", opt(o.executed)},
                 {"avgPx", avg},
                 {"fillPx", last ? opt(last->price) : ""},
                 {"fillSz", last ? opt(last->qty) : "0"},
                 {"fillTime", last ? ms_text(last->time) : ""},
                 {"tradeId", last ? std::to_string(last->trade_id) : ""},
                 {"state", okx_state(o.status)},
                 {"fee", fee},
                 {"feeCcy", fee_ccy},
                 {"rebate", "0"},
                 {"rebateCcy", o.buy ? m.config.quote : m.config.base},
                 {"category", "normal"},
                 {"cancelSource", ""},
                 {"stpMode", "cancel_maker"},
                 {"tradeQuoteCcy", m.config.quote},
                 {"reduceOnly", "false"},
                 {"posSide", "net"},
                 {"lever", ""},
                 {"cTime", ms_text(o.time)},
                 {"uTime", ms_text(o.update_time)}};
}

OJson instrument_json(const MarketState& m) {
    return OJson{{"instType", "SPOT"},
                 {"instId", m.config.symbol},
                 {"baseCcy", m.config.base},
                 {"quoteCcy", m.config.quote},
                 {"tickSz", opt(m.tick)},
                 {"lotSz", opt(m.step)},
                 {"minSz", opt(m.min_qty)},
                 {"maxLmtSz", opt(m.max_qty)},
                 {"maxMktSz", "1000000"},
                 {"maxLmtAmt", "20000000"},
                 {"maxMktAmt", "1000000"},
                 {"state", "live"},
                 {"listTime", ms_text(m.list_time)},
                 {"expTime", ""},
                 {"tradeQuoteCcyList", {m.config.quote}},
                 {"initPxLmtPct", "0.05"},
                 {"floatPxLmtPct", "0.03"},
                 {"maxPxLmtPct", "0.15"},
                 {"upcChg", OJson::array()}};
}

OJson ticker_json(const MarketState& m, std::int64_t now) {
    return OJson{{"instType", "SPOT"},
                 {"instId", m.config.symbol},
                 {"last", opt(m.price)},
                 {"lastSz", opt(m.last_size)},
                 {"askPx", opt(m.price + m.tick)},
                 {"askSz", "1"},
                 {"bidPx", opt(m.price)},
                 {"bidSz", "1"},
                 {"open24h", opt(m.open_price)},
                 {"high24h", opt(m.high)},
                 {"low24h", opt(m.low)},
                 {"volCcy24h", opt(m.volume_quote)},
                 {"vol24h", opt(m.volume_base)},
                 {"sodUtc0", opt(m.open_price)},
                 {"sodUtc8", opt(m.open_price)},
                 {"ts", ms_text(now)}};
}

// A query-string parameter of a GET request ("" when absent).
std::string query_param(const wire::Params& params, const std::string& name) {
    for (const auto& [k, v] : params) {
        if (k == name) {
            return v;
        }
    }
    return "";
}

// Shared by orders-pending and the two history lists: cursor, time and field filters, newest
// first, at most `limit`.
struct ListQuery {
    std::string inst_id;
    std::vector<std::string> ord_types;
    std::string state;
    std::optional<std::int64_t> after, before, begin, end;
    int limit = 100;
};

std::optional<HttpReply> parse_list_query(const wire::Params& q, ListQuery* out) {
    out->inst_id = query_param(q, "instId");
    const std::string types = query_param(q, "ordType");
    std::size_t start = 0;
    while (!types.empty() && start <= types.size()) {
        const std::size_t comma = std::min(types.find(',', start), types.size());
        out->ord_types.push_back(types.substr(start, comma - start));
        start = comma + 1;
    }
    out->state = query_param(q, "state");
    for (auto [name, slot] : {std::pair{"after", &out->after}, std::pair{"before", &out->before},
                              std::pair{"begin", &out->begin}, std::pair{"end", &out->end}}) {
        const std::string text = query_param(q, name);
        if (!text.empty()) {
            *slot = wire::parse_int(text);
            if (!*slot) {
                return param_error(name);
            }
        }
    }
    const std::string limit = query_param(q, "limit");
    if (!limit.empty()) {
        const auto v = wire::parse_int(limit);
        if (!v || *v < 1 || *v > 100) {
            return param_error("limit");
        }
        out->limit = static_cast<int>(*v);
    }
    return std::nullopt;
}

// repeat_order: the first order picked fills the page (a kRepeatedOrder fault).
OJson list_orders(const std::vector<Order*>& all, const ListQuery& q,
                  const std::function<bool(const Order&)>& keep, bool repeat_order) {
    OJson out = OJson::array();
    std::vector<const Order*> picked;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const Order& o = **it;
        if (!keep(o) || (!q.inst_id.empty() && o.market->config.symbol != q.inst_id) ||
            (q.after && o.id >= *q.after) || (q.before && o.id <= *q.before) ||
            (q.begin && o.time < *q.begin) || (q.end && o.time > *q.end) ||
            (!q.state.empty() && okx_state(o.status) != q.state) ||
            (!q.ord_types.empty() &&
             std::find(q.ord_types.begin(), q.ord_types.end(), okx_ord_type(o)) == q.ord_types.end())) {
            continue;
        }
        picked.push_back(&o);
    }
    // With only `before`, OKX pages toward newer orders: the ones just above the cursor.
    if (q.before && !q.after && static_cast<int>(picked.size()) > q.limit) {
        picked.erase(picked.begin(), picked.end() - q.limit);
    }
    if (repeat_order && !picked.empty()) {
        picked.assign(static_cast<std::size_t>(q.limit), picked.front());
    }
    for (const Order* o : picked) {
        if (static_cast<int>(out.size()) >= q.limit) {
            break;
        }
        out.push_back(order_json(*o));
    }
    return out;
}

// The order an ordId or, without one, a clOrdId names, if it is this account's on instId.
Order* find_order(Book& book, AccountState& account, const std::string& inst_id,
                  const std::string& ord_id, const std::string& cl_ord_id) {
    if (ord_id.empty()) {
        return book.order_by_client_id(account, inst_id, cl_ord_id);
    }
    const auto id = wire::parse_int(ord_id);
    Order* order = id ? book.order(Exchange::kOkx, *id) : nullptr;
    if (order == nullptr || &book.account_at(order->account) != &account ||
        order->market->config.symbol != inst_id) {
        return nullptr;
    }
    return order;
}

}  // namespace

// OKX's ordType of an order, as its answers and its pushes write it.
std::string okx_ord_type(const Order& o) {
    if (!o.okx_ord_type.empty()) {
        return o.okx_ord_type;
    }
    if (o.type == "MARKET") {
        return "market";
    }
    if (o.type == "LIMIT_MAKER") {
        return "post_only";
    }
    if (o.time_in_force == "IOC") {
        return "ioc";
    }
    if (o.time_in_force == "FOK") {
        return "fok";
    }
    return "limit";
}

std::string okx_state(OrderStatus status) {
    switch (status) {
        case OrderStatus::kNew:
            return "live";
        case OrderStatus::kPartiallyFilled:
            return "partially_filled";
        case OrderStatus::kFilled:
            return "filled";
        case OrderStatus::kCanceled:
        case OrderStatus::kExpired:
            return "canceled";
    }
    return "live";
}

HttpReply Simulator::Impl::okx(const HttpRequest& r, bool repeat_order) {
    const std::string route = r.method + " " + r.path;
    const std::int64_t now = tarvel::clock::utc_ms();
    const wire::Params q = wire::parse_form(r.query);

    // --- public ---
    if (route == "GET /api/v5/public/time") {
        return ok(OJson::array({OJson{{"ts", ms_text(now)}}}));
    }
    if (route == "GET /api/v5/market/candles" || route == "GET /api/v5/market/history-candles") {
        return okx_candles(r, route == "GET /api/v5/market/history-candles");
    }
    if (route == "GET /api/v5/public/instruments" || route == "GET /api/v5/market/tickers" ||
        route == "GET /api/v5/market/ticker") {
        const bool single = route == "GET /api/v5/market/ticker";
        const std::string inst_type = query_param(q, "instType");
        const std::string inst_id = query_param(q, "instId");
        if (single && inst_id.empty()) {
            return empty_param("instId");
        }
        if (!single) {
            if (inst_type.empty()) {
                return empty_param("instType");
            }
            static const std::set<std::string> kTypes{"SPOT",    "MARGIN", "SWAP",
                                                      "FUTURES", "OPTION", "EVENTS"};
            if (kTypes.count(inst_type) == 0) {
                return param_error("instType");
            }
        }
        std::lock_guard lock(mutex_);
        OJson data = OJson::array();
        if (single || inst_type == "SPOT") {
            for (const MarketState* m : book_->markets(Exchange::kOkx)) {
                if (!inst_id.empty() && m->config.symbol != inst_id) {
                    continue;
                }
                data.push_back(route == "GET /api/v5/public/instruments" ? instrument_json(*m)
                                                                         : ticker_json(*m, now));
            }
        }
        if (!inst_id.empty() && data.empty()) {
            return failure(200, "51001", "Instrument ID does not exist");
        }
        return ok(std::move(data));
    }

    static const std::set<std::string> kPrivate{"GET /api/v5/account/balance",
                                                "GET /api/v5/account/config",
                                                "GET /api/v5/trade/orders-pending",
                                                "GET /api/v5/trade/orders-history",
                                                "GET /api/v5/trade/orders-history-archive",
                                                "GET /api/v5/trade/order",
                                                "POST /api/v5/trade/order",
                                                "POST /api/v5/trade/cancel-order",
                                                "GET /api/v5/trade/fills",
                                                "GET /api/v5/trade/fills-history"};
    if (kPrivate.count(route) == 0) {
        HttpReply reply;
        reply.status = 404;
        reply.content_type = "text/html";
        return reply;
    }

    // --- authentication ---
    const std::string key = r.header("OK-ACCESS-KEY");
    const std::string sign = r.header("OK-ACCESS-SIGN");
    const std::string stamp = r.header("OK-ACCESS-TIMESTAMP");
    const std::string pass = r.header("OK-ACCESS-PASSPHRASE");
    if (key.empty()) {
        return failure(401, "50103", "Request header \"OK-ACCESS-KEY\" cannot be empty");
    }
    if (pass.empty()) {
        return failure(401, "50104", "Request header \"OK-ACCESS-PASSPHRASE\" cannot be empty");
    }
    if (sign.empty()) {
        return failure(401, "50106", "Request header \"OK-ACCESS-SIGN\" cannot be empty");
    }
    if (stamp.empty()) {
        return failure(401, "50107", "Request header \"OK-ACCESS-TIMESTAMP\" cannot be empty");
    }
    const auto stamp_ms = wire::parse_iso8601_ms(stamp);
    if (!stamp_ms) {
        return failure(401, "50112", "Invalid OK-ACCESS-TIMESTAMP");
    }
    std::lock_guard lock(mutex_);
    if (std::llabs(now - *stamp_ms) > config_.okx_timestamp_window_ms) {
        return failure(401, "50102", "Timestamp request expired");
    }
    AccountState* account = book_->account(key);
    if (account == nullptr || account->config.exchange != Exchange::kOkx) {
        return failure(401, "50111", "Invalid OK-ACCESS-KEY");
    }
    if (pass != account->config.passphrase) {
        return failure(401, "50105", "Request header \"OK-ACCESS-PASSPHRASE\" incorrect");
    }
    const std::string request_path = r.query.empty() ? r.path : r.path + "?" + r.query;
    const std::string expected =
        wire::hmac_sha256_base64(account->config.secret, stamp + r.method + request_path + r.body);
    if (!wire::same_signature(sign, expected, false)) {
        return failure(401, "50113", "Invalid signature");
    }

    // --- account ---
    if (route == "GET /api/v5/account/balance") {
        std::set<std::string> wanted;
        const std::string ccy = query_param(q, "ccy");
        std::size_t start = 0;
        while (!ccy.empty() && start <= ccy.size()) {
            const std::size_t comma = std::min(ccy.find(',', start), ccy.size());
            wanted.insert(ccy.substr(start, comma - start));
            start = comma + 1;
        }
        OJson details = OJson::array();
        Decimal total;
        for (const auto& [asset, b] : account->balances) {
            const Decimal eq = b.free + b.locked;
            if ((!wanted.empty() && wanted.count(asset) == 0) || eq.is_zero()) {
                continue;
            }
            const Decimal usd = book_->usd_value(Exchange::kOkx, asset, eq);
            total += usd;
            details.push_back(OJson{{"ccy", asset},
                                    {"eq", opt(eq)},
                                    {"cashBal", opt(eq)},
                                    {"availBal", opt(b.free)},
                                    {"frozenBal", opt(b.locked)},
                                    {"ordFrozen", opt(b.locked)},
                                    {"availEq", ""},
                                    {"eqUsd", opt(usd)},
                                    {"stgyEq", "0"},
                                    {"uTime", ms_text(account->update_time)}});
        }
        return ok(OJson::array({OJson{
            {"totalEq", opt(total)}, {"uTime", ms_text(now)}, {"details", std::move(details)}}}));
    }
    if (route == "GET /api/v5/account/config") {
        const std::string uid = std::to_string(44705892343619584LL + account->uid);
        return ok(OJson::array({OJson{{"acctLv", "1"},
                                      {"feeType", "0"},
                                      {"perm", "read_only,trade"},
                                      {"uid", uid},
                                      {"mainUid", uid},
                                      {"label", "tarvel-exchange-sim"},
                                      {"ip", ""},
                                      {"posMode", "net_mode"}}}));
    }

    if (r.path == "/api/v5/trade/fills" || r.path == "/api/v5/trade/fills-history") {
        return okx_fills(r, *account, now);
    }

    // --- order lists ---
    if (r.method == "GET" && r.path != "/api/v5/trade/order") {
        const bool pending = r.path == "/api/v5/trade/orders-pending";
        const bool archive = r.path == "/api/v5/trade/orders-history-archive";
        const std::string inst_type = query_param(q, "instType");
        if (!pending && inst_type.empty()) {
            return empty_param("instType");
        }
        if (!inst_type.empty() && inst_type != "SPOT" && inst_type != "MARGIN" &&
            inst_type != "SWAP" && inst_type != "FUTURES" && inst_type != "OPTION") {
            return param_error("instType");
        }
        ListQuery query;
        if (auto e = parse_list_query(q, &query)) {
            return *e;
        }
        if (!inst_type.empty() && inst_type != "SPOT") {
            return ok(OJson::array());
        }
        std::function<bool(const Order&)> keep;
        if (pending) {
            keep = [](const Order& o) { return o.open(); };
        } else {
            keep = [now, archive](const Order& o) {
                if (o.open()) {
                    return false;
                }
                // Cancels that never filled drop out of the recent list after two hours.
                if (!archive && o.executed.is_zero() && now - o.update_time > 2 * kHourMs) {
                    return false;
                }
                return archive ? now - o.time <= 92 * kDayMs : now - o.update_time <= 7 * kDayMs;
            };
        }
        if (pending) {
            std::vector<Order*> open;
            for (const auto& [name, orders] : account->open) {
                if (query.inst_id.empty() || name == query.inst_id) {
                    for (const auto& [id, o] : orders) {
                        open.push_back(o);
                    }
                }
            }
            std::sort(open.begin(), open.end(),
                      [](const Order* a, const Order* b) { return a->id < b->id; });
            return ok(list_orders(open, query, keep, repeat_order));
        }
        return ok(list_orders(account->all, query, keep, repeat_order));
    }

    // --- GET /trade/order ---
    if (r.method == "GET") {
        const std::string inst_id = query_param(q, "instId");
        const std::string ord_id = query_param(q, "ordId");
        const std::string cl_ord_id = query_param(q, "clOrdId");
        if (inst_id.empty()) {
            return empty_param("instId");
        }
        if (ord_id.empty() && cl_ord_id.empty()) {
            return empty_param("ordId");
        }
        if (book_->market(Exchange::kOkx, inst_id) == nullptr) {
            return failure(200, "51001", "Instrument ID does not exist");
        }
        Order* order = find_order(*book_, *account, inst_id, ord_id, cl_ord_id);
        if (order == nullptr) {
            return failure(200, "51603", "Order does not exist");
        }
        return ok(OJson::array({order_json(*order)}));
    }

    // --- POST: JSON bodies ---
    OJson body;
    try {
        body = OJson::parse(r.body.empty() ? std::string("{}") : r.body);
    } catch (const nlohmann::json::exception&) {
        return failure(400, "50002", "Json data format error");
    }
    if (!body.is_object()) {
        return failure(400, "50002", "Json data format error");
    }
    auto field = [&](const char* name) -> std::string {
        const auto it = body.find(name);
        if (it == body.end() || it->is_null()) {
            return "";
        }
        return it->is_string() ? it->get<std::string>() : it->dump();
    };
    const std::string in_time = std::to_string(now * 1000);
    auto trade_reply = [&](const std::string& code, const std::string& msg, OJson item) {
        HttpReply reply;
        reply.body = OJson{{"code", code},
                           {"msg", msg},
                           {"data", OJson::array({std::move(item)})},
                           {"inTime", in_time},
                           {"outTime", std::to_string(tarvel::clock::utc_ms() * 1000 + 150)}}
                         .dump();
        return reply;
    };

    if (r.path == "/api/v5/trade/cancel-order") {
        const std::string inst_id = field("instId");
        const std::string ord_id = field("ordId");
        const std::string cl_ord_id = field("clOrdId");
        if (inst_id.empty()) {
            return empty_param("instId");
        }
        if (ord_id.empty() && cl_ord_id.empty()) {
            return empty_param("ordId");
        }
        auto item = [&](const std::string& s_code, const std::string& s_msg) {
            return OJson{{"clOrdId", cl_ord_id},
                         {"ordId", ord_id},
                         {"ts", ms_text(now)},
                         {"sCode", s_code},
                         {"sMsg", s_msg}};
        };
        if (book_->market(Exchange::kOkx, inst_id) == nullptr) {
            return trade_reply("1", "All operations failed",
                               item("51001", "Instrument ID does not exist"));
        }
        Order* order = find_order(*book_, *account, inst_id, ord_id, cl_ord_id);
        if (order == nullptr || !order->open()) {
            return trade_reply("1", "All operations failed",
                               item("51400",
                                    "Order cancellation failed as the order has been filled, "
                                    "canceled or does not exist."));
        }
        book_->cancel(*order);
        OJson done = item("0", "");
        done["clOrdId"] = order->client_id;
        done["ordId"] = std::to_string(order->id);
        return trade_reply("0", "", std::move(done));
    }

    // POST /trade/order
    for (const char* name : {"instId", "tdMode", "side", "ordType", "sz"}) {
        if (field(name).empty()) {
            return empty_param(name);
        }
    }
    const std::string inst_id = field("instId");
    const std::string cl_ord_id = field("clOrdId");
    const std::string tag = field("tag");
    auto reject = [&](const std::string& s_code, const std::string& s_msg) {
        return trade_reply("1", "All operations failed",
                           OJson{{"clOrdId", cl_ord_id},
                                 {"ordId", ""},
                                 {"tag", tag},
                                 {"ts", ms_text(now)},
                                 {"sCode", s_code},
                                 {"sMsg", s_msg},
                                 {"subCode", ""}});
    };
    MarketState* market = book_->market(Exchange::kOkx, inst_id);
    if (market == nullptr) {
        return reject("51001", "Instrument ID does not exist");
    }
    if (field("tdMode") != "cash") {
        return reject("51000", "Parameter tdMode error");
    }
    const std::string side = field("side");
    if (side != "buy" && side != "sell") {
        return reject("51000", "Parameter side error");
    }
    const std::string type = field("ordType");
    if (type != "limit" && type != "market" && type != "post_only" && type != "fok" &&
        type != "ioc") {
        return reject("51000", "Parameter ordType error");
    }
    if (!cl_ord_id.empty() && !alnum(cl_ord_id, 32)) {
        return reject("51000", "Parameter clOrdId error");
    }
    if (!tag.empty() && !alnum(tag, 16)) {
        return reject("51000", "Parameter tag error");
    }
    const std::string sz_text = field("sz");
    const auto sz = Decimal::parse(sz_text);
    if (!sz || sz->negative() || sz->is_zero()) {
        return reject("51000", "Parameter sz error");
    }
    bool ban_amend = false;
    if (body.contains("banAmend")) {
        if (!body["banAmend"].is_boolean()) {
            return reject("51000", "Parameter banAmend error");
        }
        ban_amend = body["banAmend"].get<bool>();
    }
    PlaceRequest request;
    request.buy = side == "buy";
    request.client_id = cl_ord_id;
    request.generate_client_id = false;
    request.okx_sz = sz_text;
    request.okx_tag = tag;
    request.okx_ord_type = type;
    if (type == "market") {
        std::string tgt = field("tgtCcy");
        if (tgt.empty()) {
            tgt = request.buy ? "quote_ccy" : "base_ccy";
        }
        if (tgt != "base_ccy" && tgt != "quote_ccy") {
            return reject("51000", "Parameter tgtCcy error");
        }
        request.type = "MARKET";
        request.okx_tgt_ccy = tgt;
        request.shrink_to_balance = !ban_amend;
        if (tgt == "quote_ccy") {
            request.quote_qty = *sz;
        } else {
            if (!sz->multiple_of(market->step)) {
                return reject("51121", "Order quantity must be a multiple of the lot size.");
            }
            if (*sz < market->min_qty) {
                return reject("51020",
                              "Your order should meet or exceed the minimum order amount.");
            }
            request.qty = *sz;
        }
    } else {
        const auto px = Decimal::parse(field("px"));
        if (!px || px->negative() || px->is_zero() || !px->multiple_of(market->tick)) {
            return reject("51000", "Parameter px error");
        }
        if (!sz->multiple_of(market->step)) {
            return reject("51121", "Order quantity must be a multiple of the lot size.");
        }
        if (*sz < market->min_qty) {
            return reject("51020", "Your order should meet or exceed the minimum order amount.");
        }
        if (*sz > market->max_qty) {
            return reject("51000", "Parameter sz error");
        }
        request.type = type == "post_only" ? "LIMIT_MAKER" : "LIMIT";
        request.cancel_taking_maker = true;
        request.time_in_force = type == "fok" ? "FOK" : type == "ioc" ? "IOC" : "GTC";
        request.price = *px;
        request.qty = *sz;
    }
    if (!cl_ord_id.empty()) {
        if (account->open_by_client_id.count(cl_ord_id) != 0) {
            return reject("51016", "Duplicated client order ID");
        }
    }
    const PlaceResult placed = book_->place(*account, *market, request);
    switch (placed.reject) {
        case Reject::kInsufficient:
            return reject("51008", "Order failed. Insufficient " + placed.short_asset +
                                       " balance in account.");
        case Reject::kNothingToFill:
            return reject("51020", "Your order should meet or exceed the minimum order amount.");
        case Reject::kWouldTake:
        case Reject::kNone:
            break;
    }
    return trade_reply("0", "",
                       OJson{{"clOrdId", cl_ord_id},
                             {"ordId", std::to_string(placed.order->id)},
                             {"tag", tag},
                             {"ts", ms_text(placed.order->time)},
                             {"sCode", "0"},
                             {"sMsg", ""},
                             {"subCode", ""}});
}

}  // namespace exchange_sim
