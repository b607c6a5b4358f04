#include "exchange/client/candles.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "base/clock.h"
#include "exchange/client/answer.h"
#include "exchange/client/binance.h"
#include "exchange/client/okx.h"
#include "exchange/client/signing.h"

namespace tarvel::client {

namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kDay = 86'400'000;
// 1970-01-05 was a Monday: weekly candles are cut from there.
constexpr std::int64_t kMondayOffset = 4 * kDay;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

std::int64_t month_index(std::int64_t ms) {
    using namespace std::chrono;
    const year_month_day ymd{sys_days{days{floor_div(ms, kDay)}}};
    return (static_cast<int>(ymd.year()) - 1970) * 12 + static_cast<int>(unsigned(ymd.month())) - 1;
}

std::int64_t month_start(std::int64_t index) {
    using namespace std::chrono;
    const int y = static_cast<int>(1970 + floor_div(index, 12));
    const auto m = static_cast<unsigned>(index - floor_div(index, 12) * 12 + 1);
    return static_cast<std::int64_t>(sys_days{year{y} / month{m} / 1}.time_since_epoch().count()) *
           kDay;
}

double candle_number(const Record& row, std::size_t index, const std::string& context) {
    const Record& value = row[index];
    if (value.is_string()) {
        if (const auto parsed = parse_decimal(value.get<std::string>())) {
            return *parsed;
        }
    } else if (value.is_number()) {
        return value.get<double>();
    }
    answer::malformed(context, "candle field " + std::to_string(index) + " is not a number");
}

std::int64_t candle_time(const Record& row, const std::string& context) {
    const Record& value = row[0];
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (!text.empty() && text.size() <= 18 &&
            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::stoll(text);
        }
    }
    answer::malformed(context, "candle open time is not a whole number");
}

// Rows of [open time, open, high, low, close, volume, ...] (Binance: quote volume at 7; OKX at 6).
std::vector<Candle> read_rows(const Record& rows, std::size_t quote_index,
                              const std::string& context) {
    if (!rows.is_array()) {
        answer::malformed(context, "expected a list of candles");
    }
    std::vector<Candle> out;
    out.reserve(rows.size());
    for (const auto& row : rows) {
        if (!row.is_array() || row.size() <= std::max<std::size_t>(5, quote_index)) {
            answer::malformed(context, "a candle is not a list of its fields");
        }
        Candle c;
        c.open_ms = candle_time(row, context);
        c.open = candle_number(row, 1, context);
        c.high = candle_number(row, 2, context);
        c.low = candle_number(row, 3, context);
        c.close = candle_number(row, 4, context);
        c.volume = candle_number(row, 5, context);
        c.quote_volume = candle_number(row, quote_index, context);
        out.push_back(c);
    }
    return out;
}

void sort_unique(std::vector<Candle>& candles) {
    std::stable_sort(candles.begin(), candles.end(),
                     [](const Candle& a, const Candle& b) { return a.open_ms < b.open_ms; });
    candles.erase(
        std::unique(candles.begin(), candles.end(),
                    [](const Candle& a, const Candle& b) { return a.open_ms == b.open_ms; }),
        candles.end());
}

}  // namespace

std::optional<std::int64_t> interval_ms(const std::string& interval) {
    static const std::map<std::string, std::int64_t> kLengths = {
        {"1s", 1000},          {"1m", kMinute},       {"3m", 3 * kMinute},   {"5m", 5 * kMinute},
        {"15m", 15 * kMinute}, {"30m", 30 * kMinute}, {"1h", 60 * kMinute},  {"2h", 120 * kMinute},
        {"4h", 240 * kMinute}, {"6h", 360 * kMinute}, {"8h", 480 * kMinute}, {"12h", 720 * kMinute},
        {"1d", kDay},          {"3d", 3 * kDay},      {"1w", 7 * kDay},      {"1M", 0},
    };
    const auto it = kLengths.find(interval);
    return it == kLengths.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
}

