#include "exchange/stream/stream_hub.h"

#include <algorithm>
#include <charconv>
#include <random>
#include <set>
#include <stdexcept>

#include <QCoreApplication>
#include <QThread>
#include <QUrl>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/logging.h"
#include "exchange/client/signing.h"
#include "exchange/stream/stream_socket.h"
#include "exchange/stream/task_port.h"

namespace tarvel::stream {

namespace {

using Json = nlohmann::json;

constexpr std::size_t kBinanceMaxStreams = 1024;
// Params per SUBSCRIBE message, so one message stays well under any frame limit.
constexpr std::size_t kBinanceStreamsPerMessage = 200;
constexpr std::size_t kOkxArgsPerMessage = 100;

double number(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end()) {
        return 0.0;
    }
    if (it->is_number()) {
        return it->get<double>();
    }
    if (!it->is_string()) {
        return 0.0;
    }
    const auto& s = it->get_ref<const std::string&>();
    double value = 0.0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    return r.ec == std::errc() ? value : 0.0;
}

std::int64_t integer(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end()) {
        return 0;
    }
    if (it->is_number_integer()) {
        return it->get<std::int64_t>();
    }
    if (!it->is_string()) {
        return 0;
    }
    const auto& s = it->get_ref<const std::string&>();
    std::int64_t value = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    return r.ec == std::errc() ? value : 0;
}

std::string str(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        return {};
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    return it->dump();
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

std::string binance_symbol(const std::string& pair) {
    std::string s;
    for (char c : pair) {
        if (c != '/') {
            s += c;
        }
    }
    return upper(s);
}

std::string okx_symbol(const std::string& pair) {
    std::string s = upper(pair);
    std::replace(s.begin(), s.end(), '/', '-');
    return s;
}

std::string unified_state(const std::string& exchange, const std::string& status) {
    if (exchange == "binance") {
        if (status == "NEW" || status == "PARTIALLY_FILLED" || status == "PENDING_NEW") {
            return "open";
        }
        if (status == "FILLED") {
            return "closed";
        }
        if (status == "CANCELED" || status == "PENDING_CANCEL") {
            return "canceled";
        }
        if (status == "REJECTED") {
            return "rejected";
        }
        return "expired";  // EXPIRED, EXPIRED_IN_MATCH
    }
    if (status == "live" || status == "partially_filled") {
        return "open";
    }
    if (status == "filled") {
        return "closed";
    }
    return "canceled";  // canceled, mmp_canceled
}

// Checks the URL's scheme and host: TLS always, plain only to this machine.
QUrl checked_url(const std::string& text, const char* what) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        throw std::invalid_argument(std::string("not a stream URL for ") + what + ": " + text);
    }
    const QString scheme = url.scheme().toLower();
    const QString host = url.host().toLower();
    const bool loopback = host == "127.0.0.1" || host == "localhost" || host == "::1";
    if (scheme != "wss" && !(scheme == "ws" && loopback)) {
        throw std::invalid_argument(std::string("the stream URL for ") + what +
                                    " must be wss:// (ws:// only to a loopback host): " + text);
    }
    return url;
}

QUrl with_path(const QUrl& base, const QString& path) {
    QUrl url = base;
    QString prefix = base.path();
    while (prefix.endsWith('/')) {
        prefix.chop(1);
    }
    url.setPath(prefix + path);
    return url;
}

}  // namespace

// The hub's side on its own thread: the two connections and the exchanges' protocols.
class StreamHub::Worker : public TaskPort {
  public:
    Worker(StreamHub& hub, QUrl market_url, QUrl user_url)
        : hub_(hub),
          binance_(hub.options_.exchange == "binance"),
          market_url_(std::move(market_url)),
          user_url_(std::move(user_url)) {
        if (!hub.options_.secret.empty()) {
            key_ = std::make_unique<client::signing::HmacSha256Key>(hub.options_.secret);
        }
    }

