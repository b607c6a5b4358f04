#pragma once

// The exchange simulator: Binance spot and OKX v5 REST subsets served on one loopback port, with
// a last price per market, balances and orders per account, and faults on request.
//
// Everything below is also reachable over HTTP under /_sim/ (see README.md); the C++ methods and
// the HTTP control API share one implementation. All methods are thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace exchange_sim {

enum class Exchange { kBinance, kOkx };

// "binance" / "okx".
std::string exchange_name(Exchange exchange);
// Throws std::invalid_argument on any other text.
Exchange exchange_from_name(const std::string& name);

// Numbers in the configuration are decimal texts, as on the wire ("0.01", "42000").
struct Market {
    // Binance: "BTCUSDT"; OKX: "BTC-USDT".
    std::string symbol;
    std::string base;
    std::string quote;
    std::string tick_size = "0.01";
    std::string step_size = "0.00001";
    std::string min_qty = "0.00001";
    std::string max_qty = "9000";
    // Binance NOTIONAL.minNotional; OKX has no such rule and ignores it.
    std::string min_notional = "5";
    // Starting last price.
    std::string price = "1";
};

// A change of a market's trading rules while the simulator runs, as an exchange announces a new
// tick or lot size: each field that is set replaces that rule (a decimal text, as in Market, under
// the same names in JSON: tickSize, stepSize, minQty, maxQty, minNotional); the others stay.
// exchangeInfo and instruments show the new rules at once and every order from then on is
// checked against them; orders already resting stay as they were placed.
struct MarketRulesChange {
    std::optional<std::string> tick_size = std::nullopt;
    std::optional<std::string> step_size = std::nullopt;
    std::optional<std::string> min_qty = std::nullopt;
    std::optional<std::string> max_qty = std::nullopt;
    std::optional<std::string> min_notional = std::nullopt;
};

struct Account {
    Exchange exchange = Exchange::kBinance;
    std::string api_key;
    std::string secret;
    // OKX only.
    std::string passphrase;
    // Asset -> free amount at the start.
    std::map<std::string, std::string> balances;
};

struct FeeConfig {
    // Fractions of the traded value: 0.001 = 0.1 %.
    std::string maker = "0.001";
    std::string taker = "0.001";
    // Empty: the fee is taken in the asset the trade pays out (Binance's default, OKX feeType 0).
    // Otherwise in this asset (for example "BNB"), converted at the last price of a market that
    // joins it to the trade's quote asset; when there is no such market or not enough of the
    // asset is free, the fee falls back to the received asset, as Binance does with BNB.
    std::string asset;
};

struct Config {
    std::vector<Market> binance_markets;
    std::vector<Market> okx_markets;
    std::vector<Account> accounts;
    FeeConfig fees;
    // Binance request weight per rolling minute: the X-MBX-USED-WEIGHT-1M header is sent always.
    // Enforced, a request that takes the minute's weight past the limit is answered 429 with the
    // Retry-After that lets enough weight leave the minute, and one sent before that ends is
    // answered 418: a ban of 2 minutes, doubling for each repeat up to 3 days.
    bool enforce_weight_limit = true;
    int weight_limit = 6000;
    // OKX's per-endpoint limits (requests per 2 s by IP, user or user and instrument), answered
    // 429 with code 50011 beyond them.
    bool enforce_okx_limits = true;
    // How far an OKX OK-ACCESS-TIMESTAMP may be from the server time before 50102.
    std::int64_t okx_timestamp_window_ms = 30'000;
    // Keeps every price set and trade by second, which the candle endpoints (Binance klines, OKX
    // candles and history-candles) answer from. A backtest that replays months in-process reads
    // no candles from the simulator and turns it off, since it costs memory by the second.
    bool record_price_path = true;
    // Seed of the program's random walk; all randomness comes from it.
    std::uint64_t seed = 1;
    // Most worker threads of the HTTP server; a worker is added whenever all are busy, since each
    // kept-alive connection holds one (0: 512).
    int threads = 0;
};

