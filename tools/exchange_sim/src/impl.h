#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <exchange_sim/simulator.h>

#include "book.h"
#include "wire.h"

namespace httplib {
class Server;
}

namespace exchange_sim {

class StreamServer;

using OJson = nlohmann::ordered_json;

// A request as the front ends see it: raw texts, so that signatures are checked on the bytes
// that came in.
struct HttpRequest {
    std::string method;
    std::string path;
    std::string query;  // raw, without '?'
    std::string body;   // raw
    std::function<std::string(const std::string&)> header;
};

struct HttpReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

class Simulator::Impl {
  public:
    explicit Impl(Config config);
    ~Impl();

    void start(int port);
    void stop();
    int port() const { return port_; }

    // One entry for every HTTP request: control, Binance or OKX. Sets *drop when the connection
    // must close without an answer.
    HttpReply serve(const HttpRequest& request, bool* drop);

    // The HTTP control API calls the public methods, so both take the same paths.
    Simulator* owner_ = nullptr;
    Config config_;
    mutable std::mutex mutex_;
    std::unique_ptr<Book> book_;
    // The WebSocket endpoints (ws_server.cpp); told of the book's changes once made.
    std::unique_ptr<StreamServer> streams_;
    // Points the book's observer at the stream server (again after a reset makes a new book).
    void attach_streams();

    std::vector<Fault> faults_;
    RequestLog log_;
    // Binance weight of the last minute: (time, weight) oldest first, and its sum.
    std::deque<std::pair<std::int64_t, int>> weight_log_;
    std::int64_t weight_used_ = 0;
    // The last 429: when it was answered, until when it asked to wait, and whether the weight
    // limit gave it (an injected one binds the same way). Whoever sends before its end is
    // banned, but for requests that arrive within kInFlightGraceMs of it: those were on their
    // way before the client could have read the 429, and are answered 429 too.
    static constexpr std::int64_t kInFlightGraceMs = 500;
    std::int64_t limited_since_ms_ = 0;
    std::int64_t limited_until_ms_ = 0;
    bool limited_by_weight_ = false;
    std::int64_t banned_since_ms_ = 0;
    std::int64_t banned_until_ms_ = 0;
    int bans_ = 0;
    bool enforce_weight_ = true;
    int weight_limit_ = 6000;
    // OKX requests of the last 2 s per endpoint and what it is keyed by.
    bool enforce_okx_ = true;
    std::map<std::string, std::deque<std::int64_t>> okx_windows_;
    struct OrderCounts {
        std::int64_t ten_s_window = 0, day_window = 0;
        int ten_s = 0, day = 0;
    };
    std::map<std::string, OrderCounts> order_counts_;

    // The swing going, if any (see Swing); its steps are taken under mutex_.
    struct SwingState {
        Swing swing;
        std::int64_t start_ms = 0;
        // The last step taken: 0 is the start, at the centres.
        std::int64_t last_step = 0;
        // Centre of each market, in the order of Book::all_markets.
        std::vector<double> centres;
    };
    std::optional<SwingState> swing_;
    // Set while swing_ holds a swing, so that requests without one take no lock for it.
    std::atomic<bool> swinging_{false};
    // Under mutex_: takes the steps of the swing up to the time now.
    void follow_swing(std::int64_t now);

    OrderInfo order_info(const Order& order);
    AccountState& account_or_throw(const std::string& api_key);
    MarketState& market_or_throw(Exchange exchange, const std::string& symbol);
    Order& order_or_throw(AccountState& account, const std::string& order_id);
    OrderInfo place_outside(const std::string& api_key, const std::string& symbol,
                            const OrderRequest& request);
    nlohmann::json state_json();
    // Under mutex_: drops the weight that has left the minute.
    void expire_weight(std::int64_t now);

  private:
    // repeat_order: a kRepeatedOrder fault holds for this request (its order lists answer their
    // first order over the whole page).
    HttpReply binance(const HttpRequest& request, bool repeat_order);
    HttpReply okx(const HttpRequest& request, bool repeat_order);
    HttpReply control(const HttpRequest& request);
    // The candle endpoints (candles_api.cpp): Binance klines, OKX candles and history-candles.
    HttpReply binance_klines(const HttpRequest& request);
    HttpReply okx_candles(const HttpRequest& request, bool history);
    HttpReply fault_reply(const Fault& fault, Exchange exchange, int weight_limit);
    int binance_weight(const HttpRequest& request) const;
    // Under mutex_: counts the request and answers 429 or 418 when it goes past the limits (an
    // injected fault answers instead).
    std::optional<HttpReply> binance_limit(const HttpRequest& request, std::int64_t now,
                                           std::int64_t* used, bool faulted);
    std::optional<HttpReply> okx_limit(const HttpRequest& request, std::int64_t now);
    // OKX fills and fills-history of an authenticated account (trades_api.cpp). Under mutex_.
    HttpReply okx_fills(const HttpRequest& request, AccountState& account, std::int64_t now);
    // Cuts a real-time wait short when the simulator stops.
    void wait_real_ms(int ms);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex wait_mutex_;
    std::condition_variable wait_cv_;
    bool stopping_ = false;
};

// Front-end helpers shared by the exchange files.
std::string binance_status(OrderStatus status);
std::string okx_state(OrderStatus status);
// An order of the control API and of GET /_sim/state.
nlohmann::json order_info_to_json(const OrderInfo& info);

// OKX's ordType of an order, as its REST answers and its pushes write it.
std::string okx_ord_type(const Order& o);

}  // namespace exchange_sim
