#include "ws_server.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include "base/clock.h"
// The hand-off to a Qt thread that the thread sanitizer can follow (header only).
#include "exchange/stream/task_port.h"
#include "impl.h"
#include "wire.h"

namespace exchange_sim {

namespace ws_detail {

using OJson = nlohmann::ordered_json;

enum class Kind { kBinanceMarket, kBinanceApi, kOkxPublic, kOkxPrivate, kOkxBusiness };

constexpr int kBinanceMaxStreams = 1024;
constexpr int kBinanceMessagesPerSecond = 5;
constexpr qint64 kBinancePingEveryMs = 20'000;
constexpr qint64 kBinancePongWithinMs = 60'000;
constexpr qint64 kOkxIdleMs = 30'000;
constexpr qint64 kLifetimeMs = 24LL * 3600 * 1000;
constexpr std::int64_t kOkxLoginWindowS = 30;
constexpr std::int64_t kBinanceDefaultWindowMs = 5000;
constexpr std::int64_t kBinanceMaxWindowMs = 60000;

qint64 real_ms() {
    return QDateTime::currentMSecsSinceEpoch();
}

std::string text(const QString& s) {
    return s.toStdString();
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

struct Conn {
    QWebSocket* socket = nullptr;
    Kind kind = Kind::kBinanceMarket;
    std::string path;
    std::string conn_id;
    qint64 opened_ms = 0;
    qint64 last_client_ms = 0;
    qint64 last_ping_ms = 0;
    qint64 last_pong_ms = 0;
    std::deque<qint64> recent;  // incoming messages of the last second (Binance)
    // Binance market
    bool combined = false;
    std::vector<std::string> streams;  // in subscription order
    // Binance WebSocket API: subscription id -> API key
    std::map<int, std::string> subscriptions;
    int next_subscription = 0;
    // OKX
    std::string okx_key;
    bool okx_logged_in = false;
    std::set<std::string> okx_tickers;
    bool okx_orders = false;
    std::string okx_orders_inst;  // "" = every SPOT instrument
    bool okx_account = false;
};

// A push prepared under the simulator's lock.
struct Push {
    enum class What { kPrice, kOrder, kBalance };
    What what = What::kPrice;
    Exchange exchange = Exchange::kBinance;
    std::string symbol;   // prices and OKX orders: the market
    std::string api_key;  // orders and balances: the account
    std::string uid;
    OJson book_ticker, mini_ticker, okx_ticker;  // prices
    OJson payload;                               // orders and balances
};

}  // namespace ws_detail

using namespace ws_detail;

struct StreamServer::State {
    explicit State(Simulator::Impl& s) : sim(s) {}

    Simulator::Impl& sim;
    std::unique_ptr<QThread> thread;
    // Lives on the thread; parent of the server. Posted to under port_mutex, so that a post from
    // the simulator's threads never meets its deletion.
    tarvel::stream::TaskPort* context = nullptr;
    std::mutex port_mutex;
    std::atomic<bool> running{false};
    // The same object, for the thread's own use (connections' contexts, parents); set before the
    // thread starts and kept until it has ended.
    QObject* home = nullptr;
    QWebSocketServer* server = nullptr;
    QTimer* timer = nullptr;
    std::atomic<int> port{0};
    std::map<QWebSocket*, Conn> conns;  // the thread's only
    std::atomic<bool> silent{false};
    std::atomic<int> lose{0};
    std::int64_t update_id = 1;  // under the simulator's lock
    mutable std::mutex count_mutex;
    std::vector<std::string> paths;  // of open connections, for connections()
    std::mt19937_64 random{20270104};

    // Runs fn on the stream thread, after what was queued before.
    void post(std::function<void()> fn) {
        std::lock_guard lock(port_mutex);
        if (context != nullptr) {
            context->post(std::move(fn));
        }
    }

    void refresh_paths() {
        std::lock_guard lock(count_mutex);
        paths.clear();
        for (const auto& [socket, c] : conns) {
            paths.push_back(c.path);
        }
    }

    void send(Conn& c, const OJson& json) {
        if (silent.load()) {
            return;
        }
        c.socket->sendTextMessage(QString::fromStdString(json.dump()));
    }
    void send_text(Conn& c, const std::string& t) {
        if (silent.load()) {
            return;
        }
        c.socket->sendTextMessage(QString::fromStdString(t));
    }
    // User data pushes can be lost on request.
    bool lost() {
        int n = lose.load();
        while (n > 0) {
            if (lose.compare_exchange_weak(n, n - 1)) {
                return true;
            }
        }
        return false;
    }

