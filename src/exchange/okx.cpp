#include "exchange/okx.h"

#include <algorithm>

namespace tarvel {

const Record& Okx::class_ft_has() {
    // Nothing reads these; they describe the exchange's candle limits.
    static const auto* options = new Record{
        {"ohlcv_candle_limit", 100},
        {"mark_ohlcv_timeframe", "4h"},
        {"funding_fee_timeframe", "8h"},
    };
    return *options;
}

Okx::Okx(const std::string& name, const std::string& public_key, const std::string& secret_key,
         const std::string& password, const Record& connection)
    : Exchange(name, public_key, secret_key, password, connection, class_ft_has()) {}

Record Okx::merge_orders(Record open, const Record& closed) {
    if (!open.is_array()) {
        open = Record::array();
    }
    for (const auto& order : closed) {
        const auto same = std::find_if(open.begin(), open.end(), [&](const Record& o) {
            return o.contains("id") && order.contains("id") && o["id"] == order["id"];
        });
        if (same != open.end()) {
            *same = order;
        } else {
            open.push_back(order);
        }
    }
    return open;
}

Record Okx::fetch_orders(const std::string& pair, std::int64_t since_ms) {
    Record open = api().fetch_open_orders(pair, since_ms);
    const Record closed = api().fetch_closed_orders(pair, since_ms);
    return observed(merge_orders(std::move(open), closed));
}

}  // namespace tarvel
