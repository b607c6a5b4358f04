// The simulator's stream endpoints spoken to directly, frame by frame, for the rules the
// exchanges enforce: names and limits of Binance market streams, the WebSocket API's signature
// and time checks, and OKX's login before private channels.
#include <QThread>
#include <QUrl>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "exchange/client/signing.h"
#include "exchange/stream/task_port.h"
#include "stream_fixture.h"

namespace tarvel::stream::testing {
namespace {

using Json = nlohmann::json;

// One raw WebSocket on a Qt thread of its own; the test thread sends and waits for frames.
class RawSocket {
  public:
    explicit RawSocket(const std::string& url) {
        // Made and moved before the thread starts, which orders them before its first event.
        port_ = new TaskPort();
        port_->moveToThread(&thread_);
        thread_.start();
        port_->run([this, url] {
            socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, port_);
            QObject::connect(socket_, &QWebSocket::connected, port_, [this] {
                std::lock_guard lock(mutex_);
                open_ = true;
                cv_.notify_all();
            });
            QObject::connect(socket_, &QWebSocket::disconnected, port_, [this] {
                std::lock_guard lock(mutex_);
                closed_ = true;
                cv_.notify_all();
            });
            QObject::connect(socket_, &QWebSocket::textMessageReceived, port_,
                             [this](const QString& m) {
                                 std::lock_guard lock(mutex_);
                                 frames_.push_back(m.toStdString());
                                 cv_.notify_all();
                             });
            socket_->open(QUrl(QString::fromStdString(url)));
        });
    }
    ~RawSocket() {
        port_->run([this] {
            socket_->abort();
            port_->deleteLater();
        });
        thread_.quit();
        thread_.wait();
    }

    void send(const std::string& text) {
        port_->run([this, text] { socket_->sendTextMessage(QString::fromStdString(text)); });
    }
    // Open (true) or refused/closed (false), within the bound.
    bool opened() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [this] { return open_ || closed_; });
        return open_ && !closed_;
    }
    bool closed() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return closed_; });
    }
    // The next frame, or "" when none came within the bound.
    std::string next() {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !frames_.empty(); })) {
            return {};
        }
        std::string f = frames_.front();
        frames_.pop_front();
        return f;
    }
    Json next_json() {
        const std::string f = next();
        return f.empty() ? Json() : Json::parse(f, nullptr, false);
    }

  private:
    QThread thread_;
    TaskPort* port_ = nullptr;
    QWebSocket* socket_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> frames_;
    bool open_ = false;
    bool closed_ = false;
};

class SimStreamsTest : public StreamFixture {
  protected:
    std::string url(const std::string& path) const { return sim_->streams_url() + path; }
};

TEST_F(SimStreamsTest, BinanceMarketStreamsByTheirRules) {
    {
        // Combined: every event wrapped with its stream's name; the current value first.
        RawSocket s(url("/stream?streams=btcusdt@miniTicker/ethusdt@bookTicker"));
        ASSERT_TRUE(s.opened());
        std::set<std::string> streams;
        for (int i = 0; i < 2; ++i) {
            const Json e = s.next_json();
            ASSERT_TRUE(e.contains("stream") && e.contains("data")) << e.dump();
            streams.insert(e["stream"].get<std::string>());
        }
        EXPECT_EQ(streams, (std::set<std::string>{"btcusdt@miniTicker", "ethusdt@bookTicker"}));
        s.send(R"({"method":"LIST_SUBSCRIPTIONS","id":3})");
        EXPECT_EQ(s.next_json(), Json::parse(R"({"result":["btcusdt@miniTicker",
                                                 "ethusdt@bookTicker"],"id":3})"));
        s.send(R"({"method":"SUBSCRIBE","params":["nosuch@miniTicker"],"id":4})");
        EXPECT_EQ(s.next_json()["code"], 2);
        s.send(R"({"method":"FLY","id":5})");
        EXPECT_EQ(s.next_json()["code"], 2);
        s.send("{not json");
        EXPECT_EQ(s.next_json()["code"], 3);
        // Beyond 5 incoming messages in a second the connection is cut.
        for (int i = 0; i < 6; ++i) {
            s.send(R"({"method":"GET_PROPERTY","params":["combined"],"id":9})");
        }
        EXPECT_TRUE(s.closed());
    }
    {
        // Raw: the payload alone. Stream names are lower case.
        RawSocket s(url("/ws/btcusdt@bookTicker"));
        ASSERT_TRUE(s.opened());
        const Json e = s.next_json();
        EXPECT_EQ(e["s"], "BTCUSDT");
        EXPECT_FALSE(e.contains("stream"));
    }
    // An unknown stream name is closed at once.
    RawSocket upper(url("/ws/BTCUSDT@bookTicker"));
    EXPECT_TRUE(upper.closed());
}

