// Market data over real WebSockets against the simulator: prices per pair as they move,
// subscriptions changed at run time, and the way back after a cut or a silent connection.
#include <set>

#include "stream_fixture.h"

namespace tarvel::stream::testing {
namespace {

class MarketStreamTest : public StreamFixture, public ::testing::WithParamInterface<std::string> {};

TEST_P(MarketStreamTest, PricesFollowTheMarketAndSubscriptionsChangeAtRunTime) {
    const std::string ex = GetParam();
    Recorder r;
    auto h = hub(ex, r, [](StreamOptions& o) { o.api_key.clear(); });
    h->start();
    h->watch({"BTC/USDT", "ETH/USDT"});
    ASSERT_TRUE(r.wait([](const Recorder& r) {
        return r.lives(StreamKind::kMarket) == 1 && r.has_price("BTC/USDT", 42000) &&
               r.has_price("ETH/USDT", 2200);
    })) << "subscribed and given the current prices";
    EXPECT_TRUE(h->market_live());
    EXPECT_FALSE(h->user_live()) << "no key, no user stream";

    sim_->set_price(sim_exchange(ex), symbol(ex, "BTC/USDT"), "43000.5");
    ASSERT_TRUE(r.wait([](const Recorder& r) { return r.has_price("BTC/USDT", 43000.5); }));
    ASSERT_TRUE(h->price("BTC/USDT"));
    EXPECT_EQ(h->price("BTC/USDT")->last, 43000.5);
    EXPECT_EQ(h->price("BTC/USDT")->symbol, symbol(ex, "BTC/USDT"));
    EXPECT_FALSE(h->price("ETH/BTC")) << "a pair nobody watches has no stream price";

    // Unwatched at run time: once the exchange has answered, a move of ETH sends nothing. The
    // connection keeps the order of its pushes, so BTC's later move shows ETH's would be in.
    h->unwatch({"ETH/USDT"});
    h->watch({"ETH/BTC"});
    ASSERT_TRUE(r.wait([](const Recorder& r) { return r.has_price("ETH/BTC", 0.05238); }));
    sim_->set_price(sim_exchange(ex), symbol(ex, "ETH/USDT"), "2300");
    sim_->set_price(sim_exchange(ex), symbol(ex, "BTC/USDT"), "43001");
    ASSERT_TRUE(r.wait([](const Recorder& r) { return r.has_price("BTC/USDT", 43001); }));
    const auto prices = r.prices_copy();
    EXPECT_TRUE(std::none_of(prices.begin(), prices.end(),
                             [](const PriceUpdate& p) { return p.last == 2300; }));
    EXPECT_FALSE(h->price("ETH/USDT"));
    h->stop();
    EXPECT_FALSE(h->market_live());
}

TEST_P(MarketStreamTest, ADroppedConnectionComesBackResubscribedAndReportsTheGap) {
    const std::string ex = GetParam();
    Recorder r;
    auto h = hub(ex, r, [](StreamOptions& o) { o.api_key.clear(); });
    h->start();
    h->watch({"BTC/USDT"});
    ASSERT_TRUE(r.wait([](const Recorder& r) { return r.lives(StreamKind::kMarket) == 1; }));
    const std::string path = ex == "binance" ? "/stream" : "/ws/v5/public";
    ASSERT_TRUE(r.wait([&](const Recorder&) { return sim_->stream_connections(path) == 1; }));

    sim_->drop_streams(path);
    ASSERT_TRUE(r.wait([](const Recorder& r) {
        return r.losses(StreamKind::kMarket) == 1 && r.gaps(StreamKind::kMarket) == 1;
    })) << "lost, then live again with a gap to reconcile";
    const auto statuses = r.statuses_copy();
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_FALSE(statuses[0].gap) << "the first connection follows no loss";
    EXPECT_FALSE(statuses[1].live);

    // Resubscribed: the next move arrives on the new connection.
    sim_->set_price(sim_exchange(ex), symbol(ex, "BTC/USDT"), "41000");
    ASSERT_TRUE(r.wait([](const Recorder& r) { return r.has_price("BTC/USDT", 41000); }));
    EXPECT_EQ(h->counters().gaps, 1u);
}

TEST_P(MarketStreamTest, ASilentConnectionIsFoundDeadAndReplaced) {
    const std::string ex = GetParam();
    Recorder r;
    auto h = hub(ex, r, [](StreamOptions& o) { o.api_key.clear(); });
    h->start();
    h->watch({"BTC/USDT"});
    ASSERT_TRUE(r.wait([](const Recorder& r) { return r.lives(StreamKind::kMarket) == 1; }));

    // The connection stays open but nothing comes, not even the answer to a probe.
    sim_->set_streams_silent(true);
    ASSERT_TRUE(r.wait([](const Recorder& r) { return r.losses(StreamKind::kMarket) == 1; }));
    EXPECT_FALSE(h->market_live());
    EXPECT_FALSE(h->price("BTC/USDT")) << "no price from a dead stream: the caller polls";
    const auto statuses = r.statuses_copy();
    EXPECT_NE(statuses.back().reason.find("no answer"), std::string::npos)
        << statuses.back().reason;

    sim_->set_streams_silent(false);
    ASSERT_TRUE(r.wait([](const Recorder& r) { return r.gaps(StreamKind::kMarket) >= 1; }));
    ASSERT_TRUE(r.wait([](const Recorder& r) { return r.has_price("BTC/USDT", 42000); }));
}

INSTANTIATE_TEST_SUITE_P(Exchanges, MarketStreamTest, ::testing::Values("binance", "okx"));

TEST(StreamOptionsTest, PlainWebSocketsOnlyToThisMachine) {
    struct Case {
        std::string url;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{{"wss://stream.binance.com:9443", true},
                                           {"ws://127.0.0.1:9000", true},
                                           {"ws://localhost:9000", true},
                                           {"ws://stream.binance.com:9443", false},
                                           {"http://127.0.0.1:9000", false},
                                           {"not a url", false}}) {
        StreamOptions o;
        o.exchange = "binance";
        o.market_url = c.url;
        if (c.accepted) {
            EXPECT_NO_THROW(StreamHub{o}) << c.url;
        } else {
            EXPECT_THROW(StreamHub{o}, std::invalid_argument) << c.url;
        }
    }
    StreamOptions unknown;
    unknown.exchange = "kraken";
    EXPECT_THROW(StreamHub{unknown}, std::invalid_argument);
}

}  // namespace
}  // namespace tarvel::stream::testing