std::int64_t interval_start(const std::string& interval, std::int64_t ms) {
    const auto length = interval_ms(interval);
    if (!length) {
        throw ClientError("unknown candle interval \"" + answer::excerpt(interval) + "\"");
    }
    if (*length == 0) {
        return month_start(month_index(ms));
    }
    const std::int64_t offset = interval == "1w" ? kMondayOffset : 0;
    return floor_div(ms - offset, *length) * *length + offset;
}

std::int64_t interval_next(const std::string& interval, std::int64_t open_ms) {
    const auto length = interval_ms(interval);
    if (!length) {
        throw ClientError("unknown candle interval \"" + answer::excerpt(interval) + "\"");
    }
    return *length == 0 ? month_start(month_index(open_ms) + 1) : open_ms + *length;
}

std::optional<std::string> okx_bar(const std::string& interval) {
    static const std::map<std::string, std::string> kBars = {
        {"1s", "1s"},      {"1m", "1m"},    {"3m", "3m"},    {"5m", "5m"},    {"15m", "15m"},
        {"30m", "30m"},    {"1h", "1H"},    {"2h", "2H"},    {"4h", "4H"},    {"6h", "6Hutc"},
        {"12h", "12Hutc"}, {"1d", "1Dutc"}, {"3d", "3Dutc"}, {"1w", "1Wutc"}, {"1M", "1Mutc"},
    };
    const auto it = kBars.find(interval);
    return it == kBars.end() ? std::nullopt : std::optional<std::string>(it->second);
}

CandlePage BinanceClient::fetch_candles(const std::string& symbol, const std::string& interval,
                                        std::optional<std::int64_t> from_ms,
                                        std::optional<std::int64_t> to_ms, int limit) {
    const std::string context = "binance GET /api/v3/klines";
    if (!interval_ms(interval)) {
        throw NotSupported(context + ": unknown candle interval \"" + answer::excerpt(interval) +
                           "\"");
    }
    limit = std::clamp(limit, 1, kPageLimit);
    Params params = {{"symbol", market_id(symbol)}, {"interval", interval}};
    if (from_ms) {
        params.emplace_back("startTime", std::to_string(std::max<std::int64_t>(0, *from_ms)));
    }
    if (to_ms) {
        params.emplace_back("endTime", std::to_string(std::max<std::int64_t>(0, *to_ms)));
    }
    params.emplace_back("limit", std::to_string(limit));
    const Record rows =
        call("GET", "/api/v3/klines", std::move(params), Access::kPublic, Endpoint::kData);
    CandlePage page;
    page.candles = read_rows(rows, 7, context);
    sort_unique(page.candles);
    if (from_ms) {
        page.candles.erase(std::remove_if(page.candles.begin(), page.candles.end(),
                                          [&](const Candle& c) {
                                              return c.open_ms < *from_ms ||
                                                     (to_ms && c.open_ms > *to_ms);
                                          }),
                           page.candles.end());
        // A full page may be followed by more; a short one covered the whole range.
        page.next_ms = static_cast<int>(page.candles.size()) >= limit
                           ? page.candles.back().open_ms + 1
                           : (to_ms ? *to_ms + 1 : clock::utc_ms());
    }
    return page;
}