    void accept();
    void on_text(QWebSocket* socket, const QString& message);
    void tick();
    void binance_market(Conn& c, const OJson& request);
    void binance_api(Conn& c, const OJson& request);
    void okx(Conn& c, const std::string& message);
    void deliver(const Push& push);
    void push_initial_binance(Conn& c, const std::vector<std::string>& streams);
    OJson okx_account_snapshot(const std::string& api_key, std::string* uid);
    std::optional<OJson> okx_ticker_now(const std::string& inst_id);
};

namespace {

std::string new_conn_id(std::mt19937_64& random) {
    static const char* hex = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 8; ++i) {
        id += hex[random() % 16];
    }
    return id;
}

// "btcusdt@bookTicker" -> the market's symbol and the stream kind, when both are served.
std::optional<std::pair<std::string, std::string>> parse_stream(Book& book,
                                                                const std::string& name) {
    const auto at = name.find('@');
    if (at == std::string::npos || at == 0) {
        return std::nullopt;
    }
    const std::string symbol = name.substr(0, at);
    const std::string kind = name.substr(at + 1);
    if (kind != "bookTicker" && kind != "miniTicker") {
        return std::nullopt;
    }
    if (lower(symbol) != symbol) {
        return std::nullopt;  // stream names are lower case
    }
    for (MarketState* m : book.markets(Exchange::kBinance)) {
        if (lower(m->config.symbol) == symbol) {
            return std::make_pair(m->config.symbol, kind);
        }
    }
    return std::nullopt;
}

OJson book_ticker_json(const MarketState& m, std::int64_t update_id) {
    const std::string p = m.price.fixed();
    return OJson{{"u", update_id}, {"s", m.config.symbol}, {"b", p}, {"B", "1.00000000"},
                 {"a", p},         {"A", "1.00000000"}};
}

OJson mini_ticker_json(const MarketState& m, std::int64_t now) {
    return OJson{{"e", "24hrMiniTicker"},      {"E", now},
                 {"s", m.config.symbol},       {"c", m.price.fixed()},
                 {"o", m.open_price.fixed()},  {"h", m.high.fixed()},
                 {"l", m.low.fixed()},         {"v", m.volume_base.fixed()},
                 {"q", m.volume_quote.fixed()}};
}

OJson okx_ticker_json(const MarketState& m, std::int64_t now) {
    const std::string p = m.price.trimmed();
    return OJson{{"instType", "SPOT"},
                 {"instId", m.config.symbol},
                 {"last", p},
                 {"lastSz", m.last_size.trimmed()},
                 {"askPx", p},
                 {"askSz", "1"},
                 {"bidPx", p},
                 {"bidSz", "1"},
                 {"open24h", m.open_price.trimmed()},
                 {"high24h", m.high.trimmed()},
                 {"low24h", m.low.trimmed()},
                 {"volCcy24h", m.volume_quote.trimmed()},
                 {"vol24h", m.volume_base.trimmed()},
                 {"sodUtc0", m.open_price.trimmed()},
                 {"sodUtc8", m.open_price.trimmed()},
                 {"ts", std::to_string(now)}};
}

std::string binance_execution_type(const Order& o, const Fill* fill) {
    if (fill != nullptr) {
        return "TRADE";
    }
    switch (o.status) {
        case OrderStatus::kCanceled:
            return "CANCELED";
        case OrderStatus::kExpired:
            return "EXPIRED";
        default:
            return "NEW";
    }
}

OJson execution_report(const Order& o, const Fill* fill, Book& book, std::int64_t now,
                       std::int64_t execution_id) {
    const MarketState& m = *o.market;
    const bool canceled = fill == nullptr && o.status == OrderStatus::kCanceled;
    // A cancel's report names the cancel request in "c" and the order in "C", as Binance does.
    const std::string c = canceled ? book.next_client_id() : o.client_id;
    const std::string orig = canceled ? o.client_id : "";
    return OJson{{"e", "executionReport"},
                 {"E", now},
                 {"s", m.config.symbol},
                 {"c", c},
                 {"S", o.buy ? "BUY" : "SELL"},
                 {"o", o.type},
                 {"f", o.time_in_force},
                 {"q", o.orig_qty.fixed()},
                 {"p", o.price.fixed()},
                 {"P", "0.00000000"},
                 {"F", "0.00000000"},
                 {"g", -1},
                 {"C", orig},
                 {"x", binance_execution_type(o, fill)},
                 {"X", binance_status(o.status)},
                 {"r", "NONE"},
                 {"i", o.id},
                 {"l", fill ? fill->qty.fixed() : "0.00000000"},
                 {"z", o.executed.fixed()},
                 {"L", fill ? fill->price.fixed() : "0.00000000"},
                 {"n", fill ? fill->commission.fixed() : "0"},
                 {"N", fill ? OJson(fill->commission_asset) : OJson(nullptr)},
                 {"T", fill ? fill->time : o.update_time},
                 {"t", fill ? fill->trade_id : -1},
                 {"I", execution_id},
                 {"w", o.open() && o.type != "MARKET"},
                 {"m", fill ? fill->maker : false},
                 {"M", false},
                 {"O", o.time},
                 {"Z", o.cumm_quote.fixed()},
                 {"Y", fill ? fill->quote_qty.fixed() : "0.00000000"},
                 {"Q", o.orig_quote_qty.fixed()},
                 {"W", o.time},
                 {"V", "EXPIRE_MAKER"}};
}

OJson okx_order_push(const Order& o, const Fill* fill) {
    const MarketState& m = *o.market;
    const bool market = o.type == "MARKET";
    std::string fee = "0";
    std::string fee_ccy = o.buy ? m.config.base : m.config.quote;
    if (!o.fees.empty()) {
        fee_ccy = o.fees.begin()->first;
        const Decimal total = o.fees.begin()->second;
        fee = total.is_zero() ? "0" : (-total).trimmed();
    }
    const std::string avg = o.executed.is_zero() ? "0" : (o.cumm_quote / o.executed).trimmed();
    std::string cancel_source;
    if (fill == nullptr && o.status == OrderStatus::kCanceled) {
        cancel_source = "1";
    } else if (fill == nullptr && o.status == OrderStatus::kExpired) {
        o.time_in_force == "FOK" ? cancel_source = "13" : cancel_source = "14";
    }
    return OJson{{"instType", "SPOT"},
                 {"instId", m.config.symbol},
                 {"tradeQuoteCcy", m.config.quote},
                 {"ordId", std::to_string(o.id)},
                 {"clOrdId", o.client_id},
                 {"tag", o.okx_tag},
                 {"px", market ? "" : o.price.trimmed()},
                 {"sz", o.okx_sz.empty() ? o.orig_qty.trimmed() : o.okx_sz},
                 {"ordType", okx_ord_type(o)},
                 {"side", o.buy ? "buy" : "sell"},
                 {"tdMode", "cash"},
                 {"tgtCcy", market ? (o.okx_tgt_ccy.empty() ? "base_ccy" : o.okx_tgt_ccy) : ""},
                 {"state", o.status == OrderStatus::kExpired ? "canceled" : okx_state(o.status)},
                 {"accFillSz", o.executed.trimmed()},
                 {"avgPx", avg},
                 {"tradeId", fill ? std::to_string(fill->trade_id) : ""},
                 {"fillPx", fill ? fill->price.trimmed() : ""},
                 {"fillSz", fill ? fill->qty.trimmed() : "0"},
                 {"fillTime", fill ? std::to_string(fill->time) : ""},
                 {"fillFee",
                  fill ? (fill->commission.is_zero() ? "0" : (-fill->commission).trimmed()) : "0"},
                 {"fillFeeCcy", fill ? fill->commission_asset : ""},
                 {"execType", fill ? (fill->maker ? "M" : "T") : ""},
                 {"fee", fee},
                 {"feeCcy", fee_ccy},
                 {"rebate", "0"},
                 {"rebateCcy", o.buy ? m.config.quote : m.config.base},
                 {"category", "normal"},
                 {"source", ""},
                 {"cancelSource", cancel_source},
                 {"amendSource", ""},
                 {"amendResult", ""},
                 {"reqId", ""},
                 {"reduceOnly", "false"},
                 {"code", "0"},
                 {"msg", ""},
                 {"lastPx", m.price.trimmed()},
                 {"cTime", std::to_string(o.time)},
                 {"uTime", std::to_string(o.update_time)}};
}

std::string okx_uid(const AccountState& account) {
    return std::to_string(44705892343619584LL + account.uid);
}

OJson okx_balance_detail(const std::string& ccy, const Balances& b, std::int64_t now) {
    return OJson{{"ccy", ccy},
                 {"availBal", b.free.trimmed()},
                 {"frozenBal", b.locked.trimmed()},
                 {"cashBal", (b.free + b.locked).trimmed()},
                 {"eq", (b.free + b.locked).trimmed()},
                 {"uTime", std::to_string(now)}};
}

// The assets an order event moves: base, quote and the fee's asset.
std::vector<std::string> touched_assets(const Order& o, const Fill* fill) {
    std::vector<std::string> assets{o.market->config.base, o.market->config.quote};
    if (fill != nullptr && !fill->commission_asset.empty() &&
        std::find(assets.begin(), assets.end(), fill->commission_asset) == assets.end()) {
        assets.push_back(fill->commission_asset);
    }
    return assets;
}

OJson binance_error(const OJson& id, int status, int code, const std::string& msg) {
    return OJson{{"id", id}, {"status", status}, {"error", {{"code", code}, {"msg", msg}}}};
}

OJson okx_error(const OJson& request, const std::string& code, const std::string& msg,
                const std::string& conn_id) {
    OJson answer = OJson::object();
    if (request.is_object() && request.contains("id")) {
        answer["id"] = request["id"];
    }
    answer["event"] = "error";
    answer["code"] = code;
    answer["msg"] = msg;
    answer["connId"] = conn_id;
    return answer;
}

// The text a JSON parameter is signed as: strings as they are, numbers as written.
std::string param_text(const OJson& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return value.dump();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

StreamServer::StreamServer(Simulator::Impl& sim) : s_(std::make_unique<State>(sim)) {}

StreamServer::~StreamServer() {
    stop();
}

int StreamServer::start(int port) {
    if (QCoreApplication::instance() == nullptr) {
        throw std::runtime_error("the simulator's streams need a QCoreApplication in the process");
    }
    if (s_->thread) {
        throw std::runtime_error("the simulator's streams are running already");
    }
    s_->thread = std::make_unique<QThread>();
    s_->thread->setObjectName("sim-streams");
    {
        std::lock_guard lock(s_->port_mutex);
        s_->context = new tarvel::stream::TaskPort();
        s_->context->moveToThread(s_->thread.get());
        s_->home = s_->context;
    }
    s_->thread->start();
    std::string failure;
    State* s = s_.get();
    s->context->run([s, port, &failure] {
        s->server = new QWebSocketServer(QStringLiteral("tarvel-exchange-sim"),
                                         QWebSocketServer::NonSecureMode, s->home);
        if (!s->server->listen(QHostAddress::LocalHost, static_cast<quint16>(port))) {
            failure = "cannot listen on 127.0.0.1:" + std::to_string(port) +
                      " for streams: " + text(s->server->errorString());
            return;
        }
        s->port = s->server->serverPort();
        QObject::connect(s->server, &QWebSocketServer::newConnection, s->home,
                         [s] { s->accept(); });
        s->timer = new QTimer(s->home);
        s->timer->setInterval(1000);
        QObject::connect(s->timer, &QTimer::timeout, s->home, [s] { s->tick(); });
        s->timer->start();
    });
    s_->running = true;
    if (!failure.empty()) {
        stop();
        throw std::runtime_error(failure);
    }
    return s_->port.load();
}

void StreamServer::stop() {
    if (!s_->thread) {
        return;
    }
    State* s = s_.get();
    s->running = false;
    tarvel::stream::TaskPort* context = nullptr;
    {
        std::lock_guard lock(s->port_mutex);
        context = s->context;
        s->context = nullptr;
    }
    context->run([s, context] {
        auto conns = std::move(s->conns);
        s->conns.clear();
        for (auto& [socket, c] : conns) {
            socket->abort();
            delete socket;
        }
        s->refresh_paths();
        // The timer and the server go now, on their thread: nothing of the state is touched
        // there after this task, which the waiting thread sees before it frees the state (the
        // end of the thread itself is Qt's, where the sanitizer sees no order).
        delete s->timer;
        s->timer = nullptr;
        delete s->server;
        s->server = nullptr;
        context->deleteLater();
    });
    s_->thread->quit();
    s_->thread->wait();
    s_->thread.reset();
    s_->home = nullptr;
    s_->port = 0;
}

int StreamServer::port() const {
    return s_->port.load();
}

void StreamServer::drop(const std::string& prefix) {
    State* s = s_.get();
    s->post([s, prefix] {
        std::vector<QWebSocket*> dropping;
        for (auto& [socket, c] : s->conns) {
            if (c.path.rfind(prefix, 0) == 0) {
                dropping.push_back(socket);
            }
        }
        for (QWebSocket* socket : dropping) {
            // As a network failure: no close frame.
            socket->abort();
        }
    });
}

void StreamServer::set_silent(bool silent) {
    s_->silent = silent;
}

void StreamServer::lose_pushes(int count) {
    s_->lose += count;
}

void StreamServer::notice() {
    State* s = s_.get();
    s->post([s] {
        const std::int64_t now = tarvel::clock::utc_ms();
        for (auto& [socket, c] : s->conns) {
            switch (c.kind) {
                case Kind::kBinanceMarket:
                    s->send(c, c.combined ? OJson{{"stream", "!serverShutdown"},
                                                  {"data", {{"e", "serverShutdown"}, {"E", now}}}}
                                          : OJson{{"e", "serverShutdown"}, {"E", now}});
                    break;
                case Kind::kBinanceApi:
                    s->send(c, OJson{{"event", {{"e", "serverShutdown"}, {"E", now}}}});
                    break;
                default:
                    s->send(c, OJson{{"event", "notice"},
                                     {"code", "64008"},
                                     {"msg",
                                      "The connection will soon be closed for a service "
                                      "upgrade. Please reconnect."},
                                     {"connId", c.conn_id}});
                    break;
            }
        }
    });
}

int StreamServer::connections(const std::string& prefix) const {
    std::lock_guard lock(s_->count_mutex);
    return static_cast<int>(
        std::count_if(s_->paths.begin(), s_->paths.end(),
                      [&](const std::string& p) { return p.rfind(prefix, 0) == 0; }));
}

// --- book events (under the simulator's lock) -----------------------------------------------

void StreamServer::on_book_event(const BookEvent& event, Book& book) {
    if (!s_->running) {
        return;
    }
    const std::int64_t now = tarvel::clock::utc_ms();
    State* s = s_.get();
    if (event.kind == BookEvent::Kind::kPrice) {
        const MarketState& m = *event.market;
        Push push;
        push.what = Push::What::kPrice;
        push.exchange = m.exchange;
        push.symbol = m.config.symbol;
        if (m.exchange == Exchange::kBinance) {
            push.book_ticker = book_ticker_json(m, s->update_id++);
            push.mini_ticker = mini_ticker_json(m, now);
        } else {
            push.okx_ticker = okx_ticker_json(m, now);
        }
        s->post([s, push = std::move(push)] { s->deliver(push); });
        return;
    }
    const Order& o = *event.order;
    AccountState& account = book.account_at(o.account);
    Push order;
    order.what = Push::What::kOrder;
    order.exchange = o.exchange;
    order.symbol = o.market->config.symbol;
    order.api_key = account.config.api_key;
    Push balance = order;
    balance.what = Push::What::kBalance;
    const auto assets = touched_assets(o, event.fill);
    if (o.exchange == Exchange::kBinance) {
        order.payload = execution_report(o, event.fill, book, now, s->update_id++);
        OJson list = OJson::array();
        for (const auto& asset : assets) {
            const Balances& b = book.balance(account, asset);
            list.push_back({{"a", asset}, {"f", b.free.fixed()}, {"l", b.locked.fixed()}});
        }
        balance.payload = OJson{{"e", "outboundAccountPosition"},
                                {"E", now},
                                {"u", account.update_time},
                                {"B", std::move(list)}};
    } else {
        order.uid = balance.uid = okx_uid(account);
        order.payload = okx_order_push(o, event.fill);
        OJson details = OJson::array();
        for (const auto& asset : assets) {
            details.push_back(okx_balance_detail(asset, book.balance(account, asset), now));
        }
        balance.payload =
            OJson{{"uTime", std::to_string(now)}, {"totalEq", ""}, {"details", std::move(details)}};
    }
    s->post([s, order = std::move(order), balance = std::move(balance)] {
        s->deliver(order);
        s->deliver(balance);
    });
}

void StreamServer::State::deliver(const Push& push) {
    const bool user = push.what != Push::What::kPrice;
    if (user && lost()) {
        return;
    }
    for (auto& [socket, c] : conns) {
        if (push.what == Push::What::kPrice) {
            if (push.exchange == Exchange::kBinance && c.kind == Kind::kBinanceMarket) {
                const std::string base = lower(push.symbol);
                for (const auto& name : c.streams) {
                    const bool book = name == base + "@bookTicker";
                    if (!book && name != base + "@miniTicker") {
                        continue;
                    }
                    const OJson& data = book ? push.book_ticker : push.mini_ticker;
                    send(c, c.combined ? OJson{{"stream", name}, {"data", data}} : data);
                }
            } else if (push.exchange == Exchange::kOkx && c.kind == Kind::kOkxPublic &&
                       c.okx_tickers.count(push.symbol) != 0) {
                send(c, OJson{{"arg", {{"channel", "tickers"}, {"instId", push.symbol}}},
                              {"data", OJson::array({push.okx_ticker})}});
            }
            continue;
        }
        if (push.exchange == Exchange::kBinance && c.kind == Kind::kBinanceApi) {
            for (const auto& [id, key] : c.subscriptions) {
                if (key == push.api_key) {
                    send(c, OJson{{"subscriptionId", id}, {"event", push.payload}});
                }
            }
        } else if (push.exchange == Exchange::kOkx && c.kind == Kind::kOkxPrivate &&
                   c.okx_logged_in && c.okx_key == push.api_key) {
            if (push.what == Push::What::kOrder && c.okx_orders &&
                (c.okx_orders_inst.empty() || c.okx_orders_inst == push.symbol)) {
                OJson arg{{"channel", "orders"}, {"instType", "SPOT"}};
                if (!c.okx_orders_inst.empty()) {
                    arg["instId"] = c.okx_orders_inst;
                }
                arg["uid"] = push.uid;
                send(c, OJson{{"arg", arg}, {"data", OJson::array({push.payload})}});
            } else if (push.what == Push::What::kBalance && c.okx_account) {
                send(c, OJson{{"arg", {{"channel", "account"}, {"uid", push.uid}}},
                              {"data", OJson::array({push.payload})}});
            }
        }
    }
}

// --- connections ------------------------------------------------------------------------------

void StreamServer::State::accept() {
    while (server->hasPendingConnections()) {
        QWebSocket* socket = server->nextPendingConnection();
        const QUrl url = socket->requestUrl();
        const std::string path = text(url.path());
        Conn c;
        c.socket = socket;
        c.path = path;
        c.conn_id = new_conn_id(random);
        c.opened_ms = c.last_client_ms = c.last_ping_ms = c.last_pong_ms = real_ms();
        std::vector<std::string> initial;
        bool refused = false;
        if (path == "/ws-api/v3") {
            c.kind = Kind::kBinanceApi;
        } else if (path == "/ws/v5/public") {
            c.kind = Kind::kOkxPublic;
        } else if (path == "/ws/v5/private") {
            c.kind = Kind::kOkxPrivate;
        } else if (path == "/ws/v5/business") {
            c.kind = Kind::kOkxBusiness;
        } else if (path == "/stream" || path.rfind("/ws", 0) == 0) {
            c.kind = Kind::kBinanceMarket;
            std::string names;
            if (path == "/stream") {
                c.combined = true;
                names = text(QUrlQuery(url).queryItemValue(QStringLiteral("streams")));
            } else if (path.size() > 4 && path[3] == '/') {
                names = path.substr(4);
            } else if (path != "/ws") {
                refused = true;
            }
            std::lock_guard lock(sim.mutex_);
            std::size_t start = 0;
            while (!refused && start < names.size()) {
                const std::size_t end = std::min(names.find('/', start), names.size());
                const std::string name = names.substr(start, end - start);
                if (!parse_stream(*sim.book_, name)) {
                    refused = true;
                } else if (std::find(c.streams.begin(), c.streams.end(), name) == c.streams.end()) {
                    c.streams.push_back(name);
                }
                start = end + 1;
            }
            refused = refused || static_cast<int>(c.streams.size()) > kBinanceMaxStreams;
            initial = c.streams;
        } else {
            refused = true;
        }
        if (refused) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                          QStringLiteral("Invalid request"));
            socket->deleteLater();
            continue;
        }
        QObject::connect(socket, &QWebSocket::textMessageReceived, home,
                         [this, socket](const QString& m) { on_text(socket, m); });
        QObject::connect(socket, &QWebSocket::pong, home, [this, socket](quint64, QByteArray) {
            const auto it = conns.find(socket);
            if (it != conns.end()) {
                it->second.last_pong_ms = real_ms();
            }
        });
        QObject::connect(socket, &QWebSocket::disconnected, home, [this, socket] {
            if (conns.erase(socket) != 0) {
                refresh_paths();
            }
            socket->deleteLater();
        });
        Conn& stored = conns[socket] = std::move(c);
        refresh_paths();
        if (!initial.empty()) {
            push_initial_binance(stored, initial);
        }
    }
}

void StreamServer::State::push_initial_binance(Conn& c, const std::vector<std::string>& streams) {
    // The current value at once, so a quiet market still gives a subscriber its price.
    std::vector<std::pair<std::string, OJson>> out;
    {
        std::lock_guard lock(sim.mutex_);
        const std::int64_t now = tarvel::clock::utc_ms();
        for (const auto& name : streams) {
            const auto parsed = parse_stream(*sim.book_, name);
            if (!parsed) {
                continue;
            }
            MarketState* m = sim.book_->market(Exchange::kBinance, parsed->first);
            out.emplace_back(name, parsed->second == "bookTicker"
                                       ? book_ticker_json(*m, update_id++)
                                       : mini_ticker_json(*m, now));
        }
    }
    for (auto& [name, data] : out) {
        send(c, c.combined ? OJson{{"stream", name}, {"data", data}} : data);
    }
}

void StreamServer::State::tick() {
    const qint64 now = real_ms();
    std::vector<QWebSocket*> closing;
    for (auto& [socket, c] : conns) {
        if (now - c.opened_ms >= kLifetimeMs) {
            closing.push_back(socket);
            continue;
        }
        if (c.kind == Kind::kBinanceMarket || c.kind == Kind::kBinanceApi) {
            if (now - c.last_pong_ms > kBinancePongWithinMs) {
                closing.push_back(socket);
                continue;
            }
            if (now - c.last_ping_ms >= kBinancePingEveryMs && !silent.load()) {
                c.last_ping_ms = now;
                socket->ping(QByteArray("sim"));
            }
        } else if (now - c.last_client_ms > kOkxIdleMs) {
            closing.push_back(socket);
        }
    }
    for (QWebSocket* socket : closing) {
        socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("timeout"));
    }
}

