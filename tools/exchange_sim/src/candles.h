#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "decimal.h"

namespace exchange_sim {

// What one second of a market's price path saw: the first, highest, lowest and last price set
// in it and what traded. Candles of every interval are made from these, so that the candles a
// client reads are the path the simulator's prices took.
struct SecondBar {
    std::int64_t second = 0;  // Unix seconds
    Decimal open, high, low, close;
    Decimal volume;        // base traded
    Decimal quote_volume;  // quote traded
    std::int64_t trades = 0;
};

// A market's price path by second, oldest first.
class PricePath {
  public:
    void record_price(std::int64_t now_ms, Decimal price);
    void record_trade(std::int64_t now_ms, Decimal price, Decimal qty, Decimal quote_qty);
    const std::vector<SecondBar>& seconds() const { return seconds_; }
    void clear() { seconds_.clear(); }

  private:
    SecondBar& at(std::int64_t now_ms, Decimal price);
    std::vector<SecondBar> seconds_;
};

// How candles of one interval are cut: a fixed length from a fixed offset (seconds to weeks),
// or calendar months (months > 0) in a time zone `offset_ms` east of UTC.
struct CandleInterval {
    std::int64_t length_ms = 0;
    std::int64_t offset_ms = 0;
    int months = 0;

    // The open time of the candle that holds `ms`.
    std::int64_t start_of(std::int64_t ms) const;
    std::int64_t next(std::int64_t open_ms) const;
    std::int64_t previous(std::int64_t open_ms) const;
};

// Binance's interval texts ("1s", "1m" ... "1M"), UTC; nothing for any other text.
std::optional<CandleInterval> binance_interval(const std::string& text);
// OKX's bar texts ("1m", "1H", "1D", "1Dutc" ...): bars of 6 hours and longer without "utc" are
// cut in Hong Kong time (UTC+8), as OKX cuts them.
std::optional<CandleInterval> okx_bar(const std::string& text);

struct Candle {
    std::int64_t open_ms = 0;
    std::int64_t close_ms = 0;  // last millisecond of the candle
    Decimal open, high, low, close, volume, quote_volume;
    std::int64_t trades = 0;
};

// The candles of the path whose open times lie in [from_ms, to_ms], oldest first, at most
// `limit` of them: the first ones of the range when `oldest_first`, else the last ones. A
// candle in which no price was set carries the close before it, with no volume; none is made
// before the path's first second or after the candle of `now_ms`.
std::vector<Candle> candles_of(const PricePath& path, const CandleInterval& interval,
                               std::int64_t from_ms, std::int64_t to_ms, std::int64_t now_ms,
                               std::size_t limit, bool oldest_first);

}  // namespace exchange_sim
