#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "exchange/client/client.h"
#include "exchange/client/request_budget.h"

namespace tarvel::client {

namespace binance {

// The commissions of one order summed by asset, as exact decimal texts ("0.0000104"), in the
// order in which the assets first appear in its trades.
using FeeSums = std::vector<std::pair<std::string, std::string>>;

// What filled orders paid, by order and filled quantity. An order's trades never change once
// made, so the sums stay right for as long as the order shows the same filled quantity; a new
// fill makes the entry stale and the next read replaces it. One client serves many bot threads,
// so every call locks; beyond the capacity the least recently used entry goes, which keeps a
// program that runs for months at a bounded size while the orders that bots list over and over
// stay in.
class FeeCache {
  public:
    explicit FeeCache(std::size_t capacity);
    // key: the exchange symbol and the order id; executed: the filled quantity as sent.
    std::optional<FeeSums> find(const std::string& key, const std::string& executed);
    void store(const std::string& key, const std::string& executed, FeeSums sums);
    std::size_t size() const;

  private:
    struct Entry {
        std::string key;
        std::string executed;
        FeeSums sums;
    };
    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::list<Entry> entries_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace binance

// Binance spot REST (/api/v3). Signed calls carry timestamp and recvWindow in the query string,
// the HMAC-SHA256 hex of the exact query text as "signature", and the key in X-MBX-APIKEY.
class BinanceClient final : public Client {
  public:
    std::int64_t blocked_until_ms() const override;
    static constexpr const char* kProductionUrl = "https://api.binance.com";

    BinanceClient(Credentials credentials, const ClientOptions& options);

    Record load_markets() override;
    Record fetch_tickers(const std::vector<std::string>& symbols) override;
    Record fetch_balance() override;
    Record fetch_open_orders(const std::string& symbol,
                             std::optional<std::int64_t> since_ms = std::nullopt) override;
    Record fetch_closed_orders(const std::string& symbol, std::int64_t since_ms) override;
    Record fetch_orders(const std::string& symbol, std::int64_t since_ms) override;
    Record fetch_order(const std::string& id, const std::string& symbol,
                       const Record& params = Record::object()) override;
    Record cancel_order(const std::string& id, const std::string& symbol,
                        const Record& params = Record::object()) override;
    Record create_order(const std::string& symbol, const std::string& type, const std::string& side,
                        double amount, std::optional<double> price,
                        const Record& params = Record::object()) override;
    std::optional<Record> find_order_by_client_id(const std::string& client_order_id,
                                                  const std::string& symbol) override;
    bool refused_by_market_rules(const ClientError& error) const override;
    std::vector<TradeRecord> fetch_order_trades(const std::string& symbol,
                                                const std::string& order_id) override;
    std::vector<TradeRecord> fetch_my_trades(const std::string& symbol, std::int64_t since_ms,
                                             std::int64_t until_ms) override;
    CandlePage fetch_candles(const std::string& symbol, const std::string& interval,
                             std::optional<std::int64_t> from_ms, std::optional<std::int64_t> to_ms,
                             int limit) override;
    int candle_page_limit() const override { return 1000; }

    // Orders per allOrders page and trades per myTrades page; a full page means there may be
    // more.
    static constexpr int kPageLimit = 1000;
    // Filled orders whose fees the client remembers (a few hundred bytes each).
    static constexpr std::size_t kFeeCacheEntries = 10'000;

  private:
    using Params = std::vector<std::pair<std::string, std::string>>;
    enum class Access { kPublic, kSigned };
    enum class Endpoint { kData, kOrder };

    Record call(const std::string& method, const std::string& path, Params params, Access access,
                Endpoint endpoint);
    HttpResponse send(const std::string& method, const std::string& path, const Params& params,
                      Access access);
    void sync_time();
    std::string market_id(const std::string& symbol);
    // Gives a filled order record its fee and fees when its answer did not carry its fills: from
    // the cache, else from the order's trades. Raises what the trades request raised.
    void complete_fees(Record& order, const std::string& market_id);
    // Pages of myTrades from `params` on, by fromId, while `more` says (trades.cpp).
    std::vector<Record> trade_pages(const std::string& market_id, Params params,
                                    std::int64_t until_ms);
    binance::FeeSums read_fees(const std::string& market_id, const std::string& order_id,
                               const std::string& executed);

    binance::FeeCache fee_cache_{kFeeCacheEntries};
    // Binance counts request weight per IP: one budget for every client of this host.
    std::shared_ptr<RequestBudget> weight_budget_;
    // "X-MBX-APIKEY: <key>", made once and sent with every signed request.
    std::string api_key_header_;
};

// The answer readers and the error table, apart from the transport, so that they can be tested
// and fuzzed on fixed answers.
namespace binance {

// The documented request weight of a call; what the budget counts before it sends.
std::int64_t request_weight(const std::string& method, const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& params);
// The REQUEST_WEIGHT limit per minute of exchangeInfo's rateLimits, when it names one.
std::optional<RateLimit> weight_limit(const Record& exchange_info);
// Gives the budget what an answer says: the IP's used weight, and a 429's or 418's wait.
void observe_limits(const HttpResponse& response, RequestBudget& budget);

// Markets map from exchangeInfo; taker from the account's commissionRates when known.
Record parse_markets(const Record& exchange_info, std::optional<double> taker,
                     const std::string& context);
std::optional<double> parse_taker(const Record& account, const std::string& context);
Record parse_balance(const Record& account, const std::string& context);
Record parse_balance(Record&& account, const std::string& context);
Record parse_ticker(const Record& raw, const std::string& symbol, const std::string& context);
// The answer moved into the record's info.
Record parse_ticker(Record&& raw, const std::string& symbol, const std::string& context);
// full: the answer must carry the query fields (status, quantities ...); a placement answered
// with ACK carries only the ids. fee and fees come from the answer's fills (FULL placements);
// an order with nothing filled has no fee and an empty fees list; for any other order both
// are null here, since Binance's order queries carry no fees.
Record parse_order(const Record& raw, const std::string& symbol, bool full,
                   const std::string& context);
// The same, the answer moved into the record's info instead of copied.
Record parse_order(Record&& raw, const std::string& symbol, bool full, const std::string& context);

// The commissions of the trades (the fills of a FULL answer, or myTrades entries, oldest first)
// that make up exactly `executed` of base. Trades past that point are fills that came after the
// order was read and are left out. Nothing when the trades add up to less, or pass the filled
// quantity without meeting it: the two answers do not agree yet.
std::optional<FeeSums> sum_fees(const Record& trades, const std::string& executed,
                                const std::string& context);
// The asset that an order on the pair ("BTC/USDT") receives: base for a buy, quote for a sell.
std::string payout_asset(const std::string& symbol, const Record& side);
// Sets the record's fee to the sum in the payout asset when the order paid any there, else to
// the first asset's sum (none when nothing was paid), and its fees to every asset's sum, each
// {cost, currency}.
void set_fees(Record& order, const FeeSums& sums, const std::string& payout);
std::string unified_status(const std::string& status);

// Raises the error kind for an answer that is an error; returns for a good answer. json is the
// parsed body or nullptr when it is not JSON. order_endpoint: the request placed, queried or
// cancelled an order (parameter faults there are invalid orders).
void check_answer(const HttpResponse& response, const Record* json, bool order_endpoint,
                  const std::string& context);

}  // namespace binance

}  // namespace tarvel::client