    void start() {
        const StreamOptions& o = hub_.options_;
        // Hubs of one process must not come back in step after a common cut.
        const std::uint64_t seed = o.seed != 0 ? o.seed : std::random_device{}();
        Timing market_timing = o.timing;
        if (binance_) {
            // 5 a second with pongs and pings counted: keep one for them.
            market_timing.messages_per_second =
                market_timing.messages_per_second > 0 ? market_timing.messages_per_second : 4;
        }
        market_ = new StreamSocket(
            this, market_url_, market_timing,
            {.opened = [this] { market_opened(); },
             .text = [this](const std::string& t) { market_text(t); },
             .probe = [this] { market_probe(); },
             .lost = [this](const std::string& why) { lost(StreamKind::kMarket, why); },
             .keep_sending = !binance_},
            seed * 2 + 1);
        market_->start();
        if (!o.api_key.empty()) {
            user_ = new StreamSocket(
                this, user_url_, o.timing,
                {.opened = [this] { user_opened(); },
                 .text = [this](const std::string& t) { user_text(t); },
                 .probe = [this] { user_probe(); },
                 .lost = [this](const std::string& why) { lost(StreamKind::kUser, why); },
                 .keep_sending = !binance_},
                seed * 2 + 2);
            user_->start();
        }
    }

    void stop() {
        if (market_ != nullptr) {
            market_->stop();
        }
        if (user_ != nullptr) {
            user_->stop();
        }
    }

    // The watched pairs changed: subscribe what is missing, unsubscribe what went.
    void sync_market() {
        if (market_ == nullptr || !market_->is_open()) {
            return;
        }
        const std::vector<std::string> wanted = hub_.watched();
        std::vector<std::string> add;
        std::vector<std::string> remove;
        std::set<std::string> wanted_names;
        for (const auto& pair : wanted) {
            const std::string name = stream_name(pair);
            if (binance_ && wanted_names.size() >= kBinanceMaxStreams) {
                break;
            }
            wanted_names.insert(name);
            symbol_pair_[binance_ ? binance_symbol(pair) : okx_symbol(pair)] = pair;
            if (subscribed_.count(name) == 0) {
                add.push_back(name);
            }
        }
        for (const auto& name : subscribed_) {
            if (wanted_names.count(name) == 0) {
                remove.push_back(name);
            }
        }
        for (const auto& name : add) {
            subscribed_.insert(name);
        }
        for (const auto& name : remove) {
            subscribed_.erase(name);
        }
        send_market("SUBSCRIBE", add);
        send_market("UNSUBSCRIBE", remove);
        if (pending_market_.empty()) {
            market_confirmed();
        }
    }

  private:
    std::string stream_name(const std::string& pair) const {
        if (binance_) {
            return lower(binance_symbol(pair)) + "@" + hub_.options_.binance_price_stream;
        }
        return okx_symbol(pair);
    }

    std::string pair_of(const std::string& symbol) const {
        if (hub_.options_.pair_of) {
            const std::string pair = hub_.options_.pair_of(symbol);
            if (!pair.empty()) {
                return pair;
            }
        }
        const auto it = symbol_pair_.find(symbol);
        if (it != symbol_pair_.end()) {
            return it->second;
        }
        if (!binance_) {
            std::string pair = symbol;
            std::replace(pair.begin(), pair.end(), '-', '/');
            return pair;
        }
        return {};
    }

    void send_market(const std::string& method, const std::vector<std::string>& names) {
        const std::size_t per = binance_ ? kBinanceStreamsPerMessage : kOkxArgsPerMessage;
        for (std::size_t i = 0; i < names.size(); i += per) {
            const std::size_t end = std::min(names.size(), i + per);
            const std::string id = std::to_string(++next_id_);
            Json message;
            if (binance_) {
                message = Json{
                    {"method", method},
                    {"params", std::vector<std::string>(names.begin() + i, names.begin() + end)},
                    {"id", next_id_}};
                pending_market_[id] = 1;
            } else {
                Json args = Json::array();
                for (std::size_t k = i; k < end; ++k) {
                    args.push_back({{"channel", "tickers"}, {"instId", names[k]}});
                }
                message = Json{{"id", id},
                               {"op", method == "SUBSCRIBE" ? "subscribe" : "unsubscribe"},
                               {"args", args}};
                pending_market_[id] = static_cast<int>(end - i);
            }
            market_->send(message.dump());
            market_->awaiting();
        }
    }

    void market_opened() {
        subscribed_.clear();
        pending_market_.clear();
        sync_market();
    }

    void market_confirmed() {
        market_->confirmed();
        if (hub_.market_live_.load()) {
            return;
        }
        status(StreamKind::kMarket, true, market_had_live_, "");
        market_had_live_ = true;
    }

    void ack_market(const std::string& id) {
        const auto it = pending_market_.find(id);
        if (it == pending_market_.end()) {
            return;
        }
        market_->answered();
        if (--it->second <= 0) {
            pending_market_.erase(it);
        }
        if (pending_market_.empty()) {
            market_confirmed();
        }
    }

