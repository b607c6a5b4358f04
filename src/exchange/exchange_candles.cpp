#include "exchange/client/candles.h"
#include "exchange/exchange.h"

namespace tarvel {

std::vector<client::Candle> Exchange::recent_candles(const std::string& pair,
                                                     const std::string& interval, int count) {
    try {
        return client::fetch_recent_candles(*_api, pair, interval, count);
    } catch (const client::ClientError&) {
        raise_mapped("load candles", false);
    }
}

std::vector<client::Candle> Exchange::candle_range(const std::string& pair,
                                                   const std::string& interval,
                                                   std::int64_t from_ms, std::int64_t to_ms,
                                                   const client::CandleProgress& progress) {
    try {
        return client::fetch_candle_range(*_api, pair, interval, from_ms, to_ms, progress);
    } catch (const client::ClientError&) {
        raise_mapped("load candles", false);
    }
}

}  // namespace tarvel
