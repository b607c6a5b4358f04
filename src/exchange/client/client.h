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

#include "exchange/client/candles.h"
#include "exchange/client/decimal.h"
#include "exchange/client/errors.h"
#include "exchange/client/http.h"
#include "exchange/client/records.h"
#include "exchange/client/signing.h"
#include "exchange/client/trades.h"

namespace tarvel::client {

// What opening a client needs besides the exchange id. The secret and the pass phrase live only
// in memory and are wiped when the client goes.
struct Credentials {
    std::string api_key;
    std::string secret;
    std::string password;  // OKX pass phrase; empty where the exchange has none

    // From the map the adapter builds: "apiKey", "secret", "password" (missing keys are empty).
    static Credentials from_map(const std::map<std::string, std::string>& values);
};

struct ClientOptions {
    // REST base URL; empty for the exchange's production host. Testnet, demo trading and the
    // simulator are other values. http:// only for loopback hosts.
    std::string base_url;
    // OKX demo trading: marks every request with "x-simulated-trading: 1".
    bool demo_trading = false;
    long connect_timeout_ms = 10'000;
    // At most 30 s; tests use a few hundred ms.
    long request_timeout_ms = 30'000;
    // Binance recvWindow of signed requests.
    long recv_window_ms = 5'000;
    // What carries the requests; none: HTTP(S) to the base URL. A backtest gives the exchange
    // simulator's in-process front (the base URL then only names the budgets and the URLs).
    std::shared_ptr<Transport> transport = nullptr;
};

// Transports by name, for the adapter, whose connection settings are JSON and so can only name
// one ("in_process": NAME). Registering a name again replaces it; nullptr removes it.
void register_transport(const std::string& name, std::shared_ptr<Transport> transport);
std::shared_ptr<Transport> registered_transport(const std::string& name);

// The unified client of one exchange with one set of credentials. Every call blocks until the
// exchange answered or the client gave up, returns records (records.h) or raises one of the
// error kinds of errors.h. One client may be called from many threads at once: each call has a
// connection of its own, and what calls share (the markets, the clock offset, OKX's trade mode)
// is guarded.
class Client {
  public:
    virtual ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const std::string& id() const { return id_; }
    const std::string& name() const { return name_; }
    // Both exchanges send their precisions as step sizes.
    PrecisionMode precision_mode() const { return PrecisionMode::kTickSize; }
    // {"createMarketBuyOrderRequiresPrice": false}: market buys are sized in base currency.
    const Record& options() const { return options_map_; }
    const std::string& base_url() const { return base_url_; }

    // Markets map keyed by pair symbol ("BTC/USDT"); also kept for the calls below.
    virtual Record load_markets() = 0;
    // The last markets loaded; an empty object before the first load.
    std::shared_ptr<const Record> markets() const;

    // Tickers of the pairs that the exchange lists, in one request; pairs it does not list are
    // left out of the request and of the answer.
    virtual Record fetch_tickers(const std::vector<std::string>& symbols) = 0;
    // Entries by currency (zero totals left out) plus info, free, used and total.
    virtual Record fetch_balance() = 0;
    // Lists of order records, oldest first.
    virtual Record fetch_open_orders(const std::string& symbol,
                                     std::optional<std::int64_t> since_ms = std::nullopt) = 0;
    virtual Record fetch_closed_orders(const std::string& symbol, std::int64_t since_ms) = 0;
    // Every order of the pair created since the start time, open and done. NotSupported on OKX.
    virtual Record fetch_orders(const std::string& symbol, std::int64_t since_ms) = 0;
    virtual Record fetch_order(const std::string& id, const std::string& symbol,
                               const Record& params = Record::object()) = 0;
    virtual Record cancel_order(const std::string& id, const std::string& symbol,
                                const Record& params = Record::object()) = 0;
    // type "limit" or "market", side "buy" or "sell", amount in base currency; price for limit
    // orders. Extra parameters are sent as they are, after the client's own.
    //
    // Every placement carries a client order id: the caller's, given as "clientOrderId" (or as
    // the exchange's own parameter, Binance newClientOrderId / OKX clOrdId), else a fresh one.
    // The record's clientOrderId is the id sent. One id names one placement: when the outcome is
    // unknown (a network error: time-out, dropped connection, 5xx) or the exchange refuses the
    // id as a duplicate, the order is looked up by that id. Found, its record is the answer; not
    // found (or the look-up failed too), the original error is raised, and the placement may be
    // sent again with the same id, which the exchange refuses while the first one is open.
    virtual Record create_order(const std::string& symbol, const std::string& type,
                                const std::string& side, double amount, std::optional<double> price,
                                const Record& params = Record::object()) = 0;
    // The order placed on the pair with that client order id, as a full order record; nothing
    // when the exchange knows no such order. Raises what else the look-up met.
    virtual std::optional<Record> find_order_by_client_id(const std::string& client_order_id,
                                                          const std::string& symbol) = 0;
    // The account's trades on the pair (trades.h), oldest first: those of one order, and all of
    // them from since_ms to until_ms (UTC ms, inclusive), paged and windowed as the exchange
    // asks (Binance: 24 hours a request; OKX: fills-history, which reaches back 3 months).
    virtual std::vector<TradeRecord> fetch_order_trades(const std::string& symbol,
                                                        const std::string& order_id);
    virtual std::vector<TradeRecord> fetch_my_trades(const std::string& symbol,
                                                     std::int64_t since_ms, std::int64_t until_ms);
    // One page of the pair's candles (candles.h). With from_ms: the oldest `limit` candles whose
    // open times lie in [from_ms, to_ms]; without: the newest `limit` up to to_ms (or now), the
    // forming one included. `limit` is at most the exchange's page (Binance 1000, OKX 100; OKX's
    // recent candles 300).
    virtual CandlePage fetch_candles(const std::string& symbol, const std::string& interval,
                                     std::optional<std::int64_t> from_ms,
                                     std::optional<std::int64_t> to_ms, int limit) = 0;
    // Candles per request.
    virtual int candle_page_limit() const = 0;