    void market_probe() {
        if (binance_) {
            market_->send(Json{{"method", "LIST_SUBSCRIPTIONS"}, {"id", ++next_id_}}.dump());
        } else {
            market_->send("ping");
        }
    }

    // A message of either connection as an object; none for a pong, a text that is no JSON
    // (said once in the log, under `what`) or anything but an object.
    std::optional<Json> read_message(const std::string& text, const char* what) const {
        if (text == "pong") {
            return std::nullopt;
        }
        Json message;
        try {
            message = Json::parse(text);
        } catch (const std::exception&) {
            logging::info("Stream " + hub_.options_.exchange + " " + what + ": unreadable message");
            return std::nullopt;
        }
        if (!message.is_object()) {
            return std::nullopt;
        }
        return message;
    }

    void market_text(const std::string& text) {
        const auto message = read_message(text, "market");
        if (!message) {
            return;
        }
        if (binance_) {
            binance_market(*message);
        } else {
            okx_public(*message);
        }
    }

    void binance_market(const Json& message) {
        if (message.contains("id") && (message.contains("result") || message.contains("code"))) {
            if (message.contains("code")) {
                logging::info("Stream binance market refused: " + str(message, "msg"));
            }
            ack_market(str(message, "id"));
            return;
        }
        if (message.contains("code")) {
            logging::info("Stream binance market error: " + str(message, "msg"));
            return;
        }
        const Json& data = message.contains("data") ? message["data"] : message;
        if (!data.is_object()) {
            return;
        }
        if (str(data, "e") == "serverShutdown") {
            market_->fail("the exchange's server shuts down");
            return;
        }
        PriceUpdate p;
        p.exchange = "binance";
        p.symbol = str(data, "s");
        if (p.symbol.empty()) {
            return;
        }
        p.pair = pair_of(p.symbol);
        if (str(data, "e") == "24hrMiniTicker") {
            p.last = number(data, "c");
            p.time_ms = integer(data, "E");
        } else if (data.contains("b") && data.contains("a")) {
            p.bid = number(data, "b");
            p.ask = number(data, "a");
            p.last = (p.bid + p.ask) / 2;
        } else {
            return;
        }
        hub_.price_event(p);
    }

    void okx_public(const Json& message) {
        const std::string event = str(message, "event");
        if (event == "subscribe" || event == "unsubscribe") {
            ack_market(str(message, "id"));
            return;
        }
        if (event == "error") {
            logging::info("Stream okx market refused: " + str(message, "code") + " " +
                          str(message, "msg"));
            ack_market(str(message, "id"));
            return;
        }
        if (event == "notice") {
            market_->fail("the exchange's server shuts down (" + str(message, "code") + ")");
            return;
        }
        if (!message.contains("arg") || !message.contains("data") || !message["data"].is_array()) {
            return;
        }
        if (str(message["arg"], "channel") != "tickers") {
            return;
        }
        for (const auto& d : message["data"]) {
            PriceUpdate p;
            p.exchange = "okx";
            p.symbol = str(d, "instId");
            p.pair = pair_of(p.symbol);
            p.last = number(d, "last");
            p.bid = number(d, "bidPx");
            p.ask = number(d, "askPx");
            p.time_ms = integer(d, "ts");
            hub_.price_event(p);
        }
    }

    // --- user data ---

    void user_opened() {
        user_pending_ = 0;
        const StreamOptions& o = hub_.options_;
        if (binance_) {
            const std::string timestamp = std::to_string(clock::utc_ms());
            // Every parameter but the signature, sorted by name.
            const std::string payload = "apiKey=" + o.api_key + "&timestamp=" + timestamp;
            Json request{{"id", "subscribe"},
                         {"method", "userDataStream.subscribe.signature"},
                         {"params",
                          {{"apiKey", o.api_key},
                           {"timestamp", std::stoll(timestamp)},
                           {"signature", key_ ? key_->hex(payload) : std::string()}}}};
            user_->send(request.dump());
        } else {
            const std::string timestamp = std::to_string(clock::utc_ms() / 1000);
            Json request{
                {"op", "login"},
                {"args",
                 Json::array({{{"apiKey", o.api_key},
                               {"passphrase", o.passphrase},
                               {"timestamp", timestamp},
                               {"sign", key_ ? key_->base64(timestamp + "GET/users/self/verify")
                                             : std::string()}}})}};
            user_->send(request.dump());
        }
        user_->awaiting();
    }

    void user_probe() {
        if (binance_) {
            user_->send(Json{{"id", "probe"}, {"method", "ping"}}.dump());
        } else {
            user_->send("ping");
        }
    }