void StreamServer::State::on_text(QWebSocket* socket, const QString& message) {
    const auto it = conns.find(socket);
    if (it == conns.end()) {
        return;
    }
    Conn& c = it->second;
    const qint64 now = real_ms();
    c.last_client_ms = now;
    if (c.kind == Kind::kBinanceMarket) {
        c.recent.push_back(now);
        while (!c.recent.empty() && now - c.recent.front() >= 1000) {
            c.recent.pop_front();
        }
        if (static_cast<int>(c.recent.size()) > kBinanceMessagesPerSecond) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                          QStringLiteral("Too many messages"));
            return;
        }
    }
    const std::string raw = text(message);
    if (c.kind == Kind::kOkxPublic || c.kind == Kind::kOkxPrivate || c.kind == Kind::kOkxBusiness) {
        okx(c, raw);
        return;
    }
    OJson request;
    try {
        request = OJson::parse(raw);
    } catch (const std::exception&) {
        if (c.kind == Kind::kBinanceMarket) {
            send(c, OJson{{"code", 3}, {"msg", "Invalid JSON: expected value at line 1 column 1"}});
        } else {
            send(c, binance_error(nullptr, 400, -1100, "Illegal characters found in a parameter."));
        }
        return;
    }
    if (c.kind == Kind::kBinanceMarket) {
        binance_market(c, request);
    } else {
        binance_api(c, request);
    }
}

