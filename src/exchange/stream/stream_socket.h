#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string>

#include <QObject>
#include <QUrl>

#include "exchange/stream/stream_events.h"

class QTimer;
class QWebSocket;

namespace tarvel::stream {

// One WebSocket that reconnects: opens, tells its owner (who logs in and subscribes), watches
// for silence, and after a loss waits out a back-off with jitter and opens again. Lives on the
// hub's thread; every call comes from there.
class StreamSocket : public QObject {
  public:
    struct Hooks {
        std::function<void()> opened;  // send login / subscriptions now
        std::function<void(const std::string&)> text;
        std::function<void()> probe;  // send the liveness request
        // Went down (after being open): why.
        std::function<void(const std::string&)> lost;
        // Probe also when nothing was sent for the probe interval: OKX closes a connection
        // that sends nothing for 30 s, however much it receives.
        bool keep_sending = false;
    };

    StreamSocket(QObject* parent, QUrl url, Timing timing, Hooks hooks, std::uint64_t seed);
    ~StreamSocket() override;

    void start();
    void stop();
    // Queued under the message limit when there is one; dropped while closed.
    void send(const std::string& text);
    // Cuts the connection and opens it again after the back-off; `reason` goes to `lost`.
    void fail(const std::string& reason);
    // A login or subscription went out whose answer is due: without confirmed() within a probe
    // and a dead interval, the connection is cut and opened again (an answer lost on a
    // connection that stays up would otherwise leave it unsubscribed until its renewal).
    void awaiting();
    // One of the awaited answers came (of several): the wait for the rest starts again.
    void answered();
    // The subscriptions were answered: the next loss starts its back-off from the minimum.
    void confirmed();
    bool is_open() const { return open_; }
    std::uint64_t connects() const { return connects_; }

  private:
    void open_now();
    void on_closed(const std::string& reason);
    void schedule_reconnect();
    void watch();
    void drain();

    QUrl url_;
    Timing timing_;
    Hooks hooks_;
    std::mt19937_64 random_;
    QWebSocket* socket_ = nullptr;
    QTimer* watchdog_ = nullptr;
    QTimer* reconnect_ = nullptr;
    QTimer* sender_ = nullptr;
    std::deque<std::string> outbox_;
    bool running_ = false;
    bool open_ = false;
    int attempts_ = 0;
    std::int64_t opened_ms_ = 0;
    std::int64_t last_rx_ms_ = 0;
    std::int64_t last_tx_ms_ = 0;
    std::int64_t probe_sent_ms_ = 0;      // 0: no probe outstanding
    std::int64_t awaiting_since_ms_ = 0;  // 0: no answer due
    std::int64_t window_start_ms_ = 0;
    int window_sent_ = 0;
    std::uint64_t connects_ = 0;
    std::string pending_reason_;
};

}  // namespace tarvel::stream
