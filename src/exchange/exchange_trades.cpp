// The account's own trades through the adapter: what the audit compares the bots' books with.
#include "exceptions/exceptions.h"
#include "exchange/common.h"
#include "exchange/exchange.h"

namespace tarvel {

namespace {

// A list of trades read whole, or an error: the caller must never take a failed read for a
// period without trades.
template <typename Read>
std::vector<client::TradeRecord> read_trades(const std::string& action, Read&& read) {
    return retrier(action, [&] { return read(); })();
}

}  // namespace

std::vector<client::TradeRecord> Exchange::fetch_order_trades(const std::string& order_id,
                                                              const std::string& pair) {
    return read_trades("fetch_order_trades", [&]() -> std::vector<client::TradeRecord> {
        try {
            auto trades = _api->fetch_order_trades(pair, order_id);
            not_banned();
            return trades;
        } catch (const client::AuthenticationError& e) {
            log_auth_error(e);
            throw ExchangeError(redact(std::string("trades of order ") + order_id +
                                       " could not be read: " + e.what()));
        } catch (const client::ClientError&) {
            raise_mapped("read the trades of order " + order_id, true);
        }
    });
}

std::vector<client::TradeRecord> Exchange::fetch_my_trades(const std::string& pair,
                                                           std::int64_t since_ms,
                                                           std::int64_t until_ms) {
    return read_trades("fetch_my_trades", [&]() -> std::vector<client::TradeRecord> {
        try {
            auto trades = _api->fetch_my_trades(pair, since_ms, until_ms);
            not_banned();
            return trades;
        } catch (const client::AuthenticationError& e) {
            log_auth_error(e);
            throw ExchangeError(
                redact(std::string("trades of ") + pair + " could not be read: " + e.what()));
        } catch (const client::ClientError&) {
            raise_mapped("read the trades of " + pair, true);
        }
    });
}

}  // namespace tarvel