void StreamServer::State::binance_market(Conn& c, const OJson& request) {
    if (!request.is_object() || !request.contains("method")) {
        send(c, OJson{{"code", 2}, {"msg", "Invalid request: missing field `method`"}});
        return;
    }
    const OJson id = request.value("id", OJson(nullptr));
    if (!id.is_null() && !id.is_number_integer() &&
        !(id.is_string() && id.get<std::string>().size() <= 36)) {
        send(c, OJson{{"code", 2},
                      {"msg", "Invalid request: request ID must be an unsigned integer"}});
        return;
    }
    const std::string method =
        request["method"].is_string() ? request["method"].get<std::string>() : std::string();
    const OJson params = request.value("params", OJson::array());
    if (method == "SUBSCRIBE" || method == "UNSUBSCRIBE") {
        std::vector<std::string> names;
        {
            std::lock_guard lock(sim.mutex_);
            for (const auto& p : params) {
                if (!p.is_string() || !parse_stream(*sim.book_, p.get<std::string>())) {
                    send(
                        c,
                        OJson{{"code", 2}, {"msg", "Invalid request: unknown stream"}, {"id", id}});
                    return;
                }
                names.push_back(p.get<std::string>());
            }
        }
        std::vector<std::string> added;
        for (const auto& name : names) {
            const auto found = std::find(c.streams.begin(), c.streams.end(), name);
            if (method == "SUBSCRIBE" && found == c.streams.end()) {
                if (static_cast<int>(c.streams.size()) >= kBinanceMaxStreams) {
                    send(c, OJson{{"code", 2},
                                  {"msg", "Invalid request: too many streams on one connection"},
                                  {"id", id}});
                    return;
                }
                c.streams.push_back(name);
                added.push_back(name);
            } else if (method == "UNSUBSCRIBE" && found != c.streams.end()) {
                c.streams.erase(found);
            }
        }
        send(c, OJson{{"result", nullptr}, {"id", id}});
        if (!added.empty()) {
            push_initial_binance(c, added);
        }
    } else if (method == "LIST_SUBSCRIPTIONS") {
        send(c, OJson{{"result", c.streams}, {"id", id}});
    } else if (method == "SET_PROPERTY") {
        if (!params.is_array() || params.size() != 2 || params[0] != "combined") {
            send(c, OJson{{"code", 0}, {"msg", "Unknown property"}, {"id", id}});
        } else if (!params[1].is_boolean()) {
            send(c, OJson{{"code", 1}, {"msg", "Invalid value type: expected Boolean"}});
        } else {
            c.combined = params[1].get<bool>();
            send(c, OJson{{"result", nullptr}, {"id", id}});
        }
    } else if (method == "GET_PROPERTY") {
        if (!params.is_array() || params.size() != 1 || params[0] != "combined") {
            send(c, OJson{{"code", 0}, {"msg", "Unknown property"}, {"id", id}});
        } else {
            send(c, OJson{{"result", c.combined}, {"id", id}});
        }
    } else {
        send(c, OJson{{"code", 2},
                      {"msg", "Invalid request: unknown variant " + method +
                                  ", expected one of `SUBSCRIBE`, `UNSUBSCRIBE`, "
                                  "`LIST_SUBSCRIPTIONS`, `SET_PROPERTY`, `GET_PROPERTY`"}});
    }
}

