#include "candles.h"

#include <algorithm>
#include <chrono>
#include <map>

namespace exchange_sim {

namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
// 1970-01-05 was a Monday: weeks are cut from there.
constexpr std::int64_t kMondayOffset = 4 * kDay;
constexpr std::int64_t kHongKong = 8 * kHour;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Milliseconds of the first day of the month `months` after January 1970, in the zone.
std::int64_t month_start(std::int64_t months_since_1970) {
    using namespace std::chrono;
    const auto y = static_cast<int>(1970 + floor_div(months_since_1970, 12));
    const auto m =
        static_cast<unsigned>(months_since_1970 - floor_div(months_since_1970, 12) * 12 + 1);
    const sys_days day{year{y} / month{m} / 1};
    return static_cast<std::int64_t>(day.time_since_epoch().count()) * kDay;
}

std::int64_t months_of(std::int64_t local_ms) {
    using namespace std::chrono;
    const sys_days day{days{floor_div(local_ms, kDay)}};
    const year_month_day ymd{day};
    return (static_cast<int>(ymd.year()) - 1970) * 12 + static_cast<int>(unsigned(ymd.month())) - 1;
}

}  // namespace

SecondBar& PricePath::at(std::int64_t now_ms, Decimal price) {
    const std::int64_t second = floor_div(now_ms, kSecond);
    if (seconds_.empty() || seconds_.back().second < second) {
        SecondBar bar;
        bar.second = second;
        bar.open = bar.high = bar.low = bar.close = price;
        seconds_.push_back(bar);
        return seconds_.back();
    }
    if (seconds_.back().second == second) {
        return seconds_.back();
    }
    // The clock went back (a test set it): the path is kept in the order of time all the same.
    auto it = std::lower_bound(seconds_.begin(), seconds_.end(), second,
                               [](const SecondBar& b, std::int64_t s) { return b.second < s; });
    if (it == seconds_.end() || it->second != second) {
        SecondBar bar;
        bar.second = second;
        bar.open = bar.high = bar.low = bar.close = price;
        it = seconds_.insert(it, bar);
    }
    return *it;
}

void PricePath::record_price(std::int64_t now_ms, Decimal price) {
    SecondBar& bar = at(now_ms, price);
    bar.high = std::max(bar.high, price);
    bar.low = std::min(bar.low, price);
    bar.close = price;
}

void PricePath::record_trade(std::int64_t now_ms, Decimal price, Decimal qty, Decimal quote_qty) {
    SecondBar& bar = at(now_ms, price);
    bar.volume += qty;
    bar.quote_volume += quote_qty;
    bar.trades += 1;
}

std::int64_t CandleInterval::start_of(std::int64_t ms) const {
    if (months > 0) {
        const std::int64_t m = months_of(ms + offset_ms);
        return month_start(m - ((m % months) + months) % months) - offset_ms;
    }
    return floor_div(ms - offset_ms, length_ms) * length_ms + offset_ms;
}

std::int64_t CandleInterval::next(std::int64_t open_ms) const {
    if (months > 0) {
        return month_start(months_of(open_ms + offset_ms) + months) - offset_ms;
    }
    return open_ms + length_ms;
}

std::int64_t CandleInterval::previous(std::int64_t open_ms) const {
    if (months > 0) {
        return month_start(months_of(open_ms + offset_ms) - months) - offset_ms;
    }
    return open_ms - length_ms;
}

std::optional<CandleInterval> binance_interval(const std::string& text) {
    static const std::map<std::string, CandleInterval> kIntervals = {
        {"1s", {kSecond, 0, 0}},
        {"1m", {kMinute, 0, 0}},
        {"3m", {3 * kMinute, 0, 0}},
        {"5m", {5 * kMinute, 0, 0}},
        {"15m", {15 * kMinute, 0, 0}},
        {"30m", {30 * kMinute, 0, 0}},
        {"1h", {kHour, 0, 0}},
        {"2h", {2 * kHour, 0, 0}},
        {"4h", {4 * kHour, 0, 0}},
        {"6h", {6 * kHour, 0, 0}},
        {"8h", {8 * kHour, 0, 0}},
        {"12h", {12 * kHour, 0, 0}},
        {"1d", {kDay, 0, 0}},
        {"3d", {3 * kDay, 0, 0}},
        {"1w", {7 * kDay, kMondayOffset, 0}},
        {"1M", {0, 0, 1}},
    };
    const auto it = kIntervals.find(text);
    return it == kIntervals.end() ? std::nullopt : std::optional<CandleInterval>(it->second);
}

