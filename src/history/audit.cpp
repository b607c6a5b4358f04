#include "history/audit.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>

#include "base/clock.h"
#include "base/number_format.h"
#include "core/ledger.h"
#include "exchange/client/decimal.h"
#include "exchange/exchange.h"
#include "history/csv_export.h"
#include "history/history.h"

namespace tarvel::history {

namespace {

using Kind = AuditDifference::Kind;

std::string text_of(double value) {
    return value == 0.0 ? "0" : plain_decimal(value);
}

double add(double a, const std::string& b) {
    // Plain texts: the exact sum reads no exponent ("1e-05" would be added in binary).
    return client::add_decimals(plain_decimal(a), b).value_or(a);
}

double add(double a, double b) {
    return client::add_decimals(plain_decimal(a), plain_decimal(b)).value_or(a + b);
}

// What the exchange's trades of one order, or of a round's orders, add up to.
struct Sums {
    int trades = 0;
    double bought = 0.0, bought_cost = 0.0, sold = 0.0, sold_cost = 0.0;
    CoinAmounts fees;
    void take(const client::TradeRecord& t) {
        ++trades;
        if (t.side == "buy") {
            bought = add(bought, t.amount_text);
            bought_cost = add(bought_cost, t.cost_text);
        } else {
            sold = add(sold, t.amount_text);
            sold_cost = add(sold_cost, t.cost_text);
        }
        if (t.fee != 0.0 && !t.fee_currency.empty()) {
            fees[t.fee_currency] = add(fees[t.fee_currency], t.fee_text);
        }
    }
    void take(const Sums& other) {
        trades += other.trades;
        bought = add(bought, other.bought);
        bought_cost = add(bought_cost, other.bought_cost);
        sold = add(sold, other.sold);
        sold_cost = add(sold_cost, other.sold_cost);
        for (const auto& [coin, paid] : other.fees) {
            fees[coin] = add(fees[coin], paid);
        }
    }
};

bool same_cost(double ours, double theirs) {
    return std::fabs(ours - theirs) <= 1e-8 * std::max(1.0, std::fabs(theirs));
}

std::string fees_text(const CoinAmounts& fees) {
    std::string out;
    for (const auto& [coin, paid] : fees) {
        if (paid != 0.0) {
            out += (out.empty() ? "" : "; ") + text_of(paid) + " " + coin;
        }
    }
    return out.empty() ? "none" : out;
}

CoinAmounts without_zeros(const CoinAmounts& fees) {
    CoinAmounts out;
    for (const auto& [coin, paid] : fees) {
        if (paid != 0.0) {
            out[coin] = paid;
        }
    }
    return out;
}

class Auditor {
  public:
    Auditor(AuditResult& result, std::string base, std::string quote)
        : result_(result), base_(std::move(base)), quote_(std::move(quote)) {}

    void add(Kind kind, std::int64_t round, const std::string& client_id,
             const std::string& order_id, const std::string& what, std::string ours,
             std::string exchange) {
        AuditDifference d;
        d.kind = kind;
        d.round = round;
        d.client_id = client_id;
        d.order_id = order_id;
        d.ours = std::move(ours);
        d.exchange = std::move(exchange);
        std::string where = round > 0 ? "round " + std::to_string(round) : std::string();
        if (!client_id.empty()) {
            where += (where.empty() ? "" : ", ") + std::string("order ") + client_id;
            if (!order_id.empty()) {
                where += " (" + order_id + ")";
            }
        }
        d.text = where + ": " + what;
        if (!d.ours.empty() || !d.exchange.empty()) {
            d.text += ": " + (d.ours.empty() ? "none" : d.ours) + " in the books, " +
                      (d.exchange.empty() ? "none" : d.exchange) + " on the exchange";
        }
        result_.differences.push_back(std::move(d));
    }

    // An order's or a round's figures against the exchange's sums.
    void compare(std::int64_t round, const std::string& client_id, const std::string& order_id,
                 double bought, double bought_cost, double sold, double sold_cost,
                 const CoinAmounts& fees, const Sums& s, const std::string& what) {
        if (bought != s.bought) {
            add(Kind::kAmountDiffers, round, client_id, order_id, what + " bought differs",
                text_of(bought) + " " + base_, text_of(s.bought) + " " + base_);
        }
        if (sold != s.sold) {
            add(Kind::kAmountDiffers, round, client_id, order_id, what + " sold differs",
                text_of(sold) + " " + base_, text_of(s.sold) + " " + base_);
        }
        if (!same_cost(bought_cost, s.bought_cost)) {
            add(Kind::kCostDiffers, round, client_id, order_id, what + " cost of the buys differs",
                text_of(bought_cost) + " " + quote_, text_of(s.bought_cost) + " " + quote_);
        }
        if (!same_cost(sold_cost, s.sold_cost)) {
            add(Kind::kCostDiffers, round, client_id, order_id,
                what + " proceeds of the sales differ", text_of(sold_cost) + " " + quote_,
                text_of(s.sold_cost) + " " + quote_);
        }
        if (without_zeros(fees) != without_zeros(s.fees)) {
            add(Kind::kFeeDiffers, round, client_id, order_id, what + " fees differ",
                fees_text(fees), fees_text(s.fees));
        }
    }