namespace tarvel::stream::testing {
namespace {

// Hundreds of pairs on one Binance connection: the subscriptions go out in few messages, under
// the 5 a second that the exchange cuts a connection beyond.
TEST(ManyPairsTest, HundredsOfPairsOnOneConnectionStayUnderTheMessageLimit) {
    exchange_sim::Config config = exchange_sim::default_config();
    std::vector<std::string> pairs;
    for (int i = 0; i < 600; ++i) {
        exchange_sim::Market m;
        m.base = "C" + std::to_string(i);
        m.quote = "USDT";
        m.symbol = m.base + m.quote;
        m.price = std::to_string(100 + i);
        config.binance_markets.push_back(m);
        pairs.push_back(m.base + "/USDT");
    }
    exchange_sim::Simulator sim(config);
    sim.start();
    sim.start_streams();
    Recorder r;
    StreamOptions o;
    o.exchange = "binance";
    o.market_url = sim.streams_url();
    o.timing = fast_timing();
    // Six hundred subscriptions keep both ends busy for a while (longer under the sanitizers):
    // this is about the message limit, not about finding a dead connection.
    o.timing.probe_after_ms = 5000;
    o.timing.dead_after_ms = 5000;
    StreamHub h(o);
    h.on_price([&r](const PriceUpdate& p) { r.price(p); });
    h.on_status([&r](const StreamStatus& s) { r.status(s); });
    h.start();
    // One pair at a time, as bots start: each watch may send a subscription of its own.
    for (const auto& pair : pairs) {
        h.watch({pair});
    }
    ASSERT_TRUE(r.wait([](const Recorder& r) {
        std::set<std::string> seen;
        for (const auto& p : r.prices) {
            seen.insert(p.pair);
        }
        return seen.size() == 600;
    }));
    EXPECT_EQ(r.losses(StreamKind::kMarket), 0) << "never cut for too many messages";
    EXPECT_EQ(h.price("C599/USDT")->last, 699);
    h.stop();
    sim.stop();
}

}  // namespace
}  // namespace tarvel::stream::testing

#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>

#include <atomic>

#include "exchange/stream/task_port.h"

namespace tarvel::stream::testing {
namespace {

// A server that keeps its connections up and answers every probe ("ping"), but never a
// subscription: as when the exchange's answer was lost on a connection that stays open.
class Unanswering : public QObject {
  public:
    // The server is the object's child, so that it moves to the object's thread with it.
    Unanswering()
        : server_(new QWebSocketServer("unanswering", QWebSocketServer::NonSecureMode, this)) {}
    int listen() {
        server_->listen(QHostAddress::LocalHost, 0);
        connect(server_, &QWebSocketServer::newConnection, this, [this] {
            QWebSocket* socket = server_->nextPendingConnection();
            ++connections;
            connect(socket, &QWebSocket::textMessageReceived, socket,
                    [socket](const QString& text) {
                        if (text == "ping") {
                            socket->sendTextMessage("pong");
                        }
                    });
        });
        return server_->serverPort();
    }
    std::atomic<int> connections{0};

  private:
    QWebSocketServer* server_;
};

TEST(UnansweredSubscription, IsCutAndMadeAgain) {
    // The server lives on a thread of its own, reached through a task port (whose waits the
    // thread sanitizer sees, unlike Qt's blocking calls).
    QThread thread;
    auto* port = new TaskPort();
    port->moveToThread(&thread);
    thread.start();
    Unanswering* server = nullptr;
    int listening = 0;
    port->run([&] {
        server = new Unanswering();
        listening = server->listen();
    });
    StreamOptions o;
    o.exchange = "okx";
    o.market_url = "ws://127.0.0.1:" + std::to_string(listening);
    o.timing = fast_timing();
    StreamHub hub(o);
    hub.start();
    hub.watch({"BTC/USDT"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (server->connections.load() < 2 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(server->connections.load(), 2) << "subscribed again on a new connection";
    EXPECT_FALSE(hub.market_live());
    hub.stop();
    port->run([&] { delete server; });
    port->run([&] { port->deleteLater(); });
    thread.quit();
    thread.wait();
}

}  // namespace
}  // namespace tarvel::stream::testing
