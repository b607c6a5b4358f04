#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "exchange/client/client.h"
#include "exchange/client/decimal.h"
#include "exchange/client/errors.h"
#include "exchange/client/records.h"

namespace tarvel {

namespace stream {
class StreamHub;
struct BalanceUpdate;
}  // namespace stream
class OrderFeed;

using Record = client::Record;

// The order parameters of create_order, given by name:
//   adapter.create_order({.pair = "BTC/USDT", .order_type = "limit", .side = "buy", ...}).
struct OrderRequest {
    std::string pair;
    std::string order_type;  // "limit" or "market"
    std::string side;        // "buy" or "sell"
    double amount = 0.0;
    double rate = 0.0;
    double leverage = 0.0;
    bool reduce_only = false;
    std::string time_in_force = "gtc";
    // The placement's client order id; empty: the adapter makes one. An id names one placement:
    // give the same id only to send the same order again. The record's clientOrderId is the id
    // that was sent.
    std::string client_order_id = std::string();
};

// A market's precision and limits, read as numbers once when the markets load, with its record.
// A grid rounds and checks every row by them, so a row costs neither a look-up of the pair nor
// reading the record; the rounding gives exactly what the adapter's rounding of the pair gives.
struct MarketRules {
    // One bound of the record's limits (limits -> kind -> min/max): `set` when the record holds a
    // number there; `value` reads 0.0 when it does not.
    struct Limit {
        bool set = false;
        double value = 0.0;
    };
    struct Bounds {
        Limit min;
        Limit max;
    };

    MarketRules() = default;
    // precision -> amount and precision -> price of the record, and its limits.
    MarketRules(const Record& market, client::PrecisionMode mode);
    // Rounding alone, for a given precision of amounts and of prices.
    MarketRules(const Record& amount_precision, const Record& price_precision,
                client::PrecisionMode mode);

    // Cut toward zero to the amount precision (as Exchange::amount_to_precision).
    double truncate_amount(double amount) const;
    // Raised to the price precision (as Exchange::price_to_precision).
    double round_price_up(double price) const;

    // The market record in the markets map these were read from (that map outlives them); null
    // for rules made from precisions alone.
    const Record* record = nullptr;
    Bounds amount;
    Bounds price;
    Bounds cost;

  private:
    // The amount step as digits x 10^-scale, from its shortest decimal text; `exact` when both
    // are small enough for the fast path of truncate_amount.
    struct Step {
        bool exact = false;
        std::uint64_t digits = 0;
        int scale = 0;
        double power = 1.0;       // 10^scale, exact
        double per_amount = 1.0;  // 10^scale / digits, rounded: steps per unit of amount
        double most = 0.0;        // 10^15 / digits, cut to a whole number
    };
    void prepare();

    client::PrecisionMode mode_ = client::PrecisionMode::kTickSize;
    bool readable_ = true;  // false: the record's precision fails to read, as at every rounding
    std::optional<double> amount_precision_;
    std::optional<double> price_precision_;
    Step amount_step_;
    double price_scale_ = 1.0;       // decimal-places mode: 10^places
    double price_reciprocal_ = 1.0;  // tick-size mode: 1 / step, rounded
};

// The text with every occurrence of the hidden texts (a secret, a pass phrase) replaced by "***".
// Texts of a few letters are left alone: masking them would only garble the message.
std::string mask_secrets(std::string text, const std::vector<std::string>& hidden);

// One line on standard output. Diagnostics that nobody reads go here, not to the log file.
void console_line(const std::string& text);
// Keeps the calling thread's console lines off standard output (a backtest's engine, whose
// thousands of refreshes would bury the command's own output).
void set_console_quiet_for_thread(bool quiet);

// Results that may be "none" (an authentication error, a failed read of an order) are null
// records.
//
// The exchange adapter: one exchange client with one set of credentials, the exchange's markets,
// the price and balance caches with their refresher thread, and the order operations. Client
// errors never leave it: they become the program's own error classes, or, for an authentication
// error, no result and an adapter that is no longer good.
//
// Adapters live for the whole process and are shared between the GUI thread, bot workers and the
// adapter's own refresher, so they are always held by shared_ptr (see run_refresher).
class Exchange : public std::enable_shared_from_this<Exchange> {
  public:
    // name: the exchange id ("binance", "okx"). connection: how to reach the exchange, all
    // optional: base_url (empty: the production host), connect_timeout_ms, request_timeout_ms,
    // recv_window_ms, demo_trading; an object under the exchange id overrides these for that id.
    // Raises OperationalException when the client cannot be opened; a failed market load is only
    // logged.
    Exchange(const std::string& name, const std::string& public_key, const std::string& secret_key,
             const std::string& password = "", const Record& connection = Record::object());
    virtual ~Exchange();
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // The options every adapter starts from; a variant's own options are merged over them.
    static const Record& _ft_has_default();
    // The extra order parameters every order starts from (empty).
    static const Record& _params();