  private:
    AuditResult& result_;
    std::string base_, quote_;
};

}  // namespace

const char* kind_name(AuditDifference::Kind kind) {
    switch (kind) {
        case Kind::kMissingFill:
            return "missing_fill";
        case Kind::kNotOnExchange:
            return "not_on_exchange";
        case Kind::kBookedTwice:
            return "booked_twice";
        case Kind::kAmountDiffers:
            return "amount_differs";
        case Kind::kCostDiffers:
            return "cost_differs";
        case Kind::kFeeDiffers:
            return "fee_differs";
        case Kind::kNotBooked:
            return "not_booked";
    }
    return "";
}

std::string AuditResult::summary() const {
    const auto count = [](int n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    const std::string counts =
        count(orders, "order", "orders") + ", " + count(fills, "fill", "fills") + ", " +
        count(rounds, "round", "rounds") + " from " +
        (from_ms > 0 ? iso_utc(from_ms) : std::string("the start")) + " to " + iso_utc(to_ms);
    if (matches()) {
        return "matches the exchange: " + counts;
    }
    std::string out = std::to_string(differences.size()) +
                      (differences.size() == 1 ? " difference" : " differences") +
                      " from the exchange (" + counts + ")";
    for (const auto& d : differences) {
        out += "\n" + d.text;
    }
    return out;
}

AuditResult audit(History& history, Exchange& exchange, std::int64_t bot_id, std::int64_t from_ms,
                  std::int64_t to_ms) {
    AuditResult result;
    result.bot_id = bot_id;
    result.from_ms = from_ms;
    const std::int64_t now = clock::utc_ms();
    result.to_ms = to_ms > 0 ? to_ms : now;
    const auto market = history.bot_market(bot_id);
    if (!market) {
        throw std::invalid_argument("no bot " + std::to_string(bot_id));
    }
    const std::string pair = market->second;
    const auto slash = pair.find('/');
    Auditor note(result, pair.substr(0, slash),
                 slash == std::string::npos ? "" : pair.substr(slash + 1));

    // The rounds with an order placed in the period, whole: a round that began before it is
    // checked with all of its orders, since its row sums them all.
    std::vector<Fill> orders;
    {
        std::set<std::int64_t> rounds;
        for (const auto& o : history.bot_orders(bot_id, from_ms, result.to_ms)) {
            rounds.insert(o.round);
        }
        for (const auto round : rounds) {
            auto of_round = history.fills(bot_id, round);
            orders.insert(orders.end(), std::make_move_iterator(of_round.begin()),
                          std::make_move_iterator(of_round.end()));
        }
    }
    result.orders = static_cast<int>(orders.size());

    // The exchange's trades of the period and after, by order: from the first order on, since
    // no order trades before it was placed (and Binance is read a day a request).
    std::map<std::string, Sums> by_order;
    std::map<std::string, std::string> client_of;  // OKX gives each trade's client order id
    std::int64_t first = 0;
    for (const auto& o : orders) {
        first = first == 0 ? o.created_at : std::min(first, o.created_at);
    }
    if (result.from_ms == 0 || (first > 0 && first < result.from_ms)) {
        result.from_ms = first;  // the period reaches back to its first round's first order
    }
    const std::vector<client::TradeRecord> trades =
        orders.empty() ? std::vector<client::TradeRecord>()
                       : exchange.fetch_my_trades(pair, first > 0 ? first : from_ms,
                                                  std::max(now, result.to_ms));
    for (const auto& t : trades) {
        by_order[t.order_id].take(t);
        if (!t.client_order_id.empty()) {
            client_of[t.order_id] = t.client_order_id;
        }
    }

    // Two entries of the books for one exchange order.
    std::map<std::string, std::vector<const Fill*>> entries_of;
    for (const auto& o : orders) {
        if (!o.exchange_id.empty()) {
            entries_of[o.exchange_id].push_back(&o);
        }
    }
    for (const auto& [order_id, entries] : entries_of) {
        if (entries.size() > 1) {
            std::string names;
            for (const auto* e : entries) {
                names += (names.empty() ? "" : ", ") + e->client_id;
            }
            note.add(Kind::kBookedTwice, entries.front()->round, entries.front()->client_id,
                     order_id,
                     "one exchange order is held by " + std::to_string(entries.size()) +
                         " ledger entries (" + names + ")",
                     "", "");
        }
    }

    // Each order against its trades.
    std::set<std::int64_t> rounds_seen;
    for (const auto& o : orders) {
        rounds_seen.insert(o.round);
        if (o.exchange_id.empty()) {
            // Sent, and its answer never came: the exchange says whether it stands and traded.
            if (o.state == "sent" || o.state == "unknown") {
                const auto found = exchange.find_order_by_client_id(o.client_id, o.pair);
                if (found && found->is_object() && (*found)["filled"].is_number() &&
                    (*found)["filled"].get<double>() > 0.0) {
                    note.add(Kind::kMissingFill, o.round, o.client_id,
                             (*found)["id"].is_string() ? (*found)["id"].get<std::string>() : "",
                             "the order was placed and traded, and the books never saw it", "",
                             text_of((*found)["filled"].get<double>()));
                }
            }
            continue;
        }
        const auto it = by_order.find(o.exchange_id);
        const Sums none;
        const Sums& s = it == by_order.end() ? none : it->second;
        result.fills += s.trades;
        if (s.trades == 0 && o.filled > 0.0) {
            note.add(Kind::kNotOnExchange, o.round, o.client_id, o.exchange_id,
                     "the books count a fill the exchange has no trade for", text_of(o.filled), "");
            continue;
        }
        if (s.trades > 0 && o.filled == 0.0) {
            note.add(Kind::kMissingFill, o.round, o.client_id, o.exchange_id,
                     "the exchange filled the order and the books count none", "0",
                     text_of(s.bought + s.sold));
            continue;
        }
        if (s.trades == 0) {
            continue;
        }
        const bool buy = o.side == "buy";
        note.compare(o.round, o.client_id, o.exchange_id, buy ? o.filled : 0.0, buy ? o.cost : 0.0,
                     buy ? 0.0 : o.filled, buy ? 0.0 : o.cost, o.fees, s, "the order's");
    }

    // Orders of the bot on the exchange that its books do not hold at all (OKX names them).
    const auto held = history.bot_client_ids(bot_id);
    const std::set<std::string> known(held.begin(), held.end());
    for (const auto& [order_id, client_id] : client_of) {
        const auto name = Ledger::parse(client_id);
        if (name && name->bot == bot_id && known.count(client_id) == 0) {
            note.add(Kind::kMissingFill, name->round, client_id, order_id,
                     "an order of the bot traded on the exchange and its ledger does not hold it",
                     "", text_of(by_order[order_id].bought + by_order[order_id].sold));
        }
    }

    // Each round row against its orders' trades; an order in two rounds is booked twice.
    std::map<std::string, std::int64_t> round_of_order;
    std::map<std::string, const Fill*> order_by_client;
    for (const auto& o : orders) {
        order_by_client[o.client_id] = &o;
    }
    const auto rows = history.rounds(bot_id).rounds;
    std::set<std::int64_t> rows_checked;
    std::set<std::int64_t> rows_present;
    for (const auto& r : rows) {
        rows_present.insert(r.round);
        if (r.round == 0 || rounds_seen.count(r.round) == 0) {
            continue;  // a summary of older rounds, or a round outside the period
        }
        Sums s;
        for (const auto& client_id : r.orders) {
            if (auto [it, fresh] = round_of_order.emplace(client_id, r.round);
                !fresh && it->second != r.round) {
                note.add(Kind::kBookedTwice, r.round, client_id, "",
                         "the order is counted in round " + std::to_string(it->second) +
                             " and in round " + std::to_string(r.round),
                         "", "");
            }
            const auto o = order_by_client.find(client_id);
            if (o == order_by_client.end() || o->second->exchange_id.empty()) {
                continue;
            }
            if (const auto t = by_order.find(o->second->exchange_id); t != by_order.end()) {
                s.take(t->second);
            }
        }
        rows_checked.insert(r.round);
        note.compare(r.round, "", "", r.bought, r.bought_cost, r.sold, r.sold_cost, r.fees, s,
                     "the round's");
    }
    // Fills of a round that no row counts.
    for (const auto& o : orders) {
        if (o.filled > 0.0 && rows_present.count(o.round) == 0) {
            note.add(Kind::kNotBooked, o.round, o.client_id, o.exchange_id,
                     "the order filled and no round counts it", text_of(o.filled), "");
        }
    }
    result.rounds = static_cast<int>(rows_checked.size());
    return result;
}

}  // namespace tarvel::history