void StreamServer::State::binance_api(Conn& c, const OJson& request) {
    if (!request.is_object() || !request.contains("method") || !request["method"].is_string()) {
        send(c, binance_error(request.is_object() ? request.value("id", OJson(nullptr)) : nullptr,
                              400, -1102, "Mandatory parameter 'method' was not sent."));
        return;
    }
    const OJson id = request.value("id", OJson(nullptr));
    std::string method = request["method"].get<std::string>();
    if (method.rfind("v3/", 0) == 0) {
        method = method.substr(3);
    }
    const OJson params = request.value("params", OJson::object());
    if (method == "ping") {
        send(c, OJson{{"id", id}, {"status", 200}, {"result", OJson::object()}});
    } else if (method == "time") {
        send(c, OJson{{"id", id},
                      {"status", 200},
                      {"result", {{"serverTime", tarvel::clock::utc_ms()}}}});
    } else if (method == "userDataStream.subscribe.signature") {
        for (const char* name : {"apiKey", "timestamp", "signature"}) {
            if (!params.is_object() || !params.contains(name) || params[name].is_null() ||
                (params[name].is_string() && params[name].get<std::string>().empty())) {
                send(c, binance_error(id, 400, -1102,
                                      std::string("Mandatory parameter '") + name +
                                          "' was not sent, was empty/null, or malformed."));
                return;
            }
        }
        const std::string key = param_text(params["apiKey"]);
        std::string secret;
        {
            std::lock_guard lock(sim.mutex_);
            AccountState* account = sim.book_->account(key);
            if (account != nullptr && account->config.exchange == Exchange::kBinance) {
                secret = account->config.secret;
            }
        }
        if (secret.empty()) {
            send(c,
                 binance_error(id, 401, -2015, "Invalid API-key, IP, or permissions for action."));
            return;
        }
        const auto timestamp = wire::parse_int(param_text(params["timestamp"]));
        std::int64_t window = kBinanceDefaultWindowMs;
        if (params.contains("recvWindow")) {
            const OJson& w = params["recvWindow"];
            if (!w.is_number() || w.get<double>() <= 0 || w.get<double>() > kBinanceMaxWindowMs) {
                send(c, binance_error(id, 400, -1131, "recvWindow must be less than 60000"));
                return;
            }
            window = static_cast<std::int64_t>(w.get<double>());
        }
        const std::int64_t server = tarvel::clock::utc_ms();
        if (!timestamp || !(*timestamp < server + 1000 && server - *timestamp <= window)) {
            send(c, binance_error(id, 400, -1021,
                                  "Timestamp for this request is outside of the recvWindow."));
            return;
        }
        // Every parameter but the signature, sorted by name, as name=value pairs.
        std::vector<std::pair<std::string, std::string>> sorted;
        for (auto p = params.begin(); p != params.end(); ++p) {
            if (p.key() != "signature") {
                sorted.emplace_back(p.key(), param_text(p.value()));
            }
        }
        std::sort(sorted.begin(), sorted.end());
        std::string payload;
        for (const auto& [name, value] : sorted) {
            payload += (payload.empty() ? "" : "&") + name + "=" + value;
        }
        const std::string expected = wire::hmac_sha256_hex(secret, payload);
        if (!wire::same_signature(param_text(params["signature"]), expected, true)) {
            send(c, binance_error(id, 400, -1022, "Signature for this request is not valid."));
            return;
        }
        for (const auto& [existing, existing_key] : c.subscriptions) {
            if (existing_key == key) {
                send(c, binance_error(id, 400, -1210,
                                      "This account is already subscribed on this connection."));
                return;
            }
        }
        const int sub = c.next_subscription++;
        c.subscriptions[sub] = key;
        send(c, OJson{{"id", id}, {"status", 200}, {"result", {{"subscriptionId", sub}}}});
    } else if (method == "userDataStream.unsubscribe") {
        if (params.is_object() && params.contains("subscriptionId")) {
            const OJson& sub = params["subscriptionId"];
            if (sub.is_number_integer()) {
                c.subscriptions.erase(sub.get<int>());
            }
        } else {
            c.subscriptions.clear();
        }
        send(c, OJson{{"id", id}, {"status", 200}, {"result", OJson::object()}});
    } else if (method == "session.subscriptions") {
        OJson list = OJson::array();
        for (const auto& [sub, key] : c.subscriptions) {
            list.push_back({{"subscriptionId", sub}});
        }
        send(c, OJson{{"id", id}, {"status", 200}, {"result", list}});
    } else {
        send(c, binance_error(id, 400, -1100, "Unknown method '" + method + "'."));
    }
}