// A bad field in a JSON configuration: what() names it ("accounts[1].apiKey: missing").
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A few realistic pairs on each exchange (BTC/USDT, ETH/USDT, ETH/BTC, ...) and one demo account
// per exchange with USDT, BTC and ETH.
Config default_config();
// Same field names as the program's --config file (README.md). Missing sections keep defaults of
// default_config(): a file may hold only "accounts", for example.
Config config_from_json(const nlohmann::json& json);
nlohmann::json config_to_json(const Config& config);
// A change of rules from JSON with the configuration's field names and checks (tick and step
// sizes and maxQty above 0, minimums not negative); ConfigError names a bad field.
MarketRulesChange market_rules_from_json(const nlohmann::json& json);

// A control-API failure (unknown account, unknown order, bad amount ...).
class SimError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An order as the simulator keeps it, exchange-neutral. Decimal texts are plain ("0.001").
struct OrderInfo {
    Exchange exchange = Exchange::kBinance;
    std::string api_key;
    std::string symbol;
    // Binance orderId as text / OKX ordId.
    std::string order_id;
    std::string client_order_id;
    std::string side;    // "BUY" / "SELL"
    std::string type;    // "LIMIT" / "MARKET"
    std::string status;  // Binance vocabulary: NEW, PARTIALLY_FILLED, FILLED, CANCELED, EXPIRED
    std::string price;   // "0" for market orders
    std::string quantity;
    std::string executed_quantity;
    std::string quote_quantity;  // cummulative quote
    std::string fee;             // sum of fees charged, positive
    std::string fee_asset;
    std::int64_t time_ms = 0;
    std::int64_t update_ms = 0;
    bool placed_outside = false;  // made through the control API
};

struct Balance {
    std::string free;
    std::string locked;
};

// Orders placed "outside the application" through the control API.
struct OrderRequest {
    std::string side;  // "BUY" / "SELL" (any case)
    std::string type = "LIMIT";
    std::string quantity;
    std::string price;  // LIMIT only
    std::string client_order_id;
};

enum class FaultKind {
    kRateLimited,  // 429 with Retry-After
    kBanned,       // 418 with Retry-After
    kServerError,  // 5xx (status, default 500)
    kTimeout,      // no answer for delay_ms of real time, then see Fault::execute
    kDropped,      // the connection closes without a complete answer
    kAuthError,    // Binance -2015 / OKX 50113, HTTP 401
    kClockSkew,    // Binance -1021 / OKX 50102
    kCustom,       // status + code + message as given
    // Order lists (Binance allOrders, OKX orders-pending and orders-history) answer the first
    // order they would list as many times as the page holds, as if the account held that one
    // order without end; a query that would list nothing still answers an empty page. Any other
    // endpoint answers as usual.
    kRepeatedOrder,
};

struct Fault {
    FaultKind kind = FaultKind::kServerError;
    // "" = every exchange endpoint; otherwise a path ("/api/v3/order") or a method and a path
    // ("POST /api/v3/order"). Control endpoints are never faulted.
    std::string endpoint;
    // How many of the next matching requests get the fault.
    int count = 1;
    // kServerError / kCustom: HTTP status (0 = 500 resp. 400 for Binance, 200 for OKX).
    int status = 0;
    // kRateLimited / kBanned: the Retry-After header, seconds.
    int retry_after_s = 60;
    // kTimeout: real milliseconds before anything happens.
    int delay_ms = 500;
    // kTimeout / kDropped / kServerError: carry the request out anyway (a placement places its
    // order, a cancel cancels) before the answer is withheld (dropped), sent late (time-out) or
    // replaced by the 5xx. A time-out without execute drops the connection once the delay has
    // passed; the other kinds without execute leave the request undone. A time-out with execute
    // carries a placement or cancel out on arrival and a read (GET) after the delay.
    bool execute = false;
    // kCustom: the exchange error code ("-1003" for Binance, "51008" for OKX) and its message.
    std::string code;
    std::string message;
};