    void user_refused(const std::string& reason) {
        logging::warning("Stream " + hub_.options_.exchange + " user data refused: " + reason);
        status(StreamKind::kUser, false, false, reason);
        user_->fail(reason);
    }

    void user_confirmed() {
        user_->confirmed();
        status(StreamKind::kUser, true, user_had_live_, "");
        user_had_live_ = true;
    }

    void user_text(const std::string& text) {
        const auto message = read_message(text, "user data");
        if (!message) {
            return;
        }
        if (binance_) {
            binance_user(*message);
        } else {
            okx_private(*message);
        }
    }

    void binance_user(const Json& message) {
        if (message.contains("status") && message.contains("id")) {
            const std::string id = str(message, "id");
            if (id != "subscribe") {
                return;  // probes
            }
            if (integer(message, "status") == 200) {
                user_confirmed();
            } else {
                const Json error = message.value("error", Json::object());
                user_refused(str(error, "code") + " " + str(error, "msg"));
            }
            return;
        }
        const auto e = message.find("event");
        if (e == message.end() || !e->is_object()) {
            return;
        }
        const Json& event = *e;
        const std::string type = str(event, "e");
        if (type == "executionReport") {
            OrderUpdate u;
            u.exchange = "binance";
            u.symbol = str(event, "s");
            u.pair = pair_of(u.symbol);
            u.exchange_state = str(event, "X");
            const std::string original = str(event, "C");
            // A cancel names the cancel request in "c" and the order in "C".
            u.client_order_id = (u.exchange_state == "CANCELED" || str(event, "x") == "CANCELED") &&
                                        !original.empty()
                                    ? original
                                    : str(event, "c");
            u.exchange_order_id = str(event, "i");
            u.side = lower(str(event, "S"));
            u.type = lower(str(event, "o"));
            u.state = unified_state("binance", u.exchange_state);
            u.price = number(event, "p");
            u.amount = number(event, "q");
            u.filled = number(event, "z");
            u.cost = number(event, "Z");
            u.is_fill = str(event, "x") == "TRADE";
            if (u.is_fill) {
                u.last_fill_amount = number(event, "l");
                u.last_fill_price = number(event, "L");
                u.trade_id = str(event, "t");
                u.fee = number(event, "n");
                u.fee_coin = str(event, "N");
                u.fill_time_ms = integer(event, "T");
            }
            u.event_time_ms = integer(event, "E");
            u.raw = event;
            hub_.order_event(u);
        } else if (type == "outboundAccountPosition") {
            const std::int64_t time = integer(event, "E");
            for (const auto& b : event.value("B", Json::array())) {
                BalanceUpdate u;
                u.exchange = "binance";
                u.coin = str(b, "a");
                u.free = number(b, "f");
                u.used = number(b, "l");
                u.total = u.free + u.used;
                u.time_ms = time;
                hub_.balance_event(u);
            }
        } else if (type == "eventStreamTerminated") {
            user_->fail("the user data subscription ended");
        } else if (type == "serverShutdown") {
            user_->fail("the exchange's server shuts down");
        }
    }

