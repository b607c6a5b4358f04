#include "exchange/stream/stream_socket.h"

#include <algorithm>

#include <QDateTime>
#include <QSslError>
#include <QTimer>
#include <QWebSocket>

#include "base/logging.h"

namespace tarvel::stream {

namespace {

std::int64_t now_ms() {
    return QDateTime::currentMSecsSinceEpoch();
}

// The URL without its query, for log lines.
std::string shown(const QUrl& url) {
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo).toStdString();
}

}  // namespace

StreamSocket::StreamSocket(QObject* parent, QUrl url, Timing timing, Hooks hooks,
                           std::uint64_t seed)
    : QObject(parent),
      url_(std::move(url)),
      timing_(timing),
      hooks_(std::move(hooks)),
      random_(seed) {
    watchdog_ = new QTimer(this);
    watchdog_->setInterval(
        std::max(10, std::min(timing_.probe_after_ms, timing_.dead_after_ms) / 4));
    connect(watchdog_, &QTimer::timeout, this, [this] { watch(); });
    reconnect_ = new QTimer(this);
    reconnect_->setSingleShot(true);
    connect(reconnect_, &QTimer::timeout, this, [this] { open_now(); });
    sender_ = new QTimer(this);
    sender_->setInterval(50);
    connect(sender_, &QTimer::timeout, this, [this] { drain(); });
}

StreamSocket::~StreamSocket() {
    stop();
}

void StreamSocket::start() {
    if (running_) {
        return;
    }
    running_ = true;
    open_now();
}

void StreamSocket::stop() {
    running_ = false;
    reconnect_->stop();
    watchdog_->stop();
    sender_->stop();
    outbox_.clear();
    if (socket_ != nullptr) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    open_ = false;
}

void StreamSocket::open_now() {
    if (!running_) {
        return;
    }
    if (socket_ != nullptr) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
    }
    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    QWebSocket* socket = socket_;
    connect(socket, &QWebSocket::connected, this, [this] {
        open_ = true;
        ++connects_;
        opened_ms_ = last_rx_ms_ = last_tx_ms_ = now_ms();
        probe_sent_ms_ = 0;
        awaiting_since_ms_ = 0;
        window_start_ms_ = 0;
        window_sent_ = 0;
        watchdog_->start();
        if (timing_.messages_per_second > 0) {
            sender_->start();
        }
        if (hooks_.opened) {
            hooks_.opened();
        }
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString& message) {
        last_rx_ms_ = now_ms();
        probe_sent_ms_ = 0;
        if (hooks_.text) {
            hooks_.text(message.toStdString());
        }
    });
    connect(socket, &QWebSocket::pong, this,
            [this](quint64, const QByteArray&) { last_rx_ms_ = now_ms(); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        if (socket != socket_) {
            return;
        }
        std::string reason = pending_reason_.empty() ? "closed" : pending_reason_;
        if (pending_reason_.empty() && socket->closeCode() != QWebSocketProtocol::CloseCodeNormal &&
            !socket->closeReason().isEmpty()) {
            reason = "closed: " + socket->closeReason().toStdString();
        }
        on_closed(reason);
    });
    connect(socket, &QWebSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        // Never ignored: a certificate that does not verify ends the attempt.
        for (const auto& e : errors) {
            logging::warning("Stream " + shown(url_) + ": TLS " + e.errorString().toStdString());
        }
    });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) {
                if (socket == socket_ && pending_reason_.empty()) {
                    pending_reason_ = socket->errorString().toStdString();
                }
            });
    socket->open(url_);
}

void StreamSocket::on_closed(const std::string& reason) {
    const bool was_open = open_;
    open_ = false;
    watchdog_->stop();
    sender_->stop();
    outbox_.clear();
    pending_reason_.clear();
    if (socket_ != nullptr) {
        socket_->disconnect(this);
        socket_->deleteLater();
        socket_ = nullptr;
    }
    if (was_open && hooks_.lost) {
        hooks_.lost(reason);
    } else if (!was_open) {
        logging::info("Stream " + shown(url_) + " could not connect: " + reason);
    }
    schedule_reconnect();
}

void StreamSocket::schedule_reconnect() {
    if (!running_) {
        return;
    }
    const int shift = std::min(attempts_, 16);
    const std::int64_t ceiling = std::min<std::int64_t>(
        timing_.backoff_max_ms, static_cast<std::int64_t>(timing_.backoff_min_ms) << shift);
    ++attempts_;
    // Half fixed, half drawn: many clients cut at once do not come back at once.
    std::uniform_int_distribution<std::int64_t> draw(ceiling / 2,
                                                     std::max<std::int64_t>(ceiling, 1));
    reconnect_->start(static_cast<int>(draw(random_)));
}

void StreamSocket::fail(const std::string& reason) {
    if (socket_ == nullptr) {
        return;
    }
    pending_reason_ = reason;
    socket_->abort();  // emits disconnected, which reconnects
}

void StreamSocket::awaiting() {
    if (awaiting_since_ms_ == 0) {
        awaiting_since_ms_ = now_ms();
    }
}

void StreamSocket::answered() {
    if (awaiting_since_ms_ != 0) {
        awaiting_since_ms_ = now_ms();
    }
}

void StreamSocket::confirmed() {
    attempts_ = 0;
    awaiting_since_ms_ = 0;
}

void StreamSocket::send(const std::string& text) {
    if (!open_ || socket_ == nullptr) {
        return;
    }
    last_tx_ms_ = now_ms();
    if (timing_.messages_per_second <= 0) {
        socket_->sendTextMessage(QString::fromStdString(text));
        return;
    }
    outbox_.push_back(text);
    drain();
}

void StreamSocket::drain() {
    if (!open_ || socket_ == nullptr) {
        return;
    }
    const std::int64_t now = now_ms();
    if (now - window_start_ms_ >= 1000) {
        window_start_ms_ = now;
        window_sent_ = 0;
    }
    const bool held = !outbox_.empty();
    while (!outbox_.empty() && window_sent_ < timing_.messages_per_second) {
        socket_->sendTextMessage(QString::fromStdString(outbox_.front()));
        outbox_.pop_front();
        ++window_sent_;
    }
    if (held && outbox_.empty() && awaiting_since_ms_ != 0) {
        awaiting_since_ms_ = now;  // the answers are due from the last message sent
    }
}

void StreamSocket::watch() {
    if (!open_) {
        return;
    }
    const std::int64_t now = now_ms();
    if (now - opened_ms_ >= timing_.lifetime_ms) {
        fail("renewed before the exchange's 24-hour cut");
        return;
    }
    if (awaiting_since_ms_ != 0 && !outbox_.empty()) {
        // Still held back by the message limit: the answer is due once the last one went out.
        awaiting_since_ms_ = now;
    }
    if (awaiting_since_ms_ != 0 &&
        now - awaiting_since_ms_ >= timing_.probe_after_ms + timing_.dead_after_ms) {
        fail("no answer to the subscription for " + std::to_string(now - awaiting_since_ms_) +
             " ms");
        return;
    }
    if (probe_sent_ms_ != 0) {
        if (now - probe_sent_ms_ >= timing_.dead_after_ms) {
            fail("no answer for " + std::to_string(now - last_rx_ms_) + " ms");
        }
        return;
    }
    if (now - last_rx_ms_ >= timing_.probe_after_ms ||
        (hooks_.keep_sending && now - last_tx_ms_ >= timing_.probe_after_ms)) {
        probe_sent_ms_ = now;
        if (hooks_.probe) {
            hooks_.probe();
        }
    }
}

}  // namespace tarvel::stream