// A price swing for demonstrations. Every market moves along a sine around the price it had when
// the swing began: first down to `percent` below it, then up to `percent` above it and back to
// it, once a period, in `steps_per_period` steps. Each step adds a little noise of its own (a
// uniform draw of at most `noise_percent`, seeded by the configuration's seed), which does not
// accumulate, so the market never drifts away from its centre. A long grid bot started at any
// moment then has its entries filled on a fall and its take-profit on the next rise.
struct Swing {
    // Height of the swing on either side of its centre, percent of the centre.
    double percent = 1.5;
    double period_s = 60;
    double noise_percent = 0.05;
    // A multiple of 4, so that the steps land on the top and the bottom of the sine.
    int steps_per_period = 60;
};

// A request handed to the simulator in the same process, as it would arrive over HTTP: the path
// without the query, the raw query (no '?') and body, and the headers (names in any case).
struct InProcessRequest {
    std::string method;
    std::string path;
    std::string query;
    std::string body;
    std::map<std::string, std::string> headers;
};

struct InProcessReply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // A fault dropped the connection: no answer came.
    bool dropped = false;
};

// What came in since the start or the last reset.
struct RequestLog {
    // "GET /api/v3/order" -> count; control requests are not counted.
    std::map<std::string, int> counts;
    // Sum of the Binance request weight of all Binance requests.
    std::int64_t binance_weight = 0;
    // Binance weight used in the last minute (what X-MBX-USED-WEIGHT-1M shows).
    std::int64_t binance_weight_1m = 0;
    // What the enforced limits answered (injected faults are not counted): Binance 429s of the
    // weight limit; Binance requests that earned a ban, or met one when they could have been held
    // back (sent past a short grace for requests already on their way when a 429 or a ban, even
    // an injected one, went out); OKX 429s.
    int binance_rate_limited = 0;
    int binance_bans = 0;
    int okx_rate_limited = 0;
    int total = 0;
};

class Simulator {
  public:
    explicit Simulator(Config config = default_config());
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Listens on 127.0.0.1 (port 0 picks a free one) and returns once it accepts connections.
    // Throws std::runtime_error when the port cannot be bound.
    void start(int port = 0);
    int port() const;
    // "http://127.0.0.1:PORT"
    std::string url() const;
    // Stops listening and waits for the server threads. Idempotent; the destructor calls it.
    void stop();
    // Serves one request without a socket, exactly as the HTTP front serves it (signatures,
    // limits, faults, request log), whether or not the simulator listens. A time-out fault
    // waits its real delay here too.
    InProcessReply handle(const InProcessRequest& request);

    const Config& config() const;

    // --- streams (WebSocket) ---
    // Serves both exchanges' WebSocket endpoints at their hosts' paths on 127.0.0.1 (port 0: a
    // free one), on a thread of their own: Binance /ws/<stream>, /stream?streams=... and the
    // WebSocket API /ws-api/v3 (user data stream by signature); OKX /ws/v5/public (tickers),
    // /ws/v5/private (login, orders, account) and /ws/v5/business. Prices, order changes and
    // fills are pushed as they happen. Needs a QCoreApplication in the process. Returns the port;
    // stop() ends the streams too.
    int start_streams(int port = 0);
    int streams_port() const;
    // "ws://127.0.0.1:PORT"
    std::string streams_url() const;
    // Cuts every stream connection whose path starts with the prefix ("" = all) as a network
    // failure would, without a close frame.
    void drop_streams(const std::string& path_prefix = "");
    // While silent, connections stay open and nothing at all is sent on them (no push, no
    // answer, no ping), as on a connection that died without closing.
    void set_streams_silent(bool silent);
    // The next `count` user data pushes (order and balance events) are lost.
    void lose_stream_pushes(int count = 1);
    // The exchanges' notices that the server goes down soon: Binance serverShutdown, OKX 64008.
    void send_stream_notice();
    // Open stream connections whose path starts with the prefix.
    int stream_connections(const std::string& path_prefix = "") const;