CandlePage OkxClient::fetch_candles(const std::string& symbol, const std::string& interval,
                                    std::optional<std::int64_t> from_ms,
                                    std::optional<std::int64_t> to_ms, int limit) {
    const auto bar = okx_bar(interval);
    if (!bar) {
        throw NotSupported("okx GET /api/v5/market/history-candles: OKX has no \"" +
                           answer::excerpt(interval) + "\" candles");
    }
    ensure_markets();
    const auto all = markets();
    if (!all->contains(symbol)) {
        throw ExchangeError("okx does not have market symbol " + symbol);
    }
    CandlePage page;
    Params query = {{"instId", okx::inst_id(symbol)}, {"bar", *bar}};
    std::string path = "/api/v5/market/history-candles";
    std::int64_t window_end = 0;
    if (from_ms) {
        limit = std::clamp(limit, 1, kPageLimit);
        // OKX answers the newest records of its window first: a window of at most `limit`
        // candles gives them all, and the next page starts where the window ends.
        const std::int64_t length = *interval_ms(interval);
        const std::int64_t span = (length > 0 ? length : 28 * kDay) * limit;
        window_end = *from_ms + span;
        if (to_ms) {
            window_end = std::min(window_end, *to_ms + 1);
        }
        query.emplace_back("after", std::to_string(window_end));
        query.emplace_back("before", std::to_string(*from_ms - 1));
    } else {
        limit = std::clamp(limit, 1, 300);
        // The latest candles are in market/candles (its last 1,440); older ones in the history.
        if (!to_ms) {
            path = "/api/v5/market/candles";
        } else {
            query.emplace_back("after", std::to_string(*to_ms + 1));
            limit = std::min(limit, kPageLimit);
        }
    }
    query.emplace_back("limit", std::to_string(limit));
    const std::string context = "okx GET " + path;
    page.candles = read_rows(get(path, query, Access::kPublic, Endpoint::kData), 6, context);
    sort_unique(page.candles);
    if (from_ms) {
        page.candles.erase(
            std::remove_if(
                page.candles.begin(), page.candles.end(),
                [&](const Candle& c) { return c.open_ms < *from_ms || c.open_ms >= window_end; }),
            page.candles.end());
        page.next_ms = window_end;
    }
    return page;
}

std::vector<Candle> fetch_candle_range(Client& client, const std::string& symbol,
                                       const std::string& interval, std::int64_t from_ms,
                                       std::int64_t to_ms, const CandleProgress& progress) {
    if (!interval_ms(interval)) {
        throw NotSupported("unknown candle interval \"" + answer::excerpt(interval) + "\"");
    }
    std::vector<Candle> out;
    const std::int64_t total = std::max<std::int64_t>(0, to_ms - from_ms);
    const std::int64_t now = clock::utc_ms();
    // The candle of now is still forming: a backtest must not take its prices for the close.
    const std::int64_t done_before = std::min(to_ms, interval_start(interval, now));
    std::int64_t cursor = from_ms;
    if (progress && !progress(0, total)) {
        throw CandlesCancelled();
    }
    while (cursor < done_before) {
        CandlePage page = client.fetch_candles(symbol, interval, cursor, done_before - 1,
                                               client.candle_page_limit());
        for (const Candle& c : page.candles) {
            if (c.open_ms >= cursor && c.open_ms < done_before &&
                (out.empty() || c.open_ms > out.back().open_ms)) {
                out.push_back(c);
            }
        }
        // Never stands still, whatever an answer says.
        cursor = std::max(page.next_ms, cursor + 1);
        if (progress && !progress(std::min(cursor, to_ms) - from_ms, total)) {
            throw CandlesCancelled();
        }
    }
    if (progress && cursor < to_ms && !progress(total, total)) {
        throw CandlesCancelled();
    }
    return out;
}

std::vector<Candle> fetch_recent_candles(Client& client, const std::string& symbol,
                                         const std::string& interval, int count) {
    std::vector<Candle> out;
    std::optional<std::int64_t> before;
    while (static_cast<int>(out.size()) < count) {
        const int want = std::min(count - static_cast<int>(out.size()), client.candle_page_limit());
        CandlePage page = client.fetch_candles(symbol, interval, std::nullopt, before, want);
        if (page.candles.empty()) {
            break;
        }
        std::vector<Candle> older;
        for (const Candle& c : page.candles) {
            if (!before || c.open_ms <= *before) {
                older.push_back(c);
            }
        }
        if (older.empty()) {
            break;
        }
        before = older.front().open_ms - 1;
        out.insert(out.begin(), older.begin(), older.end());
    }
    sort_unique(out);
    if (static_cast<int>(out.size()) > count) {
        out.erase(out.begin(), out.end() - count);
    }
    return out;
}

}  // namespace tarvel::client
