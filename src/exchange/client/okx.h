#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exchange/client/client.h"
#include "exchange/client/request_budget.h"

namespace tarvel::client {

// OKX v5 REST, spot. Private calls carry OK-ACCESS-KEY, -PASSPHRASE, -TIMESTAMP (ISO 8601 with
// milliseconds) and -SIGN, the Base64 HMAC-SHA256 of timestamp + method + path with query + body.
class OkxClient final : public Client {
  public:
    static constexpr const char* kProductionUrl = "https://www.okx.com";
    // orders-history reaches back this far; older orders are in orders-history-archive.
    static constexpr std::int64_t kHistoryWindowMs = 7LL * 24 * 3600 * 1000;
    static constexpr int kPageLimit = 100;

    OkxClient(Credentials credentials, const ClientOptions& options);

    Record load_markets() override;
    Record fetch_tickers(const std::vector<std::string>& symbols) override;
    Record fetch_balance() override;
    Record fetch_open_orders(const std::string& symbol,
                             std::optional<std::int64_t> since_ms = std::nullopt) override;
    Record fetch_closed_orders(const std::string& symbol, std::int64_t since_ms) override;
    // Not offered: OKX keeps open and done orders in separate lists.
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
    int candle_page_limit() const override { return 100; }

    // "cash" or "cross", from the account mode; read once.
    std::string trade_mode();

  private:
    using Params = std::vector<std::pair<std::string, std::string>>;
    enum class Access { kPublic, kPrivate };
    enum class Endpoint { kData, kOrder };

    // GET with a query, or POST with a JSON body; the envelope's data list.
    Record get(const std::string& path, const Params& query, Access access, Endpoint endpoint);
    Record post(const std::string& path, const Record& body, Endpoint endpoint);
    // The whole envelope of a good answer.
    Record call(const std::string& method, const std::string& path, const std::string& query,
                const std::string& body, Access access, Endpoint endpoint);
    HttpResponse send(const std::string& method, const std::string& path, const std::string& query,
                      const std::string& body, Access access);
    void sync_time();
    Record list_orders(const std::string& path, const std::string& symbol,
                       std::optional<std::int64_t> since_ms);
    // Pages of fills or fills-history, newest first, by the billId cursor (trades.cpp).
    std::vector<TradeRecord> list_fills(const std::string& path, const std::string& symbol,
                                        const Params& filter);

    // The budget of the request's endpoint as OKX keys its limit (by IP, user or instrument).
    std::shared_ptr<RequestBudget> budget_for(const std::string& method, const std::string& path,
                                              const std::string& query, const std::string& body);

    std::mutex trade_mode_mutex_;
    std::optional<std::string> trade_mode_;
    // The user part of budget keys: a digest of the API key, not the key itself.
    std::string user_key_;
};

namespace okx {

// OK-ACCESS-SIGN of one request: request_path is the path with "?query" as sent, body the exact
// JSON text sent (empty for GET).
std::string signature(const std::string& secret, const std::string& timestamp,
                      const std::string& method, const std::string& request_path,
                      const std::string& body);

// "BTC/USDT" <-> "BTC-USDT".
std::string inst_id(const std::string& symbol);
std::string symbol_of(const std::string& inst_id);

Record parse_markets(const Record& data, const std::string& context);
Record parse_ticker(const Record& raw, const std::string& symbol, const std::string& context);
Record parse_balance(const Record& data, const Record& envelope, const std::string& context);
Record parse_order(const Record& raw, const std::string& context);
// The same, the answer moved into the record's info instead of copied.
Record parse_order(Record&& raw, const std::string& context);
// A placement or cancel answer item: the ids and the time, nothing of the order's state.
Record parse_acknowledgement(const Record& item, const std::string& symbol,
                             const std::string& context);
std::string unified_status(const std::string& state);
// "cash" for the Spot and Futures modes, "cross" for the margin modes.
std::string trade_mode_for(const std::string& account_level);

// What one endpoint allows and what OKX counts it by.
enum class LimitKey { kIp, kIpAndInstType, kUser, kUserAndInstrument };
struct EndpointLimit {
    RateLimit limit;
    LimitKey key;
};
// The documented limit of an endpoint ("GET", "/api/v5/trade/order"); endpoints the table does
// not list get a careful 5 requests per 2 s per user.
EndpointLimit endpoint_limit(const std::string& method, const std::string& path);

// Raises the error kind for an answer that is an error; returns for a good answer. The code that
// counts is data[0].sCode where an item failed, else the envelope's code.
void check_answer(const HttpResponse& response, const Record* json, bool order_endpoint,
                  const std::string& context);

}  // namespace okx

}  // namespace tarvel::client
