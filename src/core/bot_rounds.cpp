// The history row of a bot's round: its figures follow the ledger's orders of the round while it
// runs, and the booking that ends it writes its profit in the same transaction as the bot's.
#include <algorithm>
#include <charconv>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/number_format.h"
#include "core/bot.h"
#include "exchange/client/decimal.h"
#include "repository/round_model.h"
#include "repository/unit_of_work.h"

namespace tarvel {

namespace {

// Sums of amounts the exchange wrote as decimals: added exactly and rounded once, so that the
// row's total of 0.1 and 0.2 reads 0.3, as the exchange's own statement would. Plain texts, since
// the exact sum reads no exponent ("1e-05").
double add_exact_decimal(double a, double b) {
    if (a == 0.0) {
        return b;
    }
    if (b == 0.0) {
        return a;
    }
    return client::add_decimals(plain_decimal(a), plain_decimal(b)).value_or(a + b);
}

// An average price: the quotient to 15 significant digits, which every double holds, so that
// 99.99 paid for 0.101 reads 990 rather than the division's 989.9999999999999.
double round_per_unit(double cost, double amount) {
    if (!(amount > 0.0)) {
        return 0.0;
    }
    const double q = cost / amount;
    char text[40];
    const auto end = std::to_chars(text, text + sizeof text, q, std::chars_format::general, 15);
    double out = q;
    std::from_chars(text, end.ptr, out);
    return out;
}

struct RoundFigures {
    std::int64_t entries_filled = 0;
    double bought = 0.0, bought_cost = 0.0, sold = 0.0, sold_cost = 0.0;
    nlohmann::ordered_json fees = nlohmann::ordered_json::object();
    double fees_value = 0.0;
    nlohmann::json orders = nlohmann::json::array();
    std::int64_t first_order_at = 0;
};

RoundFigures round_figures_of(const std::vector<std::shared_ptr<LedgerModel>>& entries,
                              const std::string& base, const std::string& quote) {
    RoundFigures f;
    std::vector<const LedgerModel*> sorted;
    for (const auto& entry : entries) {
        if (entry && entry->state != "rejected") {
            sorted.push_back(entry.get());
        }
    }
    std::sort(sorted.begin(), sorted.end(), [](const LedgerModel* a, const LedgerModel* b) {
        return a->created_at != b->created_at ? a->created_at < b->created_at : a->id < b->id;
    });
    for (const LedgerModel* e : sorted) {
        f.orders.push_back(e->client_id);
        if (f.first_order_at == 0 || (e->created_at > 0 && e->created_at < f.first_order_at)) {
            f.first_order_at = e->created_at;
        }
        if (e->filled <= 0.0) {
            continue;
        }
        if (e->role == "entry") {
            ++f.entries_filled;
        }
        if (e->side == "buy") {
            f.bought = add_exact_decimal(f.bought, e->filled);
            f.bought_cost = add_exact_decimal(f.bought_cost, e->cost);
        } else {
            f.sold = add_exact_decimal(f.sold, e->filled);
            f.sold_cost = add_exact_decimal(f.sold_cost, e->cost);
        }
        const auto paid = nlohmann::ordered_json::parse(e->fees, nullptr, false);
        if (!paid.is_object()) {
            continue;
        }
        bool third = false;
        for (const auto& [coin, amount] : paid.items()) {
            if (!amount.is_number()) {
                continue;
            }
            const double a = amount.get<double>();
            f.fees[coin] = add_exact_decimal(f.fees.value(coin, 0.0), a);
            if (coin == quote) {
                f.fees_value += a;
            } else if (coin == base) {
                f.fees_value += a * round_per_unit(e->cost, e->filled);  // at its own order's price
            } else {
                third = true;
            }
        }
        if (third && e->fees_valued == e->fees) {
            f.fees_value += e->fee_value;  // valued when the bot saw it
        }
    }
    return f;
}

}  // namespace

Bot::RoundRow Bot::round_row(std::int64_t round) {
    RoundRow at;
    at.round = round;
    auto g = grid();
    if (g && g->round == round) {
        // The current round's orders are all held by the ledger.
        for (const auto& entry : ledger_.entries()) {
            if (entry->round == round) {
                at.entries.push_back(entry);
            }
        }
        if (round_row_of_ != round) {
            round_row_ = RoundModel::get(id, round);
            round_row_of_ = round;
        }
        at.row = round_row_;
    } else {
        at.entries = LedgerModel::of_round(id, round);  // an earlier round: no longer all held
        at.row = RoundModel::get(id, round);
    }
    return at;
}

void Bot::track_round(std::int64_t round) {
    auto at = round_row(round);
    // Most steps change none of the round's orders: the row is not figured again for them.
    std::string seen = std::to_string(round);
    for (const auto& e : at.entries) {
        seen += ' ' + std::to_string(e->id) + '/' + shortest_double(e->filled) + '/' +
                shortest_double(e->cost) + '/' + e->fees + '/' + shortest_double(e->fee_value) +
                '/' + e->fees_valued + '/' + e->state + '/' + std::to_string(e->created_at);
    }
    if (seen == round_row_seen_ && (!at.row || at.row->running())) {
        return;
    }
    round_row_seen_ = std::move(seen);
    write_round_row(at);
}

void Bot::write_round_row(RoundRow& at, double profit_change, const std::string& end_kind) {
    if (profit_change != 0.0 || !end_kind.empty()) {
        round_row_seen_.clear();  // figured afresh at the next step
    }
    auto g = grid();
    const bool current = g && g->round == at.round;
    const RoundFigures f = round_figures_of(at.entries, base_currency, stake_currency);
    const bool traded = f.bought > 0.0 || f.sold > 0.0;
    auto& row = at.row;
    if (!row) {
        if (!traded && profit_change == 0.0) {
            return;  // nothing bought or sold yet: no history to show
        }
        row = std::make_shared<RoundModel>();
        row->bot_id = id;
        row->round = at.round;
        row->pair = pair;
        row->strategy = is_long() ? "LONG" : "SHORT";
        row->profit_coin = is_long() ? stake_currency : base_currency;
        row->started_at = current && g->start_at > 0 ? g->start_at : f.first_order_at;
        db::UnitOfWork::current()->add(row);
        if (current) {
            round_row_ = row;
            round_row_of_ = at.round;
        }
    }
    // A step that changed nothing writes nothing: the row is written only when a figure moves.
    const auto before = row->column_values();
    row->entries_filled = f.entries_filled;
    row->bought = f.bought;
    row->bought_cost = f.bought_cost;
    row->bought_price = round_per_unit(f.bought_cost, f.bought);
    row->sold = f.sold;
    row->sold_cost = f.sold_cost;
    row->sold_price = round_per_unit(f.sold_cost, f.sold);
    row->fees = f.fees.dump();
    row->fees_value = f.fees_value;
    row->orders = f.orders.dump();
    if (row->started_at == 0 || (f.first_order_at > 0 && f.first_order_at < row->started_at)) {
        row->started_at = f.first_order_at;
    }
    row->profit += profit_change;
    // What the round spent, in the coin it books: a long's entry buys in quote, a short's entry
    // sales in base.
    const double spent = is_long() ? f.bought_cost : f.sold;
    row->profit_percent = spent > 0.0 ? row->profit / spent * 100.0 : 0.0;
    const double exit_price = is_long() ? row->sold_price : row->bought_price;
    row->profit_quote =
        is_long() ? row->profit : row->profit * (exit_price > 0.0 ? exit_price : row->sold_price);
    if (!end_kind.empty()) {
        if (row->running() || end_kind != RoundModel::kCarried) {
            row->end_kind = end_kind;
            row->ended_at = clock::utc_ms();
        }
    } else if (current && row->end_kind == RoundModel::kForcedStop) {
        // A round stopped at once and started again goes on: it is running again.
        row->end_kind = "";
        row->ended_at = 0;
    }
    if (row->column_values() != before) {
        row->updated_at = clock::utc_ms();
    }
}

void Bot::end_round_row(std::int64_t round, const char* end_kind) {
    auto g = grid();
    const bool current = g && g->round == round;
    auto row = current && round_row_of_ == round ? round_row_ : RoundModel::get(id, round);
    if (!row || !row->running()) {
        RoundRow none;
        none.row = std::move(row);
        release_round_row(none);
        return;
    }
    auto at = round_row(round);
    write_round_row(at, 0.0, end_kind);
    RoundModel::commit();
    release_round_row(at);
}

void Bot::release_round_row(RoundRow& at) {
    // A row that changes no more costs the thread's later commits nothing once forgotten, as the
    // ledger forgets the orders of rounds long closed; a later change looks it up again.
    if (!at.row || at.row->running() || at.row->id == 0) {
        return;
    }
    db::UnitOfWork::current()->forget(*at.row);
    if (round_row_ == at.row) {
        round_row_.reset();
        round_row_of_ = 0;
    }
    at.row.reset();
}

}  // namespace tarvel
