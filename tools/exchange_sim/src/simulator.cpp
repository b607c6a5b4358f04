#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include <httplib.h>

#include "base/clock.h"
#include "impl.h"
#include "server_pool.h"
#include "ws_server.h"

namespace exchange_sim {

namespace {

constexpr std::size_t kDefaultMaxThreads = 512;
constexpr int kListenBacklog = 1024;

bool starts_with(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

std::string trimmed(Decimal d) {
    return d.trimmed();
}

HttpReply binance_error(int status, int code, const std::string& msg) {
    HttpReply reply;
    reply.status = status;
    reply.body = OJson{{"code", code}, {"msg", msg}}.dump();
    return reply;
}

HttpReply okx_error(int status, const std::string& code, const std::string& msg) {
    HttpReply reply;
    reply.status = status;
    reply.body = OJson{{"code", code}, {"msg", msg}, {"data", OJson::array()}}.dump();
    return reply;
}

std::string retry_after_text(std::int64_t ms) {
    return std::to_string(std::max<std::int64_t>(1, (ms + 999) / 1000));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Impl: server

Simulator::Impl::Impl(Config config)
    : config_(std::move(config)), book_(std::make_unique<Book>(config_)) {
    enforce_weight_ = config_.enforce_weight_limit;
    weight_limit_ = config_.weight_limit;
    enforce_okx_ = config_.enforce_okx_limits;
    attach_streams();
}

Simulator::Impl::~Impl() {
    stop();
}

void Simulator::Impl::start(int port) {
    if (server_) {
        throw std::runtime_error("the simulator is running already");
    }
    {
        std::lock_guard lock(wait_mutex_);
        stopping_ = false;
    }
    auto server = std::make_unique<httplib::Server>();
    const std::size_t max_threads =
        config_.threads > 0 ? static_cast<std::size_t>(config_.threads) : kDefaultMaxThreads;
    server->new_task_queue = [max_threads] { return new ElasticPool(max_threads); };
    server->set_tcp_nodelay(true);
    server->set_keep_alive_max_count(100'000);
    // An idle kept-alive connection holds a worker, and stop() waits for it: keep that short.
    server->set_keep_alive_timeout(1);
    server->set_payload_max_length(1 << 20);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        HttpRequest r;
        r.method = req.method;
        // The raw target keeps the query exactly as it was sent, which the signatures cover.
        const std::size_t q = req.target.find('?');
        r.path = q == std::string::npos ? req.target : req.target.substr(0, q);
        r.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
        r.body = req.body;
        r.header = [&req](const std::string& name) { return req.get_header_value(name.c_str()); };
        bool drop = false;
        HttpReply reply;
        try {
            reply = serve(r, &drop);
        } catch (const std::exception& e) {
            reply.status = 500;
            reply.body = nlohmann::json{{"error", e.what()}}.dump();
        }
        if (drop) {
            // Headers go out promising a body that never comes; the connection then closes.
            res.set_content_provider(
                64, "application/json",
                [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            res.set_header(name.c_str(), value);
        }
        res.set_content(reply.body, reply.content_type.c_str());
    };
    // Plain handlers rather than a pre-routing hook: only they see the request body.
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Delete(".*", handler);
    server->Patch(".*", handler);
    // httplib listens with a backlog of five: a burst of new connections (hundreds of bots
    // starting at once) would lose SYNs and stall clients for a second each. Keep the socket to
    // listen on it again with a real backlog once bound.
    socket_t listening = INVALID_SOCKET;
    server->set_socket_options([&listening](socket_t sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    int bound = port;
    if (port == 0) {
        bound = server->bind_to_any_port("127.0.0.1");
        if (bound <= 0) {
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
    } else if (!server->bind_to_port("127.0.0.1", port)) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    if (listening != INVALID_SOCKET) {
        ::listen(listening, kListenBacklog);
    }
    port_ = bound;
    httplib::Server* raw = server.get();
    server_ = std::move(server);
    thread_ = std::thread([raw] { raw->listen_after_bind(); });
    // The socket listens already; wait until the accept loop runs so stop() cannot race it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!raw->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
}

void Simulator::Impl::stop() {
    if (streams_) {
        streams_->stop();
    }
    {
        std::lock_guard lock(wait_mutex_);
        stopping_ = true;
    }
    wait_cv_.notify_all();
    if (server_) {
        server_->stop();
        if (thread_.joinable()) {
            thread_.join();
        }
        server_.reset();
    }
}

void Simulator::Impl::wait_real_ms(int ms) {
    std::unique_lock lock(wait_mutex_);
    wait_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

HttpReply Simulator::Impl::serve(const HttpRequest& r, bool* drop) {
    if (swinging_) {
        std::lock_guard lock(mutex_);
        follow_swing(tarvel::clock::utc_ms());
    }
    if (starts_with(r.path, "/_sim/")) {
        return control(r);
    }
    const bool is_binance = starts_with(r.path, "/api/v3/");
    const bool is_okx = starts_with(r.path, "/api/v5/");
    std::optional<Fault> fault;
    // A repeated order is an answer gone wrong, not a refusal: the request is served, and
    // counted against the limits, as any other.
    bool repeat_order = false;
    std::optional<HttpReply> limited;
    std::int64_t used = 0;
    int weight_limit = 0;
    {
        std::lock_guard lock(mutex_);
        weight_limit = weight_limit_;
        log_.counts[r.method + " " + r.path] += 1;
        log_.total += 1;
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            if (it->endpoint.empty() || it->endpoint == r.path ||
                it->endpoint == r.method + " " + r.path) {
                fault = *it;
                if (--it->count <= 0) {
                    faults_.erase(it);
                }
                break;
            }
        }
        if (fault && fault->kind == FaultKind::kRepeatedOrder) {
            repeat_order = true;
            fault.reset();
        }
        const std::int64_t now = tarvel::clock::utc_ms();
        if (is_binance) {
            limited = binance_limit(r, now, &used, fault.has_value());
            if (fault && enforce_weight_) {
                // An injected 429 or 418 binds like one of the limit's own: whoever sends
                // before its Retry-After ends is banned, or stays banned.
                const std::int64_t until = now + fault->retry_after_s * 1000LL;
                if (fault->kind == FaultKind::kRateLimited) {
                    limited_since_ms_ = now;
                    limited_until_ms_ = std::max(limited_until_ms_, until);
                    limited_by_weight_ = false;
                } else if (fault->kind == FaultKind::kBanned) {
                    banned_since_ms_ = now;
                    banned_until_ms_ = std::max(banned_until_ms_, until);
                }
            }
        } else if (is_okx && !fault) {
            limited = okx_limit(r, now);
        }
    }

    auto normal = [&]() -> HttpReply {
        if (is_binance) {
            return binance(r, repeat_order);
        }
        if (is_okx) {
            return okx(r, repeat_order);
        }
        HttpReply reply;
        reply.status = 404;
        reply.content_type = "text/html";
        return reply;
    };
    HttpReply reply;
    if (fault && fault->kind == FaultKind::kTimeout) {
        // A placement or a cancel is carried out when it arrives and only its answer is late, so
        // a client that gave up meanwhile finds the outcome already there; a read answers with
        // what holds once the delay is over.
        const bool changes = r.method != "GET";
        if (fault->execute && changes) {
            reply = normal();
        }
        wait_real_ms(fault->delay_ms);
        if (!fault->execute) {
            *drop = true;
            return reply;
        }
        if (!changes) {
            reply = normal();
        }
    } else if (fault && fault->kind == FaultKind::kDropped) {
        if (fault->execute) {
            normal();
        }
        *drop = true;
        return reply;
    } else if (fault) {
        if (fault->execute && fault->kind == FaultKind::kServerError) {
            // The exchange's back end did the work and its front answered 5xx all the same: the
            // outcome the client cannot tell from one that was never carried out.
            normal();
        }
        reply = fault_reply(*fault, is_okx ? Exchange::kOkx : Exchange::kBinance, weight_limit);
    } else if (limited) {
        reply = *limited;
    } else {
        reply = normal();
    }
    if (is_binance) {
        reply.headers.emplace_back("X-MBX-USED-WEIGHT-1M", std::to_string(used));
        if (reply.content_type == "application/json") {
            reply.content_type = "application/json;charset=UTF-8";
        }
    }
    return reply;
}

void Simulator::Impl::expire_weight(std::int64_t now) {
    while (!weight_log_.empty() && weight_log_.front().first <= now - 60'000) {
        weight_used_ -= weight_log_.front().second;
        weight_log_.pop_front();
    }
}

std::optional<HttpReply> Simulator::Impl::binance_limit(const HttpRequest& r, std::int64_t now,
                                                        std::int64_t* used, bool faulted) {
    const int weight = binance_weight(r);
    log_.binance_weight += weight;
    if (!weight_log_.empty() && now < weight_log_.back().first) {
        weight_log_.clear();  // the clock went back (a test set it): start counting afresh
        weight_used_ = 0;
    }
    expire_weight(now);
    // Refused requests count too, as they do on the exchange.
    weight_log_.emplace_back(now, weight);
    weight_used_ += weight;
    *used = weight_used_;
    if (!enforce_weight_ || faulted) {
        return std::nullopt;
    }
    // Counts the requests that earned a ban, or met one when they could have been held back
    // (not those on their way when it began).
    const auto banned = [&](bool earned) {
        if (earned || now - banned_since_ms_ > kInFlightGraceMs) {
            ++log_.binance_bans;
        }
        HttpReply reply =
            binance_error(418, -1003,
                          "Way too much request weight used; IP banned until " +
                              std::to_string(banned_until_ms_) +
                              ". Please use WebSocket Streams for live updates to avoid bans.");
        reply.headers.emplace_back("Retry-After", retry_after_text(banned_until_ms_ - now));
        return reply;
    };
    if (now < banned_until_ms_) {
        return banned(false);
    }
    const auto too_many = [&](std::int64_t until) {
        if (limited_by_weight_) {
            ++log_.binance_rate_limited;
        }
        HttpReply reply = binance_error(
            429, -1003,
            "Too much request weight used; current limit is " + std::to_string(weight_limit_) +
                " request weight per 1 MINUTE. Please use WebSocket Streams for live updates to "
                "avoid polling the API.");
        reply.headers.emplace_back("Retry-After", retry_after_text(until - now));
        return reply;
    };
    if (now < limited_until_ms_ && now - limited_since_ms_ <= kInFlightGraceMs) {
        return too_many(limited_until_ms_);
    }
    if (now < limited_until_ms_) {
        // Sent before the 429's Retry-After ended: a ban, twice as long for each repeat, from
        // 2 minutes up to 3 days.
        const std::int64_t base = 120'000;
        const std::int64_t most = 3LL * 24 * 3600 * 1000;
        const std::int64_t length = std::min(most, base << std::min(bans_, 12));
        ++bans_;
        banned_since_ms_ = now;
        banned_until_ms_ = now + length;
        limited_until_ms_ = 0;
        return banned(true);
    }
    if (weight_used_ <= weight_limit_) {
        return std::nullopt;
    }
    // Retry-After: until enough of the minute's weight has left it to fall back to the limit.
    std::int64_t left = weight_used_;
    std::int64_t until = now + 1000;
    for (const auto& [at, w] : weight_log_) {
        left -= w;
        until = at + 60'000;
        if (left <= weight_limit_) {
            break;
        }
    }
    limited_since_ms_ = now;
    limited_until_ms_ = now + std::stoll(retry_after_text(until - now)) * 1000;
    limited_by_weight_ = true;
    return too_many(limited_until_ms_);
}

std::optional<HttpReply> Simulator::Impl::okx_limit(const HttpRequest& r, std::int64_t now) {
    if (!enforce_okx_) {
        return std::nullopt;
    }
    struct Row {
        const char* route;
        std::size_t limit;
        const char* key;  // "ip", "ip+instType", "user", "user+instId"
    };
    static constexpr Row kRows[] = {
        {"GET /api/v5/public/time", 10, "ip"},
        {"GET /api/v5/public/instruments", 20, "ip+instType"},
        {"GET /api/v5/public/price-limit", 20, "ip"},
        {"GET /api/v5/market/tickers", 20, "ip"},
        {"GET /api/v5/market/ticker", 20, "ip"},
        {"GET /api/v5/market/candles", 40, "ip"},
        {"GET /api/v5/market/history-candles", 20, "ip"},
        {"GET /api/v5/account/balance", 10, "user"},
        {"GET /api/v5/trade/orders-pending", 60, "user"},
        {"GET /api/v5/trade/orders-history", 40, "user"},
        {"GET /api/v5/trade/order", 60, "user+instId"},
        {"POST /api/v5/trade/order", 60, "user+instId"},
        {"POST /api/v5/trade/cancel-order", 60, "user+instId"},
        {"GET /api/v5/trade/fills", 60, "user"},
        {"GET /api/v5/trade/fills-history", 10, "user"},
    };
    const std::string route = r.method + " " + r.path;
    const Row* row = nullptr;
    for (const auto& candidate : kRows) {
        if (route == candidate.route) {
            row = &candidate;
        }
    }
    if (row == nullptr) {
        return std::nullopt;
    }
    const auto field = [&](const std::string& name) -> std::string {
        for (const auto& [key, value] : wire::parse_form(r.query)) {
            if (key == name) {
                return value;
            }
        }
        if (!r.body.empty()) {
            const auto json = nlohmann::json::parse(r.body, nullptr, false);
            if (json.is_object() && json.contains(name) && json[name].is_string()) {
                return json[name].get<std::string>();
            }
        }
        return {};
    };
    const std::string how = row->key;
    std::string key = route;
    if (how == "ip+instType") {
        key += " " + field("instType");
    } else if (how == "user") {
        key += " " + r.header("OK-ACCESS-KEY");
    } else if (how == "user+instId") {
        key += " " + r.header("OK-ACCESS-KEY") + " " + field("instId");
    }
    auto& window = okx_windows_[key];
    if (!window.empty() && now < window.back()) {
        window.clear();
    }
    while (!window.empty() && window.front() <= now - 2000) {
        window.pop_front();
    }
    if (window.size() >= row->limit) {
        ++log_.okx_rate_limited;
        return okx_error(429, "50011",
                         "Rate limit reached. Please refer to API documentation and throttle "
                         "requests accordingly");
    }
    window.push_back(now);
    return std::nullopt;
}

HttpReply Simulator::Impl::fault_reply(const Fault& f, Exchange exchange, int weight_limit) {
    const bool binance = exchange == Exchange::kBinance;
    const std::int64_t now = tarvel::clock::utc_ms();
    auto with_code = [&](int status, int b_code, const std::string& b_msg,
                         const std::string& o_code, const std::string& o_msg) {
        if (!f.code.empty()) {
            if (binance) {
                const auto code = wire::parse_int(f.code[0] == '-' ? f.code.substr(1) : f.code);
                const int value =
                    code ? static_cast<int>(f.code[0] == '-' ? -*code : *code) : -1000;
                return binance_error(status, value, f.message);
            }
            return okx_error(status, f.code, f.message);
        }
        return binance ? binance_error(status, b_code, b_msg) : okx_error(status, o_code, o_msg);
    };
    HttpReply reply;
    switch (f.kind) {
        case FaultKind::kRateLimited:
            reply = with_code(429, -1003,
                              "Too much request weight used; current limit is " +
                                  std::to_string(weight_limit) +
                                  " request weight per 1 MINUTE. Please use WebSocket Streams for "
                                  "live updates to avoid polling the API.",
                              "50011",
                              "Rate limit reached. Please refer to API documentation and throttle "
                              "requests accordingly");
            reply.headers.emplace_back("Retry-After", std::to_string(f.retry_after_s));
            break;
        case FaultKind::kBanned:
            reply = with_code(418, -1003,
                              "Way too much request weight used; IP banned until " +
                                  std::to_string(now + f.retry_after_s * 1000LL) +
                                  ". Please use WebSocket Streams for live updates to avoid bans.",
                              "50011",
                              "Rate limit reached. Please refer to API documentation and throttle "
                              "requests accordingly");
            reply.headers.emplace_back("Retry-After", std::to_string(f.retry_after_s));
            break;
        case FaultKind::kServerError: {
            const int status = f.status > 0 ? f.status : 500;
            if (status == 503) {
                reply =
                    with_code(status, -1008,
                              "Server is currently overloaded with other requests. Please try "
                              "again in a few minutes.",
                              "50001", "Service temporarily unavailable. Please try again later");
            } else if (status == 504) {
                reply = with_code(status, -1007,
                                  "Timeout waiting for response from backend server. Send status "
                                  "unknown; execution status unknown.",
                                  "50004", "Endpoint request timeout. ");
            } else {
                reply = with_code(status, -1001,
                                  "Internal error; unable to process your request. Please try "
                                  "again.",
                                  "50026", "System error. Try again later");
            }
            break;
        }
        case FaultKind::kAuthError:
            reply = with_code(401, -2015, "Invalid API-key, IP, or permissions for action.",
                              "50113", "Invalid signature");
            break;
        case FaultKind::kClockSkew:
            reply = with_code(binance ? 400 : 401, -1021,
                              "Timestamp for this request is outside of the recvWindow.", "50102",
                              "Timestamp request expired");
            break;
        case FaultKind::kCustom:
        case FaultKind::kRepeatedOrder:  // served, see serve()
        case FaultKind::kTimeout:
        case FaultKind::kDropped: {
            const int status = f.status > 0 ? f.status : (binance ? 400 : 200);
            reply = with_code(status, 0, "", "", "");
            if (f.code.empty()) {
                reply = binance ? binance_error(status, -1000, f.message)
                                : okx_error(status, "50000", f.message);
            }
            break;
        }
    }
    return reply;
}

// ---------------------------------------------------------------------------------------------
// Impl: state helpers shared by the C++ and HTTP control APIs (called under mutex_)

AccountState& Simulator::Impl::account_or_throw(const std::string& api_key) {
    AccountState* account = book_->account(api_key);
    if (account == nullptr) {
        throw SimError("no account with this apiKey");
    }
    return *account;
}

MarketState& Simulator::Impl::market_or_throw(Exchange exchange, const std::string& symbol) {
    MarketState* m = book_->market(exchange, symbol);
    if (m == nullptr) {
        throw SimError("no market '" + symbol + "' on " + exchange_name(exchange));
    }
    return *m;
}

Order& Simulator::Impl::order_or_throw(AccountState& account, const std::string& order_id) {
    const auto id = wire::parse_int(order_id);
    Order* order = id ? book_->order(account.config.exchange, *id) : nullptr;
    if (order == nullptr || &book_->account_at(order->account) != &account) {
        throw SimError("no order '" + order_id + "' of this account");
    }
    return *order;
}

OrderInfo Simulator::Impl::order_info(const Order& o) {
    OrderInfo info;
    info.exchange = o.exchange;
    info.api_key = book_->account_at(o.account).config.api_key;
    info.symbol = o.market->config.symbol;
    info.order_id = std::to_string(o.id);
    info.client_order_id = o.client_id;
    info.side = o.buy ? "BUY" : "SELL";
    info.type = o.type;
    info.status = binance_status(o.status);
    info.price = trimmed(o.price);
    info.quantity = trimmed(o.orig_qty);
    info.executed_quantity = trimmed(o.executed);
    info.quote_quantity = trimmed(o.cumm_quote);
    Decimal fee;
    for (const auto& [asset, amount] : o.fees) {
        if (info.fee_asset.empty()) {
            info.fee_asset = asset;
        }
        fee += amount;
    }
    info.fee = trimmed(fee);
    info.time_ms = o.time;
    info.update_ms = o.update_time;
    info.placed_outside = o.outside;
    return info;
}

nlohmann::json order_info_to_json(const OrderInfo& i) {
    return nlohmann::json{{"exchange", exchange_name(i.exchange)},
                          {"apiKey", i.api_key},
                          {"symbol", i.symbol},
                          {"orderId", i.order_id},
                          {"clientOrderId", i.client_order_id},
                          {"side", i.side},
                          {"type", i.type},
                          {"status", i.status},
                          {"price", i.price},
                          {"quantity", i.quantity},
                          {"executedQuantity", i.executed_quantity},
                          {"quoteQuantity", i.quote_quantity},
                          {"fee", i.fee},
                          {"feeAsset", i.fee_asset},
                          {"time", i.time_ms},
                          {"updateTime", i.update_ms},
                          {"placedOutside", i.placed_outside}};
}

OrderInfo Simulator::Impl::place_outside(const std::string& api_key, const std::string& symbol,
                                         const OrderRequest& request) {
    AccountState& account = account_or_throw(api_key);
    MarketState& market = market_or_throw(account.config.exchange, symbol);
    std::string side = request.side;
    std::string type = request.type.empty() ? "LIMIT" : request.type;
    for (auto* s : {&side, &type}) {
        std::transform(s->begin(), s->end(), s->begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    }
    if (side != "BUY" && side != "SELL") {
        throw SimError("side must be BUY or SELL");
    }
    if (type != "LIMIT" && type != "MARKET") {
        throw SimError("type must be LIMIT or MARKET");
    }
    PlaceRequest p;
    p.buy = side == "BUY";
    p.type = type;
    p.qty = Decimal::parse_or_throw(request.quantity, "quantity");
    if (p.qty <= Decimal{}) {
        throw SimError("quantity must be greater than 0");
    }
    if (type == "LIMIT") {
        p.price = Decimal::parse_or_throw(request.price, "price");
        if (p.price <= Decimal{}) {
            throw SimError("price must be greater than 0");
        }
    }
    p.client_id = request.client_order_id;
    p.generate_client_id = account.config.exchange == Exchange::kBinance;
    p.outside = true;
    const PlaceResult placed = book_->place(account, market, p);
    if (placed.reject == Reject::kInsufficient) {
        throw SimError("insufficient " + placed.short_asset + " balance");
    }
    if (placed.reject != Reject::kNone) {
        throw SimError("the order cannot be placed");
    }
    return order_info(*placed.order);
}

nlohmann::json Simulator::Impl::state_json() {
    nlohmann::json markets = nlohmann::json::array();
    for (const MarketState* m : book_->all_markets()) {
        markets.push_back({{"exchange", exchange_name(m->exchange)},
                           {"symbol", m->config.symbol},
                           {"base", m->config.base},
                           {"quote", m->config.quote},
                           {"price", trimmed(m->price)},
                           {"tickSize", m->config.tick_size},
                           {"stepSize", m->config.step_size},
                           {"minQty", m->config.min_qty},
                           {"maxQty", m->config.max_qty},
                           {"minNotional", m->config.min_notional},
                           {"restingBuys", m->buys.size()},
                           {"restingSells", m->sells.size()}});
    }
    nlohmann::json accounts = nlohmann::json::array();
    for (const AccountState* a : book_->accounts()) {
        nlohmann::json balances = nlohmann::json::object();
        for (const auto& [asset, b] : a->balances) {
            balances[asset] = {{"free", trimmed(b.free)}, {"locked", trimmed(b.locked)}};
        }
        nlohmann::json orders = nlohmann::json::array();
        for (const Order* o : a->all) {
            orders.push_back(order_info_to_json(order_info(*o)));
        }
        accounts.push_back({{"exchange", exchange_name(a->config.exchange)},
                            {"apiKey", a->config.api_key},
                            {"balances", balances},
                            {"orders", orders}});
    }
    return {{"serverTime", tarvel::clock::utc_ms()}, {"markets", markets}, {"accounts", accounts}};
}

// ---------------------------------------------------------------------------------------------
// Simulator

Simulator::Simulator(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {
    impl_->owner_ = this;
}
Simulator::~Simulator() {
    impl_->stop();
}

void Simulator::start(int port) {
    impl_->start(port);
}
int Simulator::port() const {
    return impl_->port();
}
std::string Simulator::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port());
}
void Simulator::stop() {
    impl_->stop();
}
InProcessReply Simulator::handle(const InProcessRequest& request) {
    HttpRequest r;
    r.method = request.method;
    r.path = request.path;
    r.query = request.query;
    r.body = request.body;
    r.header = [&request](const std::string& name) {
        for (const auto& [key, value] : request.headers) {
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                })) {
                return value;
            }
        }
        return std::string();
    };
    InProcessReply out;
    bool drop = false;
    HttpReply reply;
    try {
        reply = impl_->serve(r, &drop);
    } catch (const std::exception& e) {
        reply.status = 500;
        reply.body = nlohmann::json{{"error", e.what()}}.dump();
    }
    out.dropped = drop;
    out.status = reply.status;
    out.body = std::move(reply.body);
    out.headers = std::move(reply.headers);
    out.headers.emplace_back("Content-Type", reply.content_type);
    return out;
}

const Config& Simulator::config() const {
    return impl_->config_;
}

std::vector<Account> Simulator::accounts() const {
    std::lock_guard lock(impl_->mutex_);
    std::vector<Account> out;
    for (const AccountState* a : impl_->book_->accounts()) {
        out.push_back(a->config);
    }
    return out;
}

Account Simulator::binance_account() const {
    for (const Account& a : accounts()) {
        if (a.exchange == Exchange::kBinance) {
            return a;
        }
    }
    throw SimError("no Binance account in the configuration");
}

Account Simulator::okx_account() const {
    for (const Account& a : accounts()) {
        if (a.exchange == Exchange::kOkx) {
            return a;
        }
    }
    throw SimError("no OKX account in the configuration");
}

void Simulator::set_price(Exchange exchange, const std::string& symbol, const std::string& price) {
    const Decimal value = Decimal::parse_or_throw(price, "price");
    if (value <= Decimal{}) {
        throw SimError("price must be greater than 0");
    }
    std::lock_guard lock(impl_->mutex_);
    impl_->book_->set_price(impl_->market_or_throw(exchange, symbol), value);
}

std::string Simulator::price(Exchange exchange, const std::string& symbol) const {
    std::lock_guard lock(impl_->mutex_);
    return trimmed(impl_->market_or_throw(exchange, symbol).price);
}

void Simulator::step_price(Exchange exchange, const std::string& symbol,
                           const std::vector<std::string>& path) {
    for (const std::string& point : path) {
        set_price(exchange, symbol, point);
    }
}

void Simulator::set_pair_price(const std::string& base, const std::string& quote,
                               const std::string& price) {
    const Decimal value = Decimal::parse_or_throw(price, "price");
    if (value <= Decimal{}) {
        throw SimError("price must be greater than 0");
    }
    std::lock_guard lock(impl_->mutex_);
    bool found = false;
    for (MarketState* m : impl_->book_->all_markets()) {
        if (m->config.base == base && m->config.quote == quote) {
            impl_->book_->set_price(*m, value);
            found = true;
        }
    }
    if (!found) {
        throw SimError("no market " + base + "/" + quote);
    }
}

void Simulator::set_market_rules(Exchange exchange, const std::string& symbol,
                                 const MarketRulesChange& change) {
    // Every value is read before any is applied, so a bad one leaves the market as it was.
    struct Rule {
        const std::optional<std::string>& text;
        const char* name;
        bool positive;
        std::string Market::*config;
        Decimal MarketState::*state;
        Decimal value{};
    };
    Rule rules[] = {
        {change.tick_size, "tickSize", true, &Market::tick_size, &MarketState::tick},
        {change.step_size, "stepSize", true, &Market::step_size, &MarketState::step},
        {change.min_qty, "minQty", false, &Market::min_qty, &MarketState::min_qty},
        {change.max_qty, "maxQty", true, &Market::max_qty, &MarketState::max_qty},
        {change.min_notional, "minNotional", false, &Market::min_notional,
         &MarketState::min_notional},
    };
    for (Rule& r : rules) {
        if (!r.text) {
            continue;
        }
        r.value = Decimal::parse_or_throw(*r.text, r.name);
        if (r.value.negative() || (r.positive && r.value.is_zero())) {
            throw SimError(std::string(r.name) +
                           (r.positive ? ": must be greater than 0" : ": must not be negative"));
        }
    }
    std::lock_guard lock(impl_->mutex_);
    MarketState& market = impl_->market_or_throw(exchange, symbol);
    for (const Rule& r : rules) {
        if (r.text) {
            market.*(r.state) = r.value;
            market.config.*(r.config) = *r.text;
        }
    }
}

void Simulator::random_walk_step(double max_fraction) {
    std::lock_guard lock(impl_->mutex_);
    Book& book = *impl_->book_;
    std::uniform_real_distribution<double> move(-max_fraction, max_fraction);
    for (MarketState* m : book.all_markets()) {
        const double next = m->price.to_double() * (1.0 + move(book.random()));
        Decimal price = Decimal::from_double(next).floor_to(m->tick);
        if (price < m->tick) {
            price = m->tick;
        }
        book.set_price(*m, price);
    }
}

void Simulator::create_account(const Account& account) {
    std::lock_guard lock(impl_->mutex_);
    impl_->book_->add_account(account);
}

std::map<std::string, Balance> Simulator::balances(const std::string& api_key) const {
    std::lock_guard lock(impl_->mutex_);
    std::map<std::string, Balance> out;
    for (const auto& [asset, b] : impl_->account_or_throw(api_key).balances) {
        out[asset] = Balance{trimmed(b.free), trimmed(b.locked)};
    }
    return out;
}

void Simulator::set_balance(const std::string& api_key, const std::string& asset,
                            const std::string& free) {
    const Decimal value = Decimal::parse_or_throw(free, "free");
    if (value.negative()) {
        throw SimError("a balance cannot be negative");
    }
    std::lock_guard lock(impl_->mutex_);
    AccountState& account = impl_->account_or_throw(api_key);
    impl_->book_->balance(account, asset).free = value;
    account.update_time = tarvel::clock::utc_ms();
}

void Simulator::set_fees(const FeeConfig& fees) {
    std::lock_guard lock(impl_->mutex_);
    impl_->book_->set_fees(fees);
}

OrderInfo Simulator::place_order(const std::string& api_key, const std::string& symbol,
                                 const OrderRequest& request) {
    std::lock_guard lock(impl_->mutex_);
    return impl_->place_outside(api_key, symbol, request);
}

std::vector<OrderInfo> Simulator::fill_orders(const std::string& api_key,
                                              const std::vector<std::string>& order_ids) {
    std::lock_guard lock(impl_->mutex_);
    auto& account = impl_->account_or_throw(api_key);
    std::vector<Order*> orders;
    for (const auto& id : order_ids) {
        Order& order = impl_->order_or_throw(account, id);
        if (!order.open()) {
            throw SimError("order " + id + " is not open");
        }
        orders.push_back(&order);
    }
    std::vector<OrderInfo> out;
    for (Order* order : orders) {
        impl_->book_->fill(*order, order->orig_qty - order->executed, order->price, true);
        out.push_back(impl_->order_info(*order));
    }
    return out;
}

OrderInfo Simulator::fill_order(const std::string& api_key, const std::string& order_id,
                                const std::string& quantity) {
    std::lock_guard lock(impl_->mutex_);
    Order& order = impl_->order_or_throw(impl_->account_or_throw(api_key), order_id);
    if (!order.open()) {
        throw SimError("order " + order_id + " is not open");
    }
    Decimal qty = order.orig_qty - order.executed;
    if (!quantity.empty()) {
        qty = Decimal::parse_or_throw(quantity, "quantity");
        if (qty <= Decimal{}) {
            throw SimError("quantity must be greater than 0");
        }
    }
    impl_->book_->fill(order, qty, order.price, true);
    return impl_->order_info(order);
}

OrderInfo Simulator::cancel_order(const std::string& api_key, const std::string& order_id) {
    std::lock_guard lock(impl_->mutex_);
    Order& order = impl_->order_or_throw(impl_->account_or_throw(api_key), order_id);
    if (!order.open()) {
        throw SimError("order " + order_id + " is not open");
    }
    impl_->book_->cancel(order);
    return impl_->order_info(order);
}

std::vector<OrderInfo> Simulator::orders(const std::string& api_key, const std::string& symbol,
                                         bool open_only) const {
    std::lock_guard lock(impl_->mutex_);
    std::vector<OrderInfo> out;
    for (const Order* o : impl_->account_or_throw(api_key).all) {
        if ((symbol.empty() || o->market->config.symbol == symbol) && (!open_only || o->open())) {
            out.push_back(impl_->order_info(*o));
        }
    }
    return out;
}

OrderInfo Simulator::order(const std::string& api_key, const std::string& order_id) const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->order_info(impl_->order_or_throw(impl_->account_or_throw(api_key), order_id));
}

std::int64_t Simulator::trades_made() const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->book_->trades_made();
}

RequestLog Simulator::request_log() const {
    std::lock_guard lock(impl_->mutex_);
    impl_->expire_weight(tarvel::clock::utc_ms());
    RequestLog log = impl_->log_;
    log.binance_weight_1m = impl_->weight_used_;
    return log;
}

void Simulator::clear_request_log() {
    std::lock_guard lock(impl_->mutex_);
    impl_->log_ = RequestLog{};
}

void Simulator::inject_fault(const Fault& fault) {
    if (fault.count <= 0) {
        throw SimError("a fault needs a count of at least 1");
    }
    std::lock_guard lock(impl_->mutex_);
    impl_->faults_.push_back(fault);
}

void Simulator::clear_faults() {
    std::lock_guard lock(impl_->mutex_);
    impl_->faults_.clear();
}

void Simulator::set_weight_limit(bool enforce, int limit) {
    if (limit <= 0) {
        throw SimError("the weight limit must be positive");
    }
    std::lock_guard lock(impl_->mutex_);
    impl_->enforce_weight_ = enforce;
    impl_->weight_limit_ = limit;
    impl_->banned_until_ms_ = 0;
    impl_->limited_until_ms_ = 0;
    impl_->bans_ = 0;
}

void Simulator::set_okx_limits(bool enforce) {
    std::lock_guard lock(impl_->mutex_);
    impl_->enforce_okx_ = enforce;
    impl_->okx_windows_.clear();
}

void Simulator::reset() {
    std::lock_guard lock(impl_->mutex_);
    impl_->book_ = std::make_unique<Book>(impl_->config_);
    impl_->attach_streams();
    impl_->faults_.clear();
    impl_->log_ = RequestLog{};
    impl_->weight_log_.clear();
    impl_->weight_used_ = 0;
    impl_->limited_until_ms_ = 0;
    impl_->banned_until_ms_ = 0;
    impl_->bans_ = 0;
    impl_->enforce_weight_ = impl_->config_.enforce_weight_limit;
    impl_->weight_limit_ = impl_->config_.weight_limit;
    impl_->enforce_okx_ = impl_->config_.enforce_okx_limits;
    impl_->okx_windows_.clear();
    impl_->order_counts_.clear();
}

nlohmann::json Simulator::state_json() const {
    std::lock_guard lock(impl_->mutex_);
    return impl_->state_json();
}

}  // namespace exchange_sim
