// OKX GET /api/v5/trade/fills (the last 3 days) and GET /api/v5/trade/fills-history (the last 3
// months): one entry per fill of the account's orders, newest first, paged by billId.
#include <algorithm>
#include <cctype>

#include "impl.h"

namespace exchange_sim {

namespace {

constexpr std::int64_t kFillsDayMs = 24LL * 3600 * 1000;
constexpr std::int64_t kRecentFillsMs = 3 * kFillsDayMs;
constexpr std::int64_t kFillsHistoryMs = 90 * kFillsDayMs;
constexpr int kFillsPageMax = 100;

HttpReply fills_reply(int status, const std::string& code, const std::string& msg, OJson data) {
    HttpReply reply;
    reply.status = status;
    reply.body = OJson{{"code", code}, {"msg", msg}, {"data", std::move(data)}}.dump();
    return reply;
}

std::string fills_param(const wire::Params& params, const std::string& name) {
    for (const auto& [k, v] : params) {
        if (k == name) {
            return v;
        }
    }
    return "";
}

bool all_digits(const std::string& s) {
    return !s.empty() && s.size() <= 20 && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c));
    });
}

OJson fill_json(const Order& o, const Fill& f) {
    const MarketState& m = *o.market;
    const std::string fee = f.commission.is_zero() ? "0" : (-f.commission).trimmed();
    return OJson{{"instType", "SPOT"},
                 {"instId", m.config.symbol},
                 {"tradeId", std::to_string(f.trade_id)},
                 {"ordId", std::to_string(o.id)},
                 {"clOrdId", o.client_id},
                 {"billId", std::to_string(f.trade_id)},
                 {"subType", o.buy ? "1" : "2"},
                 {"tag", o.okx_tag},
                 {"fillPx", f.price.trimmed()},
                 {"fillSz", f.qty.trimmed()},
                 {"fillIdxPx", ""},
                 {"fillPnl", "0"},
                 {"side", o.buy ? "buy" : "sell"},
                 {"posSide", "net"},
                 {"execType", f.maker ? "M" : "T"},
                 {"feeCcy", f.commission_asset},
                 {"fee", fee},
                 {"ts", std::to_string(f.time)},
                 {"fillTime", std::to_string(f.time)}};
}

}  // namespace

HttpReply Simulator::Impl::okx_fills(const HttpRequest& r, AccountState& account,
                                     std::int64_t now) {
    const auto q = wire::parse_form(r.query);
    const bool history = r.path == "/api/v5/trade/fills-history";
    const std::string inst_type = fills_param(q, "instType");
    // fills-history needs the instrument type; the recent list takes it optionally.
    if (history && inst_type.empty()) {
        return fills_reply(400, "50014", "Parameter instType cannot be empty", OJson::array());
    }
    if (!inst_type.empty() && inst_type != "SPOT" && inst_type != "MARGIN" && inst_type != "SWAP" &&
        inst_type != "FUTURES" && inst_type != "OPTION") {
        return fills_reply(400, "51000", "Parameter instType error", OJson::array());
    }
    std::optional<std::int64_t> after, before, begin, end, ord_id;
    for (auto [name, slot] :
         {std::pair{"after", &after}, std::pair{"before", &before}, std::pair{"begin", &begin},
          std::pair{"end", &end}, std::pair{"ordId", &ord_id}}) {
        const std::string text = fills_param(q, name);
        if (text.empty()) {
            continue;
        }
        if (!all_digits(text)) {
            return fills_reply(400, "51000", std::string("Parameter ") + name + " error",
                               OJson::array());
        }
        *slot = wire::parse_int(text);
    }
    int limit = kFillsPageMax;
    if (const std::string text = fills_param(q, "limit"); !text.empty()) {
        const auto v = all_digits(text) ? wire::parse_int(text) : std::nullopt;
        if (!v || *v < 1 || *v > kFillsPageMax) {
            return fills_reply(400, "51000", "Parameter limit error", OJson::array());
        }
        limit = static_cast<int>(*v);
    }
    const std::string inst_id = fills_param(q, "instId");
    if (!inst_id.empty() && book_->market(Exchange::kOkx, inst_id) == nullptr) {
        return fills_reply(200, "51001", "Instrument ID does not exist", OJson::array());
    }
    if (!inst_type.empty() && inst_type != "SPOT") {
        return fills_reply(200, "0", "", OJson::array());
    }
    const std::int64_t oldest = now - (history ? kFillsHistoryMs : kRecentFillsMs);
    std::vector<TradeRef> picked;
    for (const auto& [symbol, trades] : account.trades) {
        if (!inst_id.empty() && symbol != inst_id) {
            continue;
        }
        for (const TradeRef& t : trades) {
            const Fill& f = t.order->fills[t.fill];
            if (f.time < oldest || (ord_id && t.order->id != *ord_id) ||
                (after && f.trade_id >= *after) || (before && f.trade_id <= *before) ||
                (begin && f.time < *begin) || (end && f.time > *end)) {
                continue;
            }
            picked.push_back(t);
        }
    }
    const auto id_of = [](const TradeRef& t) { return t.order->fills[t.fill].trade_id; };
    std::sort(picked.begin(), picked.end(),
              [&](const TradeRef& a, const TradeRef& b) { return id_of(a) > id_of(b); });
    if (static_cast<int>(picked.size()) > limit) {
        if (before && !after) {
            // Newer than the cursor: the page next to it, still newest first.
            picked.erase(picked.begin(), picked.end() - limit);
        } else {
            picked.resize(static_cast<std::size_t>(limit));
        }
    }
    OJson data = OJson::array();
    for (const TradeRef& t : picked) {
        data.push_back(fill_json(*t.order, t.order->fills[t.fill]));
    }
    return fills_reply(200, "0", "", std::move(data));
}

}  // namespace exchange_sim
