// The account's own trades: Binance GET /api/v3/myTrades, OKX GET /api/v5/trade/fills and
// fills-history, as typed records with the exchange's decimal texts.
#include <algorithm>
#include <map>

#include "base/number_format.h"
#include "exchange/client/answer.h"
#include "exchange/client/binance.h"
#include "exchange/client/decimal.h"
#include "exchange/client/errors.h"
#include "exchange/client/okx.h"

namespace tarvel::client {

namespace {

constexpr std::int64_t kBinanceWindowMs = 24LL * 3600 * 1000;

double number_of(const std::string& text, const std::string& context) {
    const auto value = parse_decimal(text);
    if (!value) {
        answer::malformed(context, "not a decimal number: " + text);
    }
    return *value;
}

void sort_trades(std::vector<TradeRecord>& trades) {
    std::stable_sort(trades.begin(), trades.end(), [](const TradeRecord& a, const TradeRecord& b) {
        if (a.timestamp != b.timestamp) {
            return a.timestamp < b.timestamp;
        }
        // Ids grow with time on both exchanges; longer digit texts are larger numbers.
        return a.id.size() != b.id.size() ? a.id.size() < b.id.size() : a.id < b.id;
    });
}

TradeRecord binance_trade(const Record& raw, const std::string& symbol) {
    const std::string context = "binance GET /api/v3/myTrades";
    TradeRecord t;
    t.id = answer::id_text(raw, "id", context);
    t.order_id = answer::id_text(raw, "orderId", context);
    t.symbol = symbol;
    const auto buyer = raw.find("isBuyer");
    if (buyer == raw.end() || !buyer->is_boolean()) {
        answer::malformed(context, "isBuyer is not a flag");
    }
    t.side = buyer->get<bool>() ? "buy" : "sell";
    const auto maker = raw.find("isMaker");
    t.maker = maker != raw.end() && maker->is_boolean() && maker->get<bool>();
    t.timestamp = *answer::integer(raw, "time", context, true);
    t.price_text = *answer::decimal_text(raw, "price", context, true);
    t.amount_text = *answer::decimal_text(raw, "qty", context, true);
    t.cost_text = *answer::decimal_text(raw, "quoteQty", context, true);
    t.fee_text = answer::decimal_text(raw, "commission", context, false).value_or("0");
    t.fee_currency = answer::optional_text(raw, "commissionAsset", context).value_or("");
    t.price = number_of(t.price_text, context);
    t.amount = number_of(t.amount_text, context);
    t.cost = number_of(t.cost_text, context);
    t.fee = number_of(t.fee_text, context);
    t.info = raw.dump();
    return t;
}

TradeRecord okx_fill(const Record& raw, const std::string& context) {
    TradeRecord t;
    t.id = answer::text(raw, "tradeId", context);
    t.order_id = answer::text(raw, "ordId", context);
    t.client_order_id = answer::optional_text(raw, "clOrdId", context).value_or("");
    t.symbol = okx::symbol_of(answer::text(raw, "instId", context));
    t.side = answer::text(raw, "side", context);
    if (t.side != "buy" && t.side != "sell") {
        answer::malformed(context, "side " + t.side);
    }
    t.maker = answer::optional_text(raw, "execType", context).value_or("") == "M";
    t.timestamp = *answer::integer(raw, "ts", context, true);
    t.price_text = *answer::decimal_text(raw, "fillPx", context, true);
    t.amount_text = *answer::decimal_text(raw, "fillSz", context, true);
    const auto cost = multiply_decimals(t.price_text, t.amount_text);
    if (!cost) {
        answer::malformed(context, "fillPx or fillSz is not a number");
    }
    t.cost = *cost;
    t.cost_text = plain_decimal(t.cost);
    // OKX writes a charge as a negative fee: the trade paid its opposite.
    const std::string fee = answer::decimal_text(raw, "fee", context, false).value_or("0");
    t.fee_text = fee.rfind('-', 0) == 0 ? fee.substr(1) : (fee == "0" ? fee : "-" + fee);
    t.fee_currency = answer::optional_text(raw, "feeCcy", context).value_or("");
    t.price = number_of(t.price_text, context);
    t.amount = number_of(t.amount_text, context);
    t.fee = -number_of(fee, context);
    if (t.fee == 0.0) {
        t.fee = 0.0;  // no "-0"
        t.fee_text = "0";
    }
    t.info = raw.dump();
    return t;
}

}  // namespace

std::vector<TradeRecord> Client::fetch_order_trades(const std::string&, const std::string&) {
    raise_error(Kind::kNotSupported, name() + " does not list trades");
}

std::vector<TradeRecord> Client::fetch_my_trades(const std::string&, std::int64_t, std::int64_t) {
    raise_error(Kind::kNotSupported, name() + " does not list trades");
}

// --- Binance ------------------------------------------------------------------------------

std::vector<Record> BinanceClient::trade_pages(const std::string& market, Params params,
                                               std::int64_t until_ms) {
    const std::string context = "binance GET /api/v3/myTrades";
    const std::string limit = std::to_string(kBinanceTradesPage);
    std::vector<Record> out;
    params.emplace_back("limit", limit);
    for (;;) {
        Record page = call("GET", "/api/v3/myTrades", params, Access::kSigned, Endpoint::kData);
        if (!page.is_array()) {
            answer::malformed(context, "expected a list of trades");
        }
        std::optional<std::int64_t> last;
        bool past = false;
        for (auto& trade : page) {
            const std::int64_t id = *answer::integer(trade, "id", context, true);
            last = std::max(last.value_or(id), id);
            if (until_ms > 0 && *answer::integer(trade, "time", context, true) > until_ms) {
                past = true;
                continue;
            }
            out.push_back(std::move(trade));
        }
        if (static_cast<int>(page.size()) < kBinanceTradesPage || !last || past) {
            return out;
        }
        // A full page: the rest from the next trade id on. fromId goes with the symbol and the
        // order only, never with the times.
        Params next = {{"symbol", market}};
        for (const auto& [name, value] : params) {
            if (name == "orderId") {
                next.emplace_back(name, value);
            }
        }
        next.emplace_back("fromId", std::to_string(*last + 1));
        next.emplace_back("limit", limit);
        params = std::move(next);
    }
}

std::vector<TradeRecord> BinanceClient::fetch_order_trades(const std::string& symbol,
                                                           const std::string& order_id) {
    const std::string market = market_id(symbol);
    // Without fromId Binance answers the newest trades: an order of more than a page is read
    // from its first trade on.
    std::vector<Record> raw = trade_pages(market, {{"symbol", market}, {"orderId", order_id}}, 0);
    if (static_cast<int>(raw.size()) >= kBinanceTradesPage) {
        raw = trade_pages(market, {{"symbol", market}, {"orderId", order_id}, {"fromId", "0"}}, 0);
    }
    std::vector<TradeRecord> out;
    std::map<std::string, bool> seen;
    for (const auto& trade : raw) {
        auto t = binance_trade(trade, symbol);
        if (t.order_id == order_id && !seen[t.id]) {
            seen[t.id] = true;
            out.push_back(std::move(t));
        }
    }
    sort_trades(out);
    return out;
}

std::vector<TradeRecord> BinanceClient::fetch_my_trades(const std::string& symbol,
                                                        std::int64_t since_ms,
                                                        std::int64_t until_ms) {
    const std::string market = market_id(symbol);
    std::vector<TradeRecord> out;
    std::map<std::string, bool> seen;
    // At most 24 hours between startTime and endTime.
    for (std::int64_t start = since_ms; start <= until_ms; start += kBinanceWindowMs) {
        const std::int64_t end = std::min(start + kBinanceWindowMs - 1, until_ms);
        for (const auto& trade : trade_pages(market,
                                             {{"symbol", market},
                                              {"startTime", std::to_string(start)},
                                              {"endTime", std::to_string(end)}},
                                             end)) {
            auto t = binance_trade(trade, symbol);
            if (t.timestamp >= start && t.timestamp <= end && !seen[t.id]) {
                seen[t.id] = true;
                out.push_back(std::move(t));
            }
        }
    }
    sort_trades(out);
    return out;
}

// --- OKX ----------------------------------------------------------------------------------

std::vector<TradeRecord> OkxClient::list_fills(const std::string& path, const std::string& symbol,
                                               const Params& filter) {
    const std::string context = "okx GET " + path;
    std::vector<TradeRecord> out;
    std::string after;
    for (;;) {
        Params query = {{"instType", "SPOT"}, {"instId", okx::inst_id(symbol)}};
        query.insert(query.end(), filter.begin(), filter.end());
        if (!after.empty()) {
            query.emplace_back("after", after);  // older than the last page's oldest
        }
        query.emplace_back("limit", std::to_string(kOkxFillsPage));
        const Record data = get(path, query, Access::kPrivate, Endpoint::kData);
        if (!data.is_array()) {
            answer::malformed(context, "expected a list of fills");
        }
        std::string oldest;
        for (const auto& raw : data) {
            out.push_back(okx_fill(raw, context));
            oldest = answer::text(raw, "billId", context);
        }
        if (static_cast<int>(data.size()) < kOkxFillsPage || oldest.empty() || oldest == after) {
            break;
        }
        after = oldest;
    }
    sort_trades(out);
    return out;
}

std::vector<TradeRecord> OkxClient::fetch_order_trades(const std::string& symbol,
                                                       const std::string& order_id) {
    // The recent list first (a higher rate limit); an order older than it is in the history.
    auto recent = list_fills("/api/v5/trade/fills", symbol, {{"ordId", order_id}});
    if (!recent.empty()) {
        return recent;
    }
    return list_fills("/api/v5/trade/fills-history", symbol, {{"ordId", order_id}});
}

std::vector<TradeRecord> OkxClient::fetch_my_trades(const std::string& symbol,
                                                    std::int64_t since_ms, std::int64_t until_ms) {
    const bool recent = now_ms() - since_ms < kOkxRecentFillsMs;
    return list_fills(recent ? "/api/v5/trade/fills" : "/api/v5/trade/fills-history", symbol,
                      {{"begin", std::to_string(since_ms)}, {"end", std::to_string(until_ms)}});
}

}  // namespace tarvel::client