    // --- connection and markets ---
    const std::string& name() const;
    const std::string& id() const;
    client::PrecisionMode precisionMode() const;
    bool good() const { return _good_api.load(); }
    // The defaults overlaid with the variant's options.
    const Record& ft_has() const { return _ft_has; }
    // The markets map, loading it first while it is empty (which may leave it empty). Readers
    // keep the map they got; a load replaces it whole.
    std::shared_ptr<const Record> markets();
    // The precision and limits of the pair with its market record, found by pair in a hash
    // index made when the markets loaded, so the cost does not grow with the number of markets
    // listed; none when the markets (read as markets() reads them) do not list the pair. The
    // rules keep the map they were read from.
    std::shared_ptr<const MarketRules> market_rules(const std::string& pair);
    // Whether a markets map is loaded, without loading one.
    bool has_markets() const;
    // Counts the loads that changed the markets map: 0 before the first, then one more each time
    // a load brings other rules (or markets) than the map before it. Rules taken from
    // market_rules() are current while this count is the one seen when they were taken; a
    // reader that holds rules over time compares it to know when to take them again.
    std::uint64_t markets_generation() const { return _markets_generation.load(); }
    // Loads the markets again once the last load is kMarketsReloadSeconds old, or, after a
    // failed load, kMarketsRetrySeconds after it; otherwise does nothing. The refresher calls
    // it on every pass, so that a new tick or lot size reaches the rules within the hour.
    void markets_refresh();
    static constexpr std::int64_t kMarketsReloadSeconds = 3600;
    static constexpr std::int64_t kMarketsRetrySeconds = 60;
    Record trading_fees() const;

    // Cut toward zero to the pair's amount precision; a pair missing from the markets fails.
    // Both look the pair up in the index of market_rules.
    double amount_to_precision(const std::string& pair, double amount);
    // Raised to the pair's price precision.
    double price_to_precision(const std::string& pair, double price);

    // The rounding rules on their own, for a given precision and mode.
    static double truncate_amount(double amount, const Record& precision,
                                  client::PrecisionMode mode);
    static double round_price_up(double price, const Record& precision, client::PrecisionMode mode);

    // --- price and balance caches ---
    // Starts the refresher thread, a daemon that keeps this adapter alive and ends once the
    // adapter is no longer good.
    void run_refresher();
    static void add_pair_listen(const std::string& pair);
    // The listened pairs of every exchange, in the order they were first listened.
    static std::vector<std::string> listened_pairs();
    void tickers_refresh(bool require_update = true);
    // True when the balances were read now (or, without require_update, are fresh enough).
    bool balance_refresh(bool require_update = true);
    // A REST read of the balances now, also while the user stream's pushes keep them (shared
    // with the reads under way as balance_refresh's are): for a decision that a lost push must
    // not mislead. True when the balances were read.
    bool balance_read();
    double get_price(const std::string& pair, bool retry = false);
    double get_balance(const std::string& currency);
    // The client's whole balance answer: no mapping, no retry, no caching.
    Record balances_t();
    Record _fetch_tickers(const std::vector<std::string>& symbols);
    Record _fetch_balance();
    // The caches as they stand; nullptr after a fetch met an authentication error.
    std::shared_ptr<const Record> tickers() const;
    std::shared_ptr<const Record> balances() const;
    std::int64_t last_tickers_refresh() const { return _last_tickers_refresh.load(); }
    // The account's WebSocket streams, unless the connection's "streams" setting is false (on
    // by default; "stream_url" points them elsewhere, as base_url does the REST calls;
    // "stream_timing" may set probe_after_ms, dead_after_ms, backoff_min_ms, backoff_max_ms;
    // without stream_url the streams follow base_url and demo_trading to the test or demo
    // network, and stay off for a base_url they do not know): one hub for every bot of this key.
    // Null when off or when they could not start.
    stream::StreamHub* streams() const { return streams_.get(); }
    // The refresher's pass while streams are on: the listened pairs of this exchange are
    // watched, and while the market stream is live and has a price for each, the tickers cache
    // is made from those prices instead of a REST read. False when it could not (off, not
    // live, a pair without a stream price yet): the REST refresh applies then.
    bool tickers_from_stream();
    // The orders of this account's bots as its REST answers and its user stream last showed
    // them; every order record an order call below returns passes through it. Never null.
    OrderFeed* order_feed() const { return order_feed_.get(); }
    std::int64_t last_balance_refresh() const { return _last_balance_refresh.load(); }
    // How forced refreshes share their reads: the REST reads made so far, and the callers that
    // wait now for the one under way (and then the next) to end.
    struct SharedReads {
        std::uint64_t reads = 0;
        int waiting = 0;
    };
    SharedReads ticker_reads() const;
    SharedReads balance_reads() const;
    // True while forced balance refreshes are answered by the user stream's pushes: its
    // connection is live and the cache was read on it.
    bool balances_streamed() const { return balances_follow_stream(); }

