#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "exchange/stream/order_router.h"
#include "exchange/stream/stream_events.h"

class QThread;
class QObject;

namespace tarvel::stream {

struct StreamOptions {
    std::string exchange;  // "binance" or "okx"
    // Hosts, without paths; empty: the production hosts (Binance wss://stream.binance.com:9443
    // and wss://ws-api.binance.com:443, OKX wss://ws.okx.com:8443). The paths are the
    // exchanges' own (/stream, /ws-api/v3, /ws/v5/public, /ws/v5/private). Plain ws:// only to a
    // loopback host, as the REST client takes http:// only there.
    std::string market_url;
    std::string user_url;
    // Without an API key there is no user stream. The secret signs Binance's subscription and
    // OKX's login; the pass phrase is OKX's. None of them is ever logged.
    std::string api_key;
    std::string secret;
    std::string passphrase;
    // Binance: "miniTicker" (the last trade price, once a second) or "bookTicker" (best bid and
    // ask as they change; the price is their middle).
    std::string binance_price_stream = "miniTicker";
    Timing timing;
    // Maps an exchange symbol of an order to its pair ("ETHBTC" -> "ETH/BTC"); without it, pairs
    // watched for prices are known, OKX's "ETH-BTC" is read as "ETH/BTC", and others stay empty.
    std::function<std::string(const std::string&)> pair_of;
    // Seeds the back-off's jitter; 0: a random seed.
    std::uint64_t seed = 0;
};

// One account's streams: a market connection with the prices of every watched pair, and a user
// connection with its orders and balances, each on its own WebSocket, all run by one thread of
// the hub's own with its own Qt event loop (a QThread; never the GUI thread). The program must
// have made its QCoreApplication (or QApplication) before a hub starts.
//
//   StreamHub hub({.exchange = "binance", .api_key = key, .secret = secret});
//   hub.orders().add(Ledger::prefix(bot_id), [](const OrderUpdate& u) { ... });  // per bot
//   hub.on_status([](const StreamStatus& s) { ... });  // live / lost / gap: reconcile
//   hub.start();
//   hub.watch({"BTC/USDT", "ETH/USDT"});
//   if (auto p = hub.price("BTC/USDT")) ...  // while hub.market_live()
//
// Handlers run on the hub's thread, one event at a time in the order the exchange sent them;
// they must return quickly (hand the event to the bot's worker) and must not call stop(). Set
// them before start(). Every public call is thread-safe.
class StreamHub {
  public:
    // Throws std::invalid_argument for an unknown exchange or a URL that is not wss:// (or ws://
    // to a loopback host).
    explicit StreamHub(StreamOptions options);
    ~StreamHub();
    StreamHub(const StreamHub&) = delete;
    StreamHub& operator=(const StreamHub&) = delete;

    // Throws std::runtime_error without a QCoreApplication.
    void start();
    // Closes both connections and ends the thread; waits for a handler that is running.
    void stop();

    void on_price(std::function<void(const PriceUpdate&)> handler);
    void on_balance(std::function<void(const BalanceUpdate&)> handler);
    void on_status(std::function<void(const StreamStatus&)> handler);
    // Order updates go through the router to the bot that registered the id's prefix.
    OrderRouter& orders() { return router_; }

    // Adds pairs ("BTC/USDT") to the market stream, subscribed at once on a live connection
    // and again after every reconnect. Pairs beyond the exchange's limit on one connection
    // (Binance 1024) are not streamed: price() stays empty for them, and the caller polls.
    void watch(const std::vector<std::string>& pairs);
    void unwatch(const std::vector<std::string>& pairs);
    std::vector<std::string> watched() const;

    // The last price the stream gave for the pair, while the market connection is live.
    std::optional<PriceUpdate> price(const std::string& pair) const;
    // The balances of the last pushes, by coin, while the user connection is live.
    std::map<std::string, BalanceUpdate> balances() const;
    bool market_live() const { return market_live_.load(); }
    bool user_live() const { return user_live_.load(); }

    struct Counters {
        std::uint64_t prices = 0;
        std::uint64_t orders = 0;
        std::uint64_t balances = 0;
        std::uint64_t market_connects = 0;
        std::uint64_t user_connects = 0;
        std::uint64_t gaps = 0;
    };
    Counters counters() const;

    class Worker;

  private:
    // Has the worker bring its subscriptions in line with the watched pairs.
    void sync();
    // From the worker, on the hub's thread.
    void price_event(const PriceUpdate& update);
    void order_event(const OrderUpdate& update);
    void balance_event(const BalanceUpdate& update);
    void status_event(const StreamStatus& status);

    StreamOptions options_;
    OrderRouter router_;
    std::unique_ptr<QThread> thread_;
    // Lives on thread_; posted to under worker_mutex_, so that a post never meets its deletion.
    std::mutex worker_mutex_;
    Worker* worker_ = nullptr;
    std::atomic<bool> market_live_{false};
    std::atomic<bool> user_live_{false};

    mutable std::mutex mutex_;
    std::vector<std::string> watched_;
    std::map<std::string, PriceUpdate> prices_;
    std::map<std::string, BalanceUpdate> balances_;
    std::function<void(const PriceUpdate&)> price_handler_;
    std::function<void(const BalanceUpdate&)> balance_handler_;
    std::function<void(const StreamStatus&)> status_handler_;
    Counters counters_;

    friend class Worker;
};

}  // namespace tarvel::stream