    void okx_private(const Json& message) {
        const std::string event = str(message, "event");
        if (event == "login") {
            if (str(message, "code") != "0") {
                user_refused(str(message, "code") + " " + str(message, "msg"));
                return;
            }
            user_pending_ = 2;
            user_->answered();
            user_->send(Json{{"id", "orders"},
                             {"op", "subscribe"},
                             {"args", Json::array({{{"channel", "orders"}, {"instType", "SPOT"}},
                                                   {{"channel", "account"}}})}}
                            .dump());
            return;
        }
        if (event == "subscribe") {
            if (user_pending_ > 0 && --user_pending_ == 0) {
                user_confirmed();
            }
            return;
        }
        if (event == "error") {
            user_refused(str(message, "code") + " " + str(message, "msg"));
            return;
        }
        if (event == "notice") {
            user_->fail("the exchange's server shuts down (" + str(message, "code") + ")");
            return;
        }
        if (!message.contains("arg") || !message.contains("data") || !message["data"].is_array()) {
            return;
        }
        const std::string channel = str(message["arg"], "channel");
        for (const auto& d : message["data"]) {
            if (channel == "orders") {
                OrderUpdate u;
                u.exchange = "okx";
                u.symbol = str(d, "instId");
                u.pair = pair_of(u.symbol);
                u.client_order_id = str(d, "clOrdId");
                u.exchange_order_id = str(d, "ordId");
                u.side = str(d, "side");
                u.type = str(d, "ordType");
                u.exchange_state = str(d, "state");
                u.state = unified_state("okx", u.exchange_state);
                u.price = number(d, "px");
                u.amount = number(d, "sz");
                u.filled = number(d, "accFillSz");
                u.cost = u.filled * number(d, "avgPx");
                u.trade_id = str(d, "tradeId");
                u.is_fill = !u.trade_id.empty();
                if (u.is_fill) {
                    u.last_fill_amount = number(d, "fillSz");
                    u.last_fill_price = number(d, "fillPx");
                    // OKX writes a fee charged as a negative number, a rebate as a positive one.
                    u.fee = -number(d, "fillFee");
                    u.fee_coin = str(d, "fillFeeCcy");
                    u.fill_time_ms = integer(d, "fillTime");
                }
                u.event_time_ms = integer(d, "uTime");
                u.raw = d;
                hub_.order_event(u);
            } else if (channel == "account") {
                const std::int64_t time = integer(d, "uTime");
                for (const auto& b : d.value("details", Json::array())) {
                    BalanceUpdate u;
                    u.exchange = "okx";
                    u.coin = str(b, "ccy");
                    u.free = number(b, "availBal");
                    u.used = number(b, "frozenBal");
                    u.total = number(b, "cashBal");
                    u.time_ms = integer(b, "uTime") != 0 ? integer(b, "uTime") : time;
                    hub_.balance_event(u);
                }
            }
        }
    }

    void lost(StreamKind kind, const std::string& why) {
        if (kind == StreamKind::kMarket) {
            subscribed_.clear();
            pending_market_.clear();
        } else {
            user_pending_ = 0;
        }
        const bool was_live =
            kind == StreamKind::kMarket ? hub_.market_live_.load() : hub_.user_live_.load();
        logging::info("Stream " + hub_.options_.exchange + " " + kind_name(kind) + " lost: " + why);
        if (was_live) {
            status(kind, false, false, why);
        }
    }

    void status(StreamKind kind, bool live, bool gap, const std::string& reason) {
        hub_.status_event(StreamStatus{hub_.options_.exchange, kind, live, gap, reason});
    }

    StreamHub& hub_;
    bool binance_;
    QUrl market_url_;
    QUrl user_url_;
    std::unique_ptr<client::signing::HmacSha256Key> key_;
    StreamSocket* market_ = nullptr;
    StreamSocket* user_ = nullptr;
    std::set<std::string> subscribed_;
    std::map<std::string, int> pending_market_;  // request id -> answers still due
    std::map<std::string, std::string> symbol_pair_;
    std::int64_t next_id_ = 0;
    int user_pending_ = 0;
    bool market_had_live_ = false;
    bool user_had_live_ = false;

  public:
    std::uint64_t market_connects() const { return market_ ? market_->connects() : 0; }
    std::uint64_t user_connects() const { return user_ ? user_->connects() : 0; }
};

// ---------------------------------------------------------------------------------------------

StreamHub::StreamHub(StreamOptions options) : options_(std::move(options)) {
    if (options_.exchange != "binance" && options_.exchange != "okx") {
        throw std::invalid_argument("no streams for exchange '" + options_.exchange + "'");
    }
    if (options_.binance_price_stream != "miniTicker" &&
        options_.binance_price_stream != "bookTicker") {
        throw std::invalid_argument("the Binance price stream is miniTicker or bookTicker");
    }
    const bool binance = options_.exchange == "binance";
    if (options_.market_url.empty()) {
        options_.market_url = binance ? "wss://stream.binance.com:9443" : "wss://ws.okx.com:8443";
    }
    if (options_.user_url.empty()) {
        options_.user_url = binance ? "wss://ws-api.binance.com:443" : "wss://ws.okx.com:8443";
    }
    checked_url(options_.market_url, "market data");
    checked_url(options_.user_url, "user data");
}

StreamHub::~StreamHub() {
    stop();
    client::signing::wipe(options_.secret);
    client::signing::wipe(options_.passphrase);
}

