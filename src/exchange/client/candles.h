#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvel::client {

class Client;

// One candle (kline) of a pair: its open time and the prices and volumes of its interval.
struct Candle {
    std::int64_t open_ms = 0;
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    double volume = 0.0;        // base traded
    double quote_volume = 0.0;  // quote traded
};

// A page of candles and where the next page starts: every open time before next_ms is covered,
// whether or not a candle came for it (an exchange has no candles before a pair was listed, or
// for a halt).
struct CandlePage {
    std::vector<Candle> candles;
    std::int64_t next_ms = 0;
};

// Intervals are named as Binance names them: "1s", "1m", "3m", "5m", "15m", "30m", "1h", "2h",
// "4h", "6h", "8h", "12h", "1d", "3d", "1w", "1M", all cut in UTC. OKX's bars are asked for under
// their UTC names ("1H", "1Dutc" ...); OKX has no "8h" (NotSupported).
//
// The length of an interval in ms (0 for "1M", whose length varies); nothing for an unknown text.
std::optional<std::int64_t> interval_ms(const std::string& interval);
// The open time of the candle that holds `ms`, and of the one after it.
std::int64_t interval_start(const std::string& interval, std::int64_t ms);
std::int64_t interval_next(const std::string& interval, std::int64_t open_ms);
// OKX's bar for an interval; nothing where OKX has none.
std::optional<std::string> okx_bar(const std::string& interval);

// A long fetch was cancelled through its progress callback.
class CandlesCancelled : public std::runtime_error {
  public:
    CandlesCancelled() : std::runtime_error("Cancelled") {}
};

// Reports how far a fetch has come: covered_ms of total_ms of the range. Return false to cancel
// (the fetch then raises CandlesCancelled).
using CandleProgress = std::function<bool(std::int64_t covered_ms, std::int64_t total_ms)>;

// The candles of the pair whose open times lie in [from_ms, to_ms), oldest first, page by page
// (Binance 1000 a request, OKX 100), each request within the exchange's request budget. An
// unfinished last candle (the one of now) is left out. Raises the client's errors (an unknown
// pair as ExchangeError).
std::vector<Candle> fetch_candle_range(Client& client, const std::string& symbol,
                                       const std::string& interval, std::int64_t from_ms,
                                       std::int64_t to_ms, const CandleProgress& progress = {});

// The last `count` candles of the pair up to now, oldest first, the forming one included (what a
// price chart shows).
std::vector<Candle> fetch_recent_candles(Client& client, const std::string& symbol,
                                         const std::string& interval, int count);

}  // namespace tarvel::client