    // --- candles ---
    // The last `count` candles of the pair at the interval ("1m", "1h" ...), oldest first, the
    // forming one last: what a price chart shows. Client errors come as the adapter's own
    // classes (TemporaryError, DDosProtection), as for every exchange call.
    std::vector<client::Candle> recent_candles(const std::string& pair, const std::string& interval,
                                               int count);
    // The candles whose open times lie in [from_ms, to_ms), oldest first, page by page within
    // the exchange's limits (client::fetch_candle_range: the forming one left out, progress and
    // cancel through `progress`, a cancel raising client::CandlesCancelled).
    std::vector<client::Candle> candle_range(const std::string& pair, const std::string& interval,
                                             std::int64_t from_ms, std::int64_t to_ms,
                                             const client::CandleProgress& progress = {});

    // --- orders ---
    Record open_orders(const std::string& pair);
    virtual Record fetch_orders(const std::string& pair, std::int64_t since_ms);
    Record fetch_order(const std::string& id, const std::string& pair,
                       const Record& params = Record::object());
    // The order placed on the pair under that client order id; none only when the exchange says
    // it knows no such order. A look-up that fails raises (throttling as DDosProtection, the
    // rest as ExchangeError), since a failed look-up says nothing of whether the order exists.
    std::optional<Record> find_order_by_client_id(const std::string& client_order_id,
                                                  const std::string& pair);
    // The account's trades on the pair, oldest first: of one order, or from since_ms to until_ms
    // (exchange_trades.cpp). Throttling raises DDosProtection, every other failure
    // ExchangeError: a list that could not be read is never an empty one.
    std::vector<client::TradeRecord> fetch_order_trades(const std::string& order_id,
                                                        const std::string& pair);
    std::vector<client::TradeRecord> fetch_my_trades(const std::string& pair, std::int64_t since_ms,
                                                     std::int64_t until_ms);
    Record cancel_order(const std::string& id, const std::string& pair,
                        const std::optional<Record>& params = std::nullopt);
    // Places the order under one client order id, sent again after an unknown outcome only once
    // a look-up of the id finds nothing. A refusal for the market's rules (a tick, lot size or
    // limit that changed on the exchange) reloads the markets, and the order cut and raised by
    // the new rules is sent once more under the same id; a refusal after that, or rules that
    // make the same order again, raise the refusal's ExchangeError.
    Record create_order(const OrderRequest& order);
    Record create_order(const std::string& pair, const std::string& order_type,
                        const std::string& side, double amount, double rate, double leverage = 0.0,
                        bool reduce_only = false, const std::string& time_in_force = "gtc");
    Record _get_params(const std::string& order_type, double leverage, bool reduce_only,
                       const std::string& time_in_force) const;
    void _lev_prep(const std::string& pair, double leverage, const std::string& side);
    Record fetch_trading_fees();
    void not_banned();
    bool ban() const { return _ban.load(); }
    // Until when (UTC ms) the exchange asked for nothing to be sent; 0 for no such wait.
    std::int64_t blocked_until_ms() const { return _api ? _api->blocked_until_ms() : 0; }
    bool ban_warning() const { return _ban_warning.load(); }

    // A fresh start forgets the listened pairs and the shared empty caches; only tests need
    // this between cases that run in one process.
    static void reset_shared_state();

  protected:
    // For the variants: class_ft_has is the variant's own option map.
    Exchange(const std::string& name, const std::string& public_key, const std::string& secret_key,
             const std::string& password, const Record& connection, const Record& class_ft_has);

    client::Client& api() { return *_api; }
    // Hands the order records an order call returns to the feed (order_feed()), and returns them.
    Record observed(Record orders);
    // The text with this adapter's secret and pass phrase masked, for every line and message that
    // may carry a client's or the system's error text.
    std::string redact(std::string text) const { return mask_secrets(std::move(text), hidden_); }
    [[noreturn]] void raise_mapped(const std::string& action, bool ban_flags);
    // Sets the adapter not good and logs the authentication error with its trace.
    void log_auth_error(const client::AuthenticationError& error);

  private:
    class Cache;