    // Whether the exchange refused a placement for the market's trading rules (tick size, lot
    // size, minimum or maximum size or cost): rules that may have changed since the markets were
    // loaded, so that loading them again may give an order the exchange takes.
    virtual bool refused_by_market_rules(const ClientError& error) const = 0;

    // The extra parameter that carries a caller's client order id.
    static constexpr const char* kClientOrderIdParam = "clientOrderId";
    // A fresh client order id: "tv", 16 hex digits drawn once per process from OpenSSL's CSPRNG
    // and 14 of a count of the process's ids. 32 letters and digits fit both exchanges (Binance
    // ^[a-zA-Z0-9-_]{1,36}$, OKX 1-32 alphanumerics); the count keeps the ids of one run apart
    // outright, and 64 random bits keep those of separate runs apart for good. (A draw per id
    // costs ten times more with a dozen threads placing, all queueing inside OpenSSL.)
    static std::string new_client_order_id();

    // Milliseconds added to the local clock for signed requests, learned from the exchange after
    // it rejected a timestamp.
    std::int64_t time_offset_ms() const { return time_offset_ms_.load(); }
    // Until when (UTC ms) the exchange asked for nothing to be sent (a 429's or a ban's
    // Retry-After); 0 when nothing is blocked.
    virtual std::int64_t blocked_until_ms() const { return 0; }

  protected:
    Client(std::string id, std::string name, Credentials credentials, const ClientOptions& options,
           const std::string& production_url);

    void store_markets(Record markets);
    // The loaded markets, loading them first when none are loaded yet.
    std::shared_ptr<const Record> ensure_markets();
    // Refuses, before anything is sent, an order that no exchange would take.
    static void check_order_request(const std::string& context, const std::string& type,
                                    const std::string& side, double amount,
                                    std::optional<double> price);
    std::int64_t now_ms() const;
    // The client order id of a placement (the caller's under kClientOrderIdParam or wire_key,
    // else a fresh one) and, in rest, the other extra parameters.
    static std::string placement_client_id(const Record& params, const char* wire_key,
                                           Record& rest);
    // Runs the placement and settles an unknown outcome by the order's client order id (see
    // create_order). duplicate tells the exchange's refusal of a client order id in use.
    Record place_once(const std::string& client_order_id, const std::string& symbol,
                      const std::function<Record()>& place,
                      const std::function<bool(const ClientError&)>& duplicate);
    void set_time_offset(std::int64_t offset_ms) { time_offset_ms_.store(offset_ms); }
    bool has_credentials(bool needs_password) const;

    Transport& transport() { return *transport_; }
    const Credentials& credentials() const { return credentials_; }
    // HMAC-SHA256 under the secret, set up once for every signed request.
    const signing::HmacSha256Key& signer() const { return signer_; }
    const ClientOptions& client_options() const { return options_; }

  private:
    std::string id_;
    std::string name_;
    Credentials credentials_;
    signing::HmacSha256Key signer_;
    ClientOptions options_;
    std::string base_url_;
    Record options_map_;
    std::shared_ptr<Transport> transport_;
    mutable std::mutex markets_mutex_;
    std::shared_ptr<const Record> markets_;
    std::atomic<std::int64_t> time_offset_ms_{0};
};

// The exchange ids that open_client knows: "binance", "okx".
std::vector<std::string> exchange_ids();
// The client's own name, for messages that name it.
std::string client_library_name();

// A client bound to the exchange and the credentials; nothing is sent yet. nullptr for an id
// that the client does not know; ClientError for a refused base URL.
std::unique_ptr<Client> open_client(const std::string& id,
                                    const std::map<std::string, std::string>& credentials,
                                    const ClientOptions& options = {});

}  // namespace tarvel::client
