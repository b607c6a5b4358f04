#include "exchange/binance.h"

namespace tarvel {

const Record& Binance::class_ft_has() {
    // Only time_in_force_parameter is consulted; the rest describes the exchange for features
    // this program does not use.
    static const auto* options = new Record{
        {"stoploss_on_exchange", true},
        {"order_time_in_force", {"gtc", "fok", "ioc"}},
        {"time_in_force_parameter", "timeInForce"},
        {"ohlcv_candle_limit", 1000},
        {"trades_pagination", "id"},
        {"trades_pagination_arg", "fromId"},
        {"l2_limit_range", {5, 10, 20, 50, 100, 500, 1000}},
    };
    return *options;
}

Binance::Binance(const std::string& name, const std::string& public_key,
                 const std::string& secret_key, const Record& connection)
    : Exchange(name, public_key, secret_key, "", connection, class_ft_has()) {}

}  // namespace tarvel