std::optional<OJson> StreamServer::State::okx_ticker_now(const std::string& inst_id) {
    std::lock_guard lock(sim.mutex_);
    MarketState* m = sim.book_->market(Exchange::kOkx, inst_id);
    if (m == nullptr) {
        return std::nullopt;
    }
    return okx_ticker_json(*m, tarvel::clock::utc_ms());
}

OJson StreamServer::State::okx_account_snapshot(const std::string& api_key, std::string* uid) {
    std::lock_guard lock(sim.mutex_);
    AccountState* account = sim.book_->account(api_key);
    OJson details = OJson::array();
    const std::int64_t now = tarvel::clock::utc_ms();
    if (account != nullptr) {
        *uid = okx_uid(*account);
        for (const auto& [ccy, b] : account->balances) {
            if (!(b.free + b.locked).is_zero()) {
                details.push_back(okx_balance_detail(ccy, b, now));
            }
        }
    }
    return OJson{{"uTime", std::to_string(now)}, {"totalEq", ""}, {"details", details}};
}

void StreamServer::State::okx(Conn& c, const std::string& message) {
    if (message == "ping") {
        send_text(c, "pong");
        return;
    }
    OJson request;
    try {
        request = OJson::parse(message);
    } catch (const std::exception&) {
        send(c, okx_error(OJson(), "60012", "Invalid request: " + message, c.conn_id));
        return;
    }
    if (!request.is_object() || !request.contains("op") || !request["op"].is_string() ||
        (request.contains("args") && !request["args"].is_array())) {
        send(c, okx_error(request, "60012", "Invalid request: " + message, c.conn_id));
        return;
    }
    const std::string op = request["op"].get<std::string>();
    const OJson args = request.value("args", OJson::array());
    if (op == "login") {
        if (c.kind != Kind::kOkxPrivate) {
            send(c, okx_error(request, "60012", "Invalid request: " + message, c.conn_id));
            return;
        }
        if (c.okx_logged_in) {
            send(c, okx_error(request, "60030",
                              "The WebSocket endpoint does not allow multiple or repeated logins.",
                              c.conn_id));
            return;
        }
        if (args.size() != 1 || !args[0].is_object()) {
            send(c, okx_error(request, "60012", "Invalid request: " + message, c.conn_id));
            return;
        }
        const OJson& a = args[0];
        const auto field = [&](const char* name) {
            return a.contains(name) && a[name].is_string() ? a[name].get<std::string>()
                                                           : std::string();
        };
        const std::string key = field("apiKey");
        const std::string passphrase = field("passphrase");
        const std::string timestamp = field("timestamp");
        const std::string sign = field("sign");
        const auto seconds = wire::parse_int(timestamp);
        if (!seconds) {
            send(c, okx_error(request, "60004", "Invalid timestamp", c.conn_id));
            return;
        }
        if (std::llabs(tarvel::clock::utc_ms() / 1000 - *seconds) > kOkxLoginWindowS) {
            send(c, okx_error(request, "60006", "Timestamp request expired", c.conn_id));
            return;
        }
        Account account;
        {
            std::lock_guard lock(sim.mutex_);
            AccountState* state = sim.book_->account(key);
            if (state != nullptr && state->config.exchange == Exchange::kOkx) {
                account = state->config;
            }
        }
        if (account.api_key.empty()) {
            send(c, okx_error(request, "60005", "Invalid apiKey", c.conn_id));
            return;
        }
        if (passphrase != account.passphrase) {
            send(c, okx_error(request, "60024", "Wrong passphrase", c.conn_id));
            return;
        }
        const std::string expected =
            wire::hmac_sha256_base64(account.secret, timestamp + "GET/users/self/verify");
        if (!wire::same_signature(sign, expected, false)) {
            send(c, okx_error(request, "60007", "Invalid sign", c.conn_id));
            return;
        }
        c.okx_logged_in = true;
        c.okx_key = key;
        OJson answer = OJson::object();
        if (request.contains("id")) {
            answer["id"] = request["id"];
        }
        answer["event"] = "login";
        answer["code"] = "0";
        answer["msg"] = "";
        answer["connId"] = c.conn_id;
        send(c, answer);
        return;
    }
    if (op != "subscribe" && op != "unsubscribe") {
        send(c, okx_error(request, "60019", "Invalid op: " + op, c.conn_id));
        return;
    }
    if (args.empty()) {
        send(c, okx_error(request, "60012", "Invalid request: " + message, c.conn_id));
        return;
    }
    const bool subscribe = op == "subscribe";
    for (const auto& arg : args) {
        if (!arg.is_object() || !arg.contains("channel") || !arg["channel"].is_string()) {
            send(c, okx_error(request, "60012", "Invalid request: " + message, c.conn_id));
            continue;
        }
        const std::string channel = arg["channel"].get<std::string>();
        const std::string inst_id = arg.contains("instId") && arg["instId"].is_string()
                                        ? arg["instId"].get<std::string>()
                                        : std::string();
        const auto answer = [&] {
            OJson a = OJson::object();
            if (request.contains("id")) {
                a["id"] = request["id"];
            }
            a["event"] = op;
            a["arg"] = arg;
            a["connId"] = c.conn_id;
            send(c, a);
        };
        if (channel == "tickers") {
            if (c.kind != Kind::kOkxPublic) {
                send(c, okx_error(request, "60018",
                                  "Wrong URL or channel:tickers,instId:" + inst_id +
                                      " doesn't exist. Please use the correct URL, channel and "
                                      "parameters referring to API document.",
                                  c.conn_id));
                continue;
            }
            const auto ticker = okx_ticker_now(inst_id);
            if (!ticker) {
                send(c, okx_error(request, "60018",
                                  "Wrong URL or channel:tickers,instId:" + inst_id +
                                      " doesn't exist. Please use the correct URL, channel and "
                                      "parameters referring to API document.",
                                  c.conn_id));
                continue;
            }
            if (subscribe) {
                c.okx_tickers.insert(inst_id);
            } else {
                c.okx_tickers.erase(inst_id);
            }
            answer();
            if (subscribe) {
                send(c, OJson{{"arg", {{"channel", "tickers"}, {"instId", inst_id}}},
                              {"data", OJson::array({*ticker})}});
            }
        } else if (channel == "orders" || channel == "account") {
            if (c.kind != Kind::kOkxPrivate) {
                send(c, okx_error(request, "60018",
                                  "Wrong URL or channel:" + channel +
                                      " doesn't exist. Please use the correct URL, channel and "
                                      "parameters referring to API document.",
                                  c.conn_id));
                continue;
            }
            if (!c.okx_logged_in) {
                send(c, okx_error(request, "60011", "Please log in", c.conn_id));
                continue;
            }
            if (channel == "orders") {
                const std::string inst_type =
                    arg.contains("instType") && arg["instType"].is_string()
                        ? arg["instType"].get<std::string>()
                        : std::string();
                if (inst_type != "SPOT" && inst_type != "ANY") {
                    send(c, okx_error(request, "60013", "Invalid args", c.conn_id));
                    continue;
                }
                c.okx_orders = subscribe;
                c.okx_orders_inst = inst_id;
                answer();
            } else {
                c.okx_account = subscribe;
                answer();
                if (subscribe) {
                    std::string uid;
                    OJson snapshot = okx_account_snapshot(c.okx_key, &uid);
                    send(c, OJson{{"arg", {{"channel", "account"}, {"uid", uid}}},
                                  {"data", OJson::array({snapshot})}});
                }
            }
        } else if (channel == "fills") {
            send(c, okx_error(request, "64003",
                              "Your trading fee tier doesn't meet the requirement to access this "
                              "channel",
                              c.conn_id));
        } else {
            send(c, okx_error(request, "60018",
                              "Wrong URL or channel:" + channel +
                                  " doesn't exist. Please use the correct URL, channel and "
                                  "parameters referring to API document.",
                              c.conn_id));
        }
    }
}

// --- the simulator's side -----------------------------------------------------------------------

void Simulator::Impl::attach_streams() {
    if (!streams_) {
        streams_ = std::make_unique<StreamServer>(*this);
    }
    StreamServer* streams = streams_.get();
    Book* book = book_.get();
    book_->observer = [streams, book](const BookEvent& event) {
        streams->on_book_event(event, *book);
    };
}

int Simulator::start_streams(int port) {
    return impl_->streams_->start(port);
}

int Simulator::streams_port() const {
    return impl_->streams_->port();
}

std::string Simulator::streams_url() const {
    return "ws://127.0.0.1:" + std::to_string(streams_port());
}

void Simulator::drop_streams(const std::string& path_prefix) {
    impl_->streams_->drop(path_prefix);
}

void Simulator::set_streams_silent(bool silent) {
    impl_->streams_->set_silent(silent);
}

void Simulator::lose_stream_pushes(int count) {
    impl_->streams_->lose_pushes(count);
}

void Simulator::send_stream_notice() {
    impl_->streams_->notice();
}

int Simulator::stream_connections(const std::string& path_prefix) const {
    return impl_->streams_->connections(path_prefix);
}

}  // namespace exchange_sim