TEST_F(SimStreamsTest, BinanceWebSocketApiChecksTheSignatureAndTheTime) {
    const auto account = sim_->binance_account();
    RawSocket s(url("/ws-api/v3"));
    ASSERT_TRUE(s.opened());
    const auto request = [&](std::int64_t timestamp, const std::string& secret) {
        const std::string ts = std::to_string(timestamp);
        const std::string signature = client::signing::hmac_sha256_hex(
            secret, "apiKey=" + account.api_key + "&timestamp=" + ts);
        return Json{
            {"id", "x"},
            {"method", "userDataStream.subscribe.signature"},
            {"params",
             {{"apiKey", account.api_key}, {"timestamp", timestamp}, {"signature", signature}}}}
            .dump();
    };
    const std::int64_t now = clock::utc_ms();
    s.send(request(now - 10'000, account.secret));
    EXPECT_EQ(s.next_json()["error"]["code"], -1021) << "older than the 5 s window";
    s.send(request(now + 5'000, account.secret));
    EXPECT_EQ(s.next_json()["error"]["code"], -1021) << "ahead of the server";
    s.send(request(now, "wrong"));
    const Json refused = s.next_json();
    EXPECT_EQ(refused["status"], 400);
    EXPECT_EQ(refused["error"]["code"], -1022);
    s.send(R"({"id":"y","method":"userDataStream.subscribe.signature","params":{"apiKey":"k"}})");
    EXPECT_EQ(s.next_json()["error"]["code"], -1102);
    s.send(request(now, account.secret));
    const Json ok = s.next_json();
    EXPECT_EQ(ok["status"], 200);
    EXPECT_EQ(ok["result"]["subscriptionId"], 0);
    s.send(request(now, account.secret));
    EXPECT_EQ(s.next_json()["status"], 400) << "one subscription per account and connection";
    s.send(R"({"id":"z","method":"session.subscriptions"})");
    EXPECT_EQ(s.next_json()["result"], Json::parse(R"([{"subscriptionId":0}])"));
}

TEST_F(SimStreamsTest, OkxPrivateChannelsNeedALoginAndPingIsAnswered) {
    const auto account = sim_->okx_account();
    RawSocket s(url("/ws/v5/private"));
    ASSERT_TRUE(s.opened());
    s.send("ping");
    EXPECT_EQ(s.next(), "pong");
    s.send(R"({"op":"subscribe","args":[{"channel":"orders","instType":"SPOT"}]})");
    EXPECT_EQ(s.next_json()["code"], "60011");
    const auto login = [&](std::int64_t seconds, const std::string& passphrase) {
        const std::string ts = std::to_string(seconds);
        return Json{
            {"op", "login"},
            {"args", Json::array({{{"apiKey", account.api_key},
                                   {"passphrase", passphrase},
                                   {"timestamp", ts},
                                   {"sign", client::signing::hmac_sha256_base64(
                                                account.secret, ts + "GET/users/self/verify")}}})}}
            .dump();
    };
    const std::int64_t now = clock::utc_ms() / 1000;
    s.send(login(now - 60, account.passphrase));
    EXPECT_EQ(s.next_json()["code"], "60006");
    s.send(login(now, account.passphrase));
    EXPECT_EQ(s.next_json()["event"], "login");
    s.send(login(now, account.passphrase));
    EXPECT_EQ(s.next_json()["code"], "60030") << "one login per connection";
    s.send(R"({"id":"1","op":"subscribe","args":[{"channel":"tickers","instId":"BTC-USDT"}]})");
    EXPECT_EQ(s.next_json()["code"], "60018") << "tickers are on the public endpoint";
    s.send(R"({"id":"2","op":"subscribe","args":[{"channel":"fills"}]})");
    EXPECT_EQ(s.next_json()["code"], "64003");
    s.send(R"({"id":"3","op":"subscribe","args":[{"channel":"account"}]})");
    EXPECT_EQ(s.next_json()["event"], "subscribe");
    const Json snapshot = s.next_json();
    EXPECT_EQ(snapshot["arg"]["channel"], "account");
    EXPECT_FALSE(snapshot["data"][0]["details"].empty()) << "the balances at once";
}

}  // namespace
}  // namespace tarvel::stream::testing
