// The candle endpoints: Binance GET /api/v3/klines, OKX GET /api/v5/market/candles and
// /api/v5/market/history-candles, answered from each market's price path.

#include <algorithm>
#include <limits>

#include "base/clock.h"
#include "candles.h"
#include "impl.h"
#include "json_text.h"

namespace exchange_sim {

namespace {

HttpReply binance_bad(int code, const std::string& msg) {
    HttpReply reply;
    reply.status = 400;
    reply.body = OJson{{"code", code}, {"msg", msg}}.dump();
    return reply;
}

HttpReply okx_failure(int status, const std::string& code, const std::string& msg) {
    HttpReply reply;
    reply.status = status;
    reply.body = OJson{{"code", code}, {"msg", msg}, {"data", OJson::array()}}.dump();
    return reply;
}

std::optional<std::string> param(const wire::Params& params, const std::string& name) {
    for (const auto& [key, value] : params) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// Binance's timeZone: "[-]H", "[-]H:MM", within [-12:00, +14:00]; minutes east of UTC.
std::optional<std::int64_t> time_zone_minutes(const std::string& text) {
    std::string rest = text;
    bool negative = false;
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
        negative = rest[0] == '-';
        rest.erase(0, 1);
    }
    const auto colon = rest.find(':');
    const auto hours = wire::parse_int(rest.substr(0, colon));
    std::int64_t minutes = 0;
    if (!hours || rest.substr(0, colon).size() > 2) {
        return std::nullopt;
    }
    if (colon != std::string::npos) {
        const std::string m = rest.substr(colon + 1);
        const auto parsed = wire::parse_int(m);
        if (!parsed || m.size() != 2 || *parsed >= 60) {
            return std::nullopt;
        }
        minutes = *parsed;
    }
    const std::int64_t total = (*hours * 60 + minutes) * (negative ? -1 : 1);
    if (total < -12 * 60 || total > 14 * 60) {
        return std::nullopt;
    }
    return total;
}

}  // namespace

HttpReply Simulator::Impl::binance_klines(const HttpRequest& r) {
    const wire::Params p = wire::parse_form(r.query);
    static const char* const kKnown[] = {"symbol",  "interval", "startTime",
                                         "endTime", "timeZone", "limit"};
    std::size_t read = 0;
    for (const auto& [key, value] : p) {
        if (std::find(std::begin(kKnown), std::end(kKnown), key) != std::end(kKnown)) {
            ++read;
        }
    }
    const auto mandatory = [](const char* name) {
        return binance_bad(-1102, std::string("Mandatory parameter '") + name +
                                      "' was not sent, was empty/null, or malformed.");
    };
    const auto symbol = param(p, "symbol");
    if (!symbol || symbol->empty()) {
        return mandatory("symbol");
    }
    const auto interval_text = param(p, "interval");
    if (!interval_text || interval_text->empty()) {
        return mandatory("interval");
    }
    const auto time = [&](const char* name, std::optional<std::int64_t>* out) -> bool {
        const auto text = param(p, name);
        if (!text || text->empty()) {
            return true;
        }
        *out = wire::parse_int(*text);
        return out->has_value() && text->size() <= 20;
    };
    std::optional<std::int64_t> start, end;
    for (const auto& [name, out] : {std::pair{"startTime", &start}, std::pair{"endTime", &end}}) {
        if (!time(name, out)) {
            return binance_bad(-1100, std::string("Illegal characters found in parameter '") +
                                          name + "'; legal range is '^[0-9]{1,20}$'.");
        }
    }
    std::int64_t limit = 500;
    if (const auto text = param(p, "limit"); text && !text->empty()) {
        const auto parsed = wire::parse_int(*text);
        if (!parsed) {
            return binance_bad(-1100,
                               "Illegal characters found in parameter 'limit'; legal range is "
                               "'^[0-9]{1,20}$'.");
        }
        if (*parsed < 1 || *parsed > 1000) {
            return binance_bad(-1130, "Data sent for parameter 'limit' is not valid.");
        }
        limit = *parsed;
    }
    std::int64_t zone_ms = 0;
    if (const auto text = param(p, "timeZone"); text && !text->empty()) {
        const auto minutes = time_zone_minutes(*text);
        if (!minutes) {
            return binance_bad(-1130, "Data sent for parameter 'timeZone' is not valid.");
        }
        zone_ms = *minutes * 60'000;
    }
    if (read != p.size()) {
        return binance_bad(-1104, "Not all sent parameters were read; read '" +
                                      std::to_string(read) + "' parameter(s) but was sent '" +
                                      std::to_string(p.size()) + "'.");
    }
    auto interval = binance_interval(*interval_text);
    if (!interval) {
        return binance_bad(-1120, "Invalid interval.");
    }
    if (start && end && *start > *end) {
        return binance_bad(-1128, "Combination of optional parameters invalid.");
    }
    // Candles cut in the time zone: its midnight, its Mondays, its months.
    if (interval->months > 0) {
        interval->offset_ms = zone_ms;
    } else {
        interval->offset_ms -= zone_ms;
    }
    const std::int64_t now = tarvel::clock::utc_ms();
    std::vector<Candle> candles;
    {
        std::lock_guard lock(mutex_);
        MarketState* m = book_->market(Exchange::kBinance, *symbol);
        if (m == nullptr) {
            return binance_bad(-1121, "Invalid symbol.");
        }
        candles = candles_of(m->path, *interval, start.value_or(0),
                             end.value_or(std::numeric_limits<std::int64_t>::max() / 2), now,
                             static_cast<std::size_t>(limit), start.has_value());
    }
    JsonText w;
    w.reserve(candles.size() * 190 + 2);
    w.begin_array();
    for (const Candle& c : candles) {
        w.begin_array()
            .num(c.open_ms)
            .str(c.open.fixed())
            .str(c.high.fixed())
            .str(c.low.fixed())
            .str(c.close.fixed())
            .str(c.volume.fixed())
            .num(c.close_ms)
            .str(c.quote_volume.fixed())
            .num(c.trades)
            .str(Decimal{}.fixed())
            .str(Decimal{}.fixed())
            .str("0")
            .end_array();
    }
    w.end_array();
    HttpReply reply;
    reply.body = w.take();
    return reply;
}

HttpReply Simulator::Impl::okx_candles(const HttpRequest& r, bool history) {
    const wire::Params p = wire::parse_form(r.query);
    const auto inst_id = param(p, "instId");
    if (!inst_id || inst_id->empty()) {
        return okx_failure(400, "50014", "Parameter instId cannot be empty");
    }
    const auto param_error = [](const std::string& name) {
        return okx_failure(400, "51000", "Parameter " + name + " error");
    };
    const std::string bar_text = param(p, "bar").value_or("");
    const auto bar = okx_bar(bar_text.empty() ? "1m" : bar_text);
    if (!bar) {
        return param_error("bar");
    }
    std::optional<std::int64_t> after, before;
    for (const auto& [name, out] : {std::pair{"after", &after}, std::pair{"before", &before}}) {
        const auto text = param(p, name);
        if (text && !text->empty()) {
            *out = wire::parse_int(*text);
            if (!*out) {
                return param_error(name);
            }
        }
    }
    const std::int64_t most = history ? 100 : 300;
    std::int64_t limit = 100;
    if (const auto text = param(p, "limit"); text && !text->empty()) {
        const auto parsed = wire::parse_int(*text);
        if (!parsed || *parsed < 1 || *parsed > most) {
            return param_error("limit");
        }
        limit = *parsed;
    }
    const std::int64_t now = tarvel::clock::utc_ms();
    std::vector<Candle> candles;
    {
        std::lock_guard lock(mutex_);
        MarketState* m = book_->market(Exchange::kOkx, *inst_id);
        if (m == nullptr) {
            return okx_failure(200, "51001", "Instrument ID does not exist");
        }
        // Records newer than `before` and older than `after`, the newest first.
        std::int64_t from = before ? *before + 1 : 0;
        const std::int64_t to = after ? *after - 1 : std::numeric_limits<std::int64_t>::max() / 2;
        if (!history) {
            // candles serves the latest 1,440 bars only; older ones are in history-candles.
            std::int64_t oldest = bar->start_of(now);
            for (int n = 1; n < 1440; ++n) {
                oldest = bar->previous(oldest);
            }
            from = std::max(from, oldest);
        }
        candles = candles_of(m->path, *bar, from, to, now, static_cast<std::size_t>(limit),
                             /*oldest_first=*/false);
    }
    const auto text = [](Decimal d) { return d.trimmed(); };
    OJson data = OJson::array();
    for (auto it = candles.rbegin(); it != candles.rend(); ++it) {
        data.push_back(
            OJson::array({std::to_string(it->open_ms), text(it->open), text(it->high),
                          text(it->low), text(it->close), text(it->volume), text(it->quote_volume),
                          text(it->quote_volume), it->close_ms < now ? "1" : "0"}));
    }
    HttpReply reply;
    reply.body = OJson{{"code", "0"}, {"msg", ""}, {"data", std::move(data)}}.dump();
    return reply;
}

}  // namespace exchange_sim
