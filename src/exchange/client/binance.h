#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exchange/client/client.h"

namespace tarvel::client {

// Binance spot REST (/api/v3). Signed calls carry timestamp and recvWindow in the query string,
// the HMAC-SHA256 hex of the exact query text as "signature", and the key in X-MBX-APIKEY.
class BinanceClient final : public Client {
  public:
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

    // Orders per allOrders page; a full page means there may be more.
    static constexpr int kPageLimit = 1000;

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
};

// The answer readers and the error table, apart from the transport, so that they can be tested
// and fuzzed on fixed answers.
namespace binance {

// Markets map from exchangeInfo; taker from the account's commissionRates when known.
Record parse_markets(const Record& exchange_info, std::optional<double> taker,
                     const std::string& context);
std::optional<double> parse_taker(const Record& account, const std::string& context);
Record parse_balance(const Record& account, const std::string& context);
Record parse_ticker(const Record& raw, const std::string& symbol, const std::string& context);
// full: the answer must carry the query fields (status, quantities ...); a placement answered
// with ACK carries only the ids.
Record parse_order(const Record& raw, const std::string& symbol, bool full,
                   const std::string& context);
std::string unified_status(const std::string& status);

// Raises the error kind for an answer that is an error; returns for a good answer. json is the
// parsed body or nullptr when it is not JSON. order_endpoint: the request placed, queried or
// cancelled an order (parameter faults there are invalid orders).
void check_answer(const HttpResponse& response, const Record* json, bool order_endpoint,
                  const std::string& context);

}  // namespace binance

}  // namespace tarvel::client