std::optional<CandleInterval> okx_bar(const std::string& text) {
    static const std::map<std::string, CandleInterval> kBars = {
        {"1s", {kSecond, 0, 0}},
        {"1m", {kMinute, 0, 0}},
        {"3m", {3 * kMinute, 0, 0}},
        {"5m", {5 * kMinute, 0, 0}},
        {"15m", {15 * kMinute, 0, 0}},
        {"30m", {30 * kMinute, 0, 0}},
        {"1H", {kHour, 0, 0}},
        {"2H", {2 * kHour, 0, 0}},
        {"4H", {4 * kHour, 0, 0}},
        {"6H", {6 * kHour, -kHongKong, 0}},
        {"12H", {12 * kHour, -kHongKong, 0}},
        {"1D", {kDay, -kHongKong, 0}},
        {"2D", {2 * kDay, -kHongKong, 0}},
        {"3D", {3 * kDay, -kHongKong, 0}},
        {"1W", {7 * kDay, kMondayOffset - kHongKong, 0}},
        {"1M", {0, kHongKong, 1}},
        {"3M", {0, kHongKong, 3}},
        {"6Hutc", {6 * kHour, 0, 0}},
        {"12Hutc", {12 * kHour, 0, 0}},
        {"1Dutc", {kDay, 0, 0}},
        {"2Dutc", {2 * kDay, 0, 0}},
        {"3Dutc", {3 * kDay, 0, 0}},
        {"1Wutc", {7 * kDay, kMondayOffset, 0}},
        {"1Mutc", {0, 0, 1}},
        {"3Mutc", {0, 0, 3}},
    };
    const auto it = kBars.find(text);
    return it == kBars.end() ? std::nullopt : std::optional<CandleInterval>(it->second);
}

std::vector<Candle> candles_of(const PricePath& path, const CandleInterval& interval,
                               std::int64_t from_ms, std::int64_t to_ms, std::int64_t now_ms,
                               std::size_t limit, bool oldest_first) {
    std::vector<Candle> out;
    const auto& seconds = path.seconds();
    if (seconds.empty() || limit == 0) {
        return out;
    }
    const std::int64_t first_open = interval.start_of(seconds.front().second * kSecond);
    const std::int64_t last_open = interval.start_of(now_ms);
    std::int64_t begin = interval.start_of(from_ms);
    if (begin < from_ms) {
        begin = interval.next(begin);
    }
    begin = std::max(begin, first_open);
    const std::int64_t end = interval.start_of(std::min(to_ms, last_open));
    if (begin > end) {
        return out;
    }
    if (!oldest_first) {
        std::int64_t start = end;
        for (std::size_t n = 1; n < limit && start > begin; ++n) {
            start = interval.previous(start);
        }
        begin = std::max(begin, start);
    }
    const auto by_second = [](const SecondBar& b, std::int64_t s) { return b.second < s; };
    auto it =
        std::lower_bound(seconds.begin(), seconds.end(), floor_div(begin, kSecond), by_second);
    std::optional<Decimal> last_close;
    if (it != seconds.begin()) {
        last_close = std::prev(it)->close;
    }
    for (std::int64_t open = begin; open <= end && out.size() < limit; open = interval.next(open)) {
        const std::int64_t close_ms = interval.next(open) - 1;
        Candle c;
        c.open_ms = open;
        c.close_ms = close_ms;
        bool any = false;
        for (; it != seconds.end() && it->second * kSecond <= close_ms; ++it) {
            if (!any) {
                c.open = it->open;
                c.high = it->high;
                c.low = it->low;
                any = true;
            }
            c.high = std::max(c.high, it->high);
            c.low = std::min(c.low, it->low);
            c.close = it->close;
            c.volume += it->volume;
            c.quote_volume += it->quote_volume;
            c.trades += it->trades;
        }
        if (!any) {
            if (!last_close) {
                continue;
            }
            c.open = c.high = c.low = c.close = *last_close;
        }
        last_close = c.close;
        out.push_back(c);
    }
    return out;
}

}  // namespace exchange_sim