    // Demo accounts: the first account of each exchange in the configuration.
    Account binance_account() const;
    Account okx_account() const;
    std::vector<Account> accounts() const;

    // --- markets ---
    // The market is found by its symbol on the given exchange. Setting a price fills every resting
    // order it crosses. Throws SimError for an unknown symbol or a bad decimal.
    void set_price(Exchange exchange, const std::string& symbol, const std::string& price);
    std::string price(Exchange exchange, const std::string& symbol) const;
    // Moves the price through each point in turn, filling what each crosses.
    void step_price(Exchange exchange, const std::string& symbol,
                    const std::vector<std::string>& path);
    // Sets the same base/quote pair on both exchanges ("BTC", "USDT").
    void set_pair_price(const std::string& base, const std::string& quote,
                        const std::string& price);
    // Changes the market's rules (see MarketRulesChange). Throws SimError for an unknown symbol
    // or a bad value, before anything changes. reset() brings back the configuration's rules.
    void set_market_rules(Exchange exchange, const std::string& symbol,
                          const MarketRulesChange& change);
    // One seeded random-walk step of every market (relative move of at most max_fraction).
    void random_walk_step(double max_fraction = 0.002);
    // Starts a swing (see Swing) from the clock's time now, centred on each market's current
    // price; replaces a swing that was going. Throws SimError for a percent outside (0, 50), a
    // period that is not positive, a negative noise or one of at least the percent, or steps
    // that are not a positive multiple of 4.
    void start_swing(const Swing& swing);
    void stop_swing();
    // Brings every market to the swing's step at the clock's time, going through each step since
    // the last one in turn (at most a period of them), so that every resting order a step
    // crosses fills. Nothing happens without a swing. While a swing goes, every HTTP request
    // calls this first, so no client sees a price older than its step, however seldom the
    // program around the simulator calls it.
    void swing_step();

    // --- accounts and balances ---
    void create_account(const Account& account);
    std::map<std::string, Balance> balances(const std::string& api_key) const;
    // Sets the free amount of an asset (locked funds stay as they are).
    void set_balance(const std::string& api_key, const std::string& asset, const std::string& free);
    void set_fees(const FeeConfig& fees);

    // --- orders as if done outside the application ---
    OrderInfo place_order(const std::string& api_key, const std::string& symbol,
                          const OrderRequest& request);
    // Fills the order completely (quantity empty) or by the given base quantity, at its limit
    // price. The fill is a maker fill.
    OrderInfo fill_order(const std::string& api_key, const std::string& order_id,
                         const std::string& quantity = "");
    // Fills several orders completely in one step: no request sees some of them filled and the
    // others not (two orders that fill between two polls of a client).
    std::vector<OrderInfo> fill_orders(const std::string& api_key,
                                       const std::vector<std::string>& order_ids);
    OrderInfo cancel_order(const std::string& api_key, const std::string& order_id);
    // Orders of an account, oldest first; symbol empty = all; open_only = NEW/PARTIALLY_FILLED.
    std::vector<OrderInfo> orders(const std::string& api_key, const std::string& symbol = "",
                                  bool open_only = false) const;
    OrderInfo order(const std::string& api_key, const std::string& order_id) const;

    // Fills made since the start or the last reset, on every market and account.
    std::int64_t trades_made() const;

    // --- request log and faults ---
    RequestLog request_log() const;
    void clear_request_log();
    void inject_fault(const Fault& fault);
    void clear_faults();
    void set_weight_limit(bool enforce, int limit = 6000);
    // Turns OKX's per-endpoint limits on or off, with fresh counts.
    void set_okx_limits(bool enforce);

    // Back to the configuration's markets, prices, accounts and balances; no orders, no faults,
    // an empty request log.
    void reset();

    // The whole state as the control API's GET /_sim/state shows it.
    nlohmann::json state_json() const;

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace exchange_sim