    void construct(const std::string& name, const std::string& public_key,
                   const std::string& secret_key, const std::string& password,
                   const Record& connection, const Record& class_ft_has);
    std::unique_ptr<client::Client> init_client(const std::string& name,
                                                const std::string& public_key,
                                                const std::string& secret_key,
                                                const std::string& password,
                                                const Record& connection);
    // True when the markets came.
    bool _load_markets();
    // Sends the placement once more after it was refused for the market's rules, if the
    // reloaded rules cut the amount or raise the price otherwise than they were sent; raises
    // the refusal as ExchangeError when they do not.
    Record place_on_fresh_rules(
        const OrderRequest& order, double amount, std::optional<double> price,
        const std::string& refusal, std::uint64_t seen_loads,
        const std::function<Record(const OrderRequest&, double, std::optional<double>)>& place);
    void refresher_loop();
    Record _open_orders(const std::string& pair);
    Record _fetch_orders(const std::string& pair, std::int64_t since_ms);
    Record _fetch_order(const std::string& id, const std::string& pair, const Record& params);
    // One sending of a placement, client errors mapped; again: an earlier sending failed, so the
    // order is looked up by its client order id first.
    Record _place_order(const OrderRequest& order, double amount, std::optional<double> price,
                        const Record& params, const std::string& client_id, bool again);

    std::unique_ptr<client::Client> _api;
    Record _ft_has;
    // The secret and the pass phrase, kept only to mask them.
    std::vector<std::string> hidden_;

    // The rules of every pair of one markets map, made with it and replaced with it.
    struct MarketIndex {
        std::shared_ptr<const Record> markets;
        std::unordered_map<std::string, MarketRules> by_pair;
    };
    static std::shared_ptr<const MarketIndex> index_markets(std::shared_ptr<const Record> markets,
                                                            client::PrecisionMode mode);
    // The index of the current markets map, loading the markets first as markets() does.
    std::shared_ptr<const MarketIndex> market_index();
    // After a placement was refused for the market's rules: loads the markets again, unless a
    // load has come since `seen_loads` was read (then that one serves every refusal it follows),
    // and gives the index then current.
    std::shared_ptr<const MarketIndex> reload_markets_after(std::uint64_t seen_loads);
    // The pair's rules; a pair that the map does not list fails as a look-up in the map does.
    const MarketRules& rules_of(const MarketIndex& index, const std::string& pair) const;

    mutable std::mutex markets_mutex_;
    // Held by the loads that follow a refusal or the hour, so that bots refused together after a
    // change of rules make one load between them.
    std::mutex reload_mutex_;
    std::atomic<std::uint64_t> _markets_loads{0};  // loads that came, changed or not
    std::atomic<std::uint64_t> _markets_generation{0};
    // Whole seconds since the epoch (UTC) of the last load that came and of the last attempt.
    std::atomic<std::int64_t> _last_markets_load{0};
    std::atomic<std::int64_t> _last_markets_attempt{0};
    std::shared_ptr<const Record> _markets;
    std::shared_ptr<const MarketIndex> _market_index;
    std::shared_ptr<const Record> _trading_fees;

    std::unique_ptr<Cache> _tickers;
    std::unique_ptr<Cache> _balances;
    std::atomic<std::int64_t> _last_tickers_refresh{0};
    std::atomic<std::int64_t> _last_balance_refresh{0};

    // One read of the prices and one of the balances in flight at a time, shared by every bot
    // of this adapter that asked meanwhile (see exchange.cpp).
    class SharedRead;
    std::unique_ptr<SharedRead> tickers_read_;
    std::unique_ptr<SharedRead> balance_read_;
    // The REST reads behind them: true when the cache was replaced by an answer (none included).
    bool read_tickers();
    bool read_balances();

    // The listened pairs that this exchange lists, made again when a pair is listened or the
    // markets change: what a ticker read asks for and what the market stream watches.
    std::shared_ptr<const std::vector<std::string>> own_pairs();
    std::mutex own_pairs_mutex_;
    std::uint64_t own_pairs_listened_ = 0;
    std::shared_ptr<const MarketIndex> own_pairs_index_;
    std::shared_ptr<const std::vector<std::string>> own_pairs_;
    // The pairs of the last tickers_from_stream that priced them all: while they are the own
    // pairs and the market stream is live, a forced refresh needs no read.
    std::shared_ptr<const std::vector<std::string>> stream_priced_;

    // The balances while the account's user stream is live: a REST read taken on the live
    // connection, kept current by its pushes, answers forced refreshes without a request.
    struct BalanceFeed;
    std::unique_ptr<BalanceFeed> balance_feed_;
    void balance_pushed(const stream::BalanceUpdate& update);
    // True while the cache follows the live user connection it was read on.
    bool balances_follow_stream() const;

    void start_streams(const std::string& name, const std::string& public_key,
                       const std::string& secret_key, const std::string& password,
                       const Record& connection);
    std::unique_ptr<stream::StreamHub> streams_;
    std::unique_ptr<OrderFeed> order_feed_;

    std::atomic<bool> _good_api{true};
    std::atomic<bool> _ban{false};
    std::atomic<bool> _ban_warning{false};
};

}  // namespace tarvel