void StreamHub::start() {
    if (QCoreApplication::instance() == nullptr) {
        throw std::runtime_error("the streams need a QCoreApplication in the process");
    }
    if (thread_) {
        return;
    }
    const bool binance = options_.exchange == "binance";
    const QUrl market =
        with_path(checked_url(options_.market_url, "market data"),
                  binance ? QStringLiteral("/stream") : QStringLiteral("/ws/v5/public"));
    const QUrl user =
        with_path(checked_url(options_.user_url, "user data"),
                  binance ? QStringLiteral("/ws-api/v3") : QStringLiteral("/ws/v5/private"));
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName(QString::fromStdString("streams-" + options_.exchange));
    std::lock_guard lock(worker_mutex_);
    worker_ = new Worker(*this, market, user);
    worker_->moveToThread(thread_.get());
    thread_->start();
    worker_->post([worker = worker_] { worker->start(); });
}

void StreamHub::stop() {
    if (!thread_) {
        return;
    }
    Worker* worker = nullptr;
    {
        std::lock_guard lock(worker_mutex_);
        worker = worker_;
        worker_ = nullptr;
    }
    worker->run([worker] {
        worker->stop();
        // Deleted by its thread as it finishes, with the sockets it owns.
        worker->deleteLater();
    });
    thread_->quit();
    thread_->wait();
    thread_.reset();
    market_live_ = false;
    user_live_ = false;
}

void StreamHub::on_price(std::function<void(const PriceUpdate&)> handler) {
    std::lock_guard lock(mutex_);
    price_handler_ = std::move(handler);
}

void StreamHub::on_balance(std::function<void(const BalanceUpdate&)> handler) {
    std::lock_guard lock(mutex_);
    balance_handler_ = std::move(handler);
}

void StreamHub::on_status(std::function<void(const StreamStatus&)> handler) {
    std::lock_guard lock(mutex_);
    status_handler_ = std::move(handler);
}

void StreamHub::watch(const std::vector<std::string>& pairs) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        for (const auto& pair : pairs) {
            if (std::find(watched_.begin(), watched_.end(), pair) == watched_.end()) {
                watched_.push_back(pair);
                changed = true;
            }
        }
    }
    if (changed) {
        sync();
    }
}

void StreamHub::unwatch(const std::vector<std::string>& pairs) {
    {
        std::lock_guard lock(mutex_);
        for (const auto& pair : pairs) {
            watched_.erase(std::remove(watched_.begin(), watched_.end(), pair), watched_.end());
            prices_.erase(pair);
        }
    }
    sync();
}

void StreamHub::sync() {
    std::lock_guard lock(worker_mutex_);
    if (worker_ != nullptr) {
        worker_->post([worker = worker_] { worker->sync_market(); });
    }
}

std::vector<std::string> StreamHub::watched() const {
    std::lock_guard lock(mutex_);
    return watched_;
}

std::optional<PriceUpdate> StreamHub::price(const std::string& pair) const {
    if (!market_live_.load()) {
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    const auto it = prices_.find(pair);
    if (it == prices_.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::map<std::string, BalanceUpdate> StreamHub::balances() const {
    if (!user_live_.load()) {
        return {};
    }
    std::lock_guard lock(mutex_);
    return balances_;
}

StreamHub::Counters StreamHub::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

// --- events from the worker (on the hub's thread) ---------------------------------------------

void StreamHub::price_event(const PriceUpdate& update) {
    std::function<void(const PriceUpdate&)> handler;
    {
        std::lock_guard lock(mutex_);
        ++counters_.prices;
        if (!update.pair.empty()) {
            prices_[update.pair] = update;
        }
        handler = price_handler_;
    }
    if (handler) {
        handler(update);
    }
}

void StreamHub::order_event(const OrderUpdate& update) {
    {
        std::lock_guard lock(mutex_);
        ++counters_.orders;
    }
    router_.dispatch(update);
}

void StreamHub::balance_event(const BalanceUpdate& update) {
    std::function<void(const BalanceUpdate&)> handler;
    {
        std::lock_guard lock(mutex_);
        ++counters_.balances;
        balances_[update.coin] = update;
        handler = balance_handler_;
    }
    if (handler) {
        handler(update);
    }
}

void StreamHub::status_event(const StreamStatus& status) {
    std::function<void(const StreamStatus&)> handler;
    {
        std::lock_guard lock(mutex_);
        if (status.kind == StreamKind::kMarket) {
            market_live_ = status.live;
            if (!status.live) {
                prices_.clear();  // a price from before a gap is not current
            }
            counters_.market_connects += status.live ? 1 : 0;
        } else {
            user_live_ = status.live;
            if (!status.live) {
                balances_.clear();
            }
            counters_.user_connects += status.live ? 1 : 0;
        }
        counters_.gaps += status.gap ? 1 : 0;
        handler = status_handler_;
    }
    if (handler) {
        handler(status);
    }
}

}  // namespace tarvel::stream
