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

}  // namespace tarvel
