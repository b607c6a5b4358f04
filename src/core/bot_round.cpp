// Round execution of the live bot: the round steps with their reconciliation of rows and
// orders, the take-profit order and the booking of a round's profit, the reload rule and the
// stop modes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <set>
#include <tuple>

#include "base/clock.h"
#include "base/number_format.h"
#include "core/bot.h"
#include "core/crash_points.h"
#include "core/order_fields.h"
#include "exchange/client/records.h"
#include "exchange/exchange.h"
#include "exchange/order_feed.h"
#include "gateway/gateway.h"
#include "repository/bot_model.h"
#include "repository/database_error.h"
#include "repository/grid_model.h"
#include "settings/settings.h"

namespace tarvel {

namespace of = order_fields;

namespace {

std::string num(double v) {
    return python_repr(v);
}

std::string record(const OrderRecord& o) {
    return of::present(o) ? client::record_text(o) : "None";
}

}  // namespace

bool Bot::checkpoint() const {
    const State s = state;
    return s == State::FORCED_STOP || s == State::STOPPED;
}

bool Bot::feed_current() const {
    auto adapter = exchange();
    OrderFeed* feed = adapter ? adapter->order_feed() : nullptr;
    return feed && feed->live() && reconcile_live_ && reconciled_epoch_ == feed->epoch() &&
           clock::utc_ms() - reconciled_at_ms_ < kReconcileSeconds * 1000;
}

std::optional<std::vector<OrderRecord>> Bot::orders() {
    listed_from_feed_ = false;
    auto adapter = exchange();
    OrderFeed* feed = adapter->order_feed();
    const auto g = grid();
    const std::string prefix = Ledger::prefix(id);
    const auto moved = [](OrderRecord list) {
        // The records are the list's own: moved, not copied with their raw answers.
        auto& items = list.get_ref<OrderRecord::array_t&>();
        return std::vector<OrderRecord>(std::make_move_iterator(items.begin()),
                                        std::make_move_iterator(items.end()));
    };
    // Read before the calls: a stream lost and back while they run leaves this count behind,
    // and the next step reconciles again.
    const std::uint64_t epoch = feed->epoch();
    const bool live = feed->live();
    OrderRecord open;
    try {
        if (feed_current()) {
            auto listing = feed->orders(prefix, g->start_at);
            if (listing.complete && covers_open_orders(listing.orders)) {
                // The stream has told every change since the last reconcile: no call at all.
                listed_from_feed_ = true;
                return std::move(listing.orders);
            }
        }
        if (recovery_pending_ || legacy_round_) {
            // A restart finds in the round's whole list what filled while it was down, and an
            // older version's round its orders by price and amount.
            auto list = adapter->fetch_orders(pair, g->start_at);
            if (!list.is_array()) {
                return std::nullopt;
            }
            reconciled(epoch, live);
            return moved(std::move(list));
        }
        // The lightest list: the pair's open orders, and below a read of each order of the
        // bot's that has left it (filled or cancelled since) or whose fees are not all known.
        open = adapter->open_orders(pair);
        if (!open.is_array()) {
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        log_info(std::string("Fetch orders error: ") + e.what());
        return std::nullopt;
    }
    std::set<std::string> listed;
    for (const auto& order : open) {
        listed.insert(of::id(order));
    }
    // The orders to read: those of the feed that left the list or whose fees are not all known,
    // and those the ledger holds open that the feed has not seen (a placement whose read-back
    // failed, its push lost). A read that fails here fails as the step's other reads of an order
    // do: a ban or throttling is waited out by the worker.
    std::vector<std::string> to_read;
    std::set<std::string> in_feed;
    for (const auto& order : feed->orders(prefix, g->start_at).orders) {
        const std::string order_id = of::id(order);
        in_feed.insert(order_id);
        const bool left = of::status(order) == "open" && !listed.count(order_id);
        if (!order_id.empty() && (left || !of::present(feed->complete_record(order_id)))) {
            to_read.push_back(order_id);
        }
    }
    for (const auto& entry : ledger_.entries()) {
        if (entry->round == g->round && entry->state == "open" && !entry->exchange_id.empty() &&
            !in_feed.count(entry->exchange_id) && !listed.count(entry->exchange_id)) {
            to_read.push_back(entry->exchange_id);
        }
    }
    for (const auto& order_id : to_read) {
        pause();
        if (!of::present(adapter->fetch_order(order_id, pair))) {
            log_info("Fetch orders error: order " + order_id + " could not be read");
            return std::nullopt;
        }
    }
    reconciled(epoch, live);
    return feed->orders(prefix, g->start_at).orders;
}

bool Bot::covers_open_orders(const std::vector<OrderRecord>& listing) const {
    const auto g = grid();
    std::set<std::string> listed;
    for (const auto& order : listing) {
        listed.insert(of::text(order, "clientOrderId"));
    }
    for (const auto& entry : ledger_.entries()) {
        if (entry->round != g->round || entry->final()) {
            continue;
        }
        // Open by the ledger yet unseen by the feed, or sent with its outcome unknown: only the
        // exchange can tell.
        if (entry->state != "open" || !listed.count(entry->client_id)) {
            return false;
        }
    }
    return true;
}

void Bot::reconciled(std::uint64_t epoch, bool live) {
    reconciled_epoch_ = epoch;
    reconcile_live_ = live;
    reconciled_at_ms_ = clock::utc_ms();
}

OrderRecord Bot::read_order(const std::string& order_id, bool paced) {
    if (feed_current()) {
        // The stream keeps the order's record whole (every fill with its fee): a read would
        // bring the same.
        if (auto known = exchange()->order_feed()->complete_record(order_id); of::present(known)) {
            return known;
        }
    }
    if (paced) {
        pause();
    }
    return exchange()->fetch_order(order_id, pair);
}

void Bot::wait_for_step() {
    auto s = settings();
    clock::sleep_for(s ? s->interval.load() : 2.0, *wake_);
}

bool Bot::_has_order_in_rows(const std::string& order_id) const {
    auto g = grid();
    std::lock_guard lock(g->mutex);
    return std::any_of(g->rows.begin(), g->rows.end(), [&](const auto& row) {
        return of::present(row->order) && of::id(row->order) == order_id;
    });
}

std::shared_ptr<RowModel> Bot::_row_from_order(const OrderRecord& order) {
    auto row = std::make_shared<RowModel>();
    row->bot_id = id;
    row->price = of::number(order, "price");
    row->amount = of::number(order, "amount");
    const double cost = of::number(order, "cost");
    row->cost = cost == 0.0 ? row->price * row->amount : cost;
    row->order = order;
    return row;
}

int Bot::_check_another_orders(const std::vector<OrderRecord>& list) {
    // Only the bot's own orders reach here: an entry of this round that no row holds is one
    // whose row is gone (the balance limit shrank) or whose answer came late. What it bought
    // is the round's; while it is open it is cancelled, since no row asks for it.
    auto g = grid();
    int added = 0;
    for (const auto& order : list) {
        const auto entry = ledger_.find(order);
        if (!entry || entry->role != "entry" || entry->round != g->round ||
            of::text(order, "side") != _entry_side || _has_order_in_rows(of::id(order))) {
            continue;
        }
        bool row_waits = false;
        {
            std::lock_guard lock(g->mutex);
            row_waits = std::any_of(g->rows.begin(), g->rows.end(), [&](const auto& row) {
                return row->step == entry->row && !of::present(row->order);
            });
        }
        if (row_waits) {
            continue;  // its row takes it back in the next pass
        }
        OrderRecord last = order;
        if (of::status(order) == "open") {
            log_info("Cancel entry order of no row: " + record(order), false);
            auto result = cancel_resolved(order);
            if (result.outcome == CancelOutcome::kOpen) {
                continue;
            }
            last = of::present(result.last) ? result.last : order;
            Ledger::observe(*entry, last);
        }
        if (!of::has_fill(last)) {
            continue;
        }
        log_info("Found another " + _entry_side + " order: " + of::text(last, "side") + " price: " +
                 num(of::number(last, "price")) + " amount: " + num(of::number(last, "amount")));
        log_info("Another order: " + record(last) + "\n", false);
        auto row = _row_from_order(last);
        row->step = entry->row;
        std::lock_guard lock(g->mutex);
        g->rows.push_back(row);
        ++added;
    }
    if (added > 0) {
        std::lock_guard lock(g->mutex);
        if (is_long()) {
            std::stable_sort(g->rows.begin(), g->rows.end(),
                             [](const auto& a, const auto& b) { return a->price > b->price; });
        } else {
            std::stable_sort(g->rows.begin(), g->rows.end(),
                             [](const auto& a, const auto& b) { return a->price < b->price; });
        }
    }
    LedgerModel::commit();
    return added;
}

void Bot::adopt_legacy_orders(const std::vector<OrderRecord>& listed) {
    // The version before the ledger found a round's orders by price and amount, and its
    // take-profit by the stored id; the orders found so are the bot's, and are entered as such.
    // Nothing else of the pair is taken: an order that matches no row may be the user's.
    auto g = grid();
    const std::int64_t current = g->round;
    for (const auto& row : g->rows_now()) {
        for (const auto& order : listed) {
            const auto st = of::status(order);
            if (of::text(order, "side") == _entry_side &&
                of::number(order, "price") == row->price &&
                of::number(order, "amount") == row->amount &&
                (st == "open" || st == "closed" || of::traded(order)) && !ledger_.mine(order)) {
                ledger_.adopt(current, Ledger::Role::kEntry, row->step, order);
                break;
            }
        }
    }
    if (!g->take_profit_order_id.empty()) {
        for (const auto& order : listed) {
            if (of::id(order) == g->take_profit_order_id) {
                ledger_.adopt(current, Ledger::Role::kTakeProfit, 0, order);
            }
        }
    }
    log_info("Orders of the running round entered in the ledger", false);
}

void Bot::_execute_entry() {
    auto g = grid();
    auto s = settings();
    auto rows = g->rows_now();
    int n = 0;
    for (const auto& row : rows) {
        if (n == s->open_orders) {
            break;
        }
        const auto st = of::status(row->order);
        if (st == "open") {
            ++n;
            continue;
        }
        if (of::present(row->order) && (st != "canceled" || of::traded(row->order))) {
            continue;  // filled rows are passed over, also those cancelled after a partial fill
        }
        if (listed_from_feed_ && wake_->signalled()) {
            // The stream has told of a change meanwhile (a fill): the take-profit follows it in
            // the next step, which begins at once; this row's entry can wait for it.
            break;
        }
        auto adapter = exchange();
        adapter->balance_refresh();
        pause();
        const bool enough = is_long() ? adapter->get_balance(stake_currency) > row->cost
                                      : adapter->get_balance(base_currency) > row->amount;
        if (!enough) {
            continue;
        }
        auto order = execute_entry_order(row->amount, row->price, row->step);
        pause();
        if (of::present(order)) {
            std::lock_guard lock(g->mutex);
            row->order = order;
            row->new_order = true;
            g->updated = true;
            // It may have bought a part before it was read back (an answer that came late, or
            // was lost and looked up, while it traded): the listings after this step show that
            // part unchanged, so it is a change of the position now.
            if (of::has_fill(order)) {
                position_changed_ = true;
            }
            break;
        }
    }
}

void Bot::round_run(bool recovery) {
    recovery_pending_ = recovery;
    current_price = exchange()->get_price(pair);
    for (;;) {
        round_step = round_step + 1;
        int closed = 0, deleted = 0, canceled = 0, recovered = 0, another = 0;
        auto g = grid();
        auto s = settings();
        auto adapter = exchange();
        if (checkpoint()) {
            return;
        }
        if (selling_ && state == State::EXTRA_STOP) {
            // The sell-all exit is under way: nothing but it until the position is sold.
            if (try_sell_all()) {
                return;
            }
            pause();
            continue;
        }
        ledger_.publish();  // what the last step changed, for the screens
        refresh_market_rules();
        settle_leftovers();
        auto fetched = orders();
        if (!fetched) {
            clock::sleep_for(10);
            continue;
        }
        if (!listed_from_feed_) {
            pause();  // between the listing's calls and the next ones
        }
        if (checkpoint()) {
            return;
        }
        if (recovery && legacy_round_) {
            adopt_legacy_orders(*fetched);
        }
        // The bot's own orders alone: the user's and other bots' on the pair are not its to
        // count, adopt or cancel.
        const auto list = ledger_.own(std::move(*fetched));
        for (const auto& entry : ledger_.entries()) {
            if (entry->round == g->round && entry->fees != entry->fees_valued) {
                value_fees(*entry);
            }
        }
        track_round(g->round);  // stored with what the listing changed in the ledger
        LedgerModel::commit();
        entry_partly_filled_ = false;
        if (!list.empty()) {
            if (recovery) {
                recover_sold_parts(list);
            }
            if (recovery && !g->take_profit_order_id.empty()) {
                // A take-profit that filled while the program was down is booked below, once
                // the rows have found their orders again; it stays the round's record until then.
                auto tp = adapter->fetch_order(g->take_profit_order_id, pair);
                pause();
                if (of::present(tp)) {
                    std::lock_guard lock(g->mutex);
                    g->take_profit_order = tp;
                }
            }
            auto rows = g->rows_now();
            for (const auto& row : rows) {
                // What the loop reads of the row's order, without copying the whole record (its
                // raw answer included) for every row on every step; the few paths that log the
                // order copy it where they need it.
                const auto mine = [&] {
                    std::lock_guard lock(g->mutex);
                    const OrderRecord& o = row->order;
                    struct {
                        bool present;
                        std::string id;
                        std::string status;
                        bool traded;
                        double filled;
                    } seen{of::present(o), of::id(o), of::status(o), of::traded(o), of::filled(o)};
                    return seen;
                }();
                if (mine.present && mine.status == "closed") {
                    if (row->new_order) {
                        ++closed;
                        std::lock_guard lock(g->mutex);
                        row->new_order = false;
                    }
                    continue;
                }
                if (mine.traded) {
                    continue;  // a part filled before it was cancelled: that part stays held
                }
                if (mine.present) {
                    const OrderRecord* match = nullptr;
                    for (const auto& order : list) {
                        if (of::id(order) == mine.id) {
                            match = &order;
                            break;
                        }
                    }
                    const bool found =
                        match && (of::status(*match) == "closed" || of::status(*match) == "open");
                    if (found) {
                        if (of::status(*match) == "closed") {
                            auto now = read_order(of::id(*match), false);
                            if (of::present(now) && of::status(now) == "closed") {
                                {
                                    std::lock_guard lock(g->mutex);
                                    row->order = now;
                                }
                                log_info("Order " + _entry_side + " filled: " + record(now), false);
                                ++closed;
                            }
                        } else if (of::filled(*match) > mine.filled) {
                            // Filled in part: the part bought is held, and the take-profit
                            // follows it.
                            entry_partly_filled_ = true;
                            {
                                std::lock_guard lock(g->mutex);
                                row->order = *match;
                            }
                            ++closed;
                        }
                        continue;
                    }
                    if (row->step == 0) {
                        if (match && of::traded(*match)) {
                            // Cancelled outside after a partial fill: the part bought stays.
                            std::lock_guard lock(g->mutex);
                            row->order = *match;
                            ++closed;
                            continue;
                        }
                        log_info("Delete another order " + record(g->order_of(*row)));
                        std::lock_guard lock(g->mutex);
                        g->rows.erase(std::remove(g->rows.begin(), g->rows.end(), row),
                                      g->rows.end());
                        ++deleted;
                        continue;
                    }
                    const OrderRecord before = g->order_of(*row);
                    auto now = read_order(mine.id, false);
                    if (!of::present(now) && match && of::finished(*match)) {
                        // The read failed, but the list has just shown how the order ended:
                        // a part it bought before its cancel must not be lost with the read.
                        now = *match;
                    }
                    if (!of::present(now) && mine.filled > 0.0) {
                        // Neither listed nor readable, yet it has bought a part: the row keeps
                        // its record and looks again next step, since dropping it would drop
                        // that part from the round.
                        pause();
                        continue;
                    }
                    if (of::present(now) && of::traded(now)) {
                        // Cancelled, expired or filled after a partial fill: what it bought
                        // counts in the round, and the row is not placed again.
                        {
                            std::lock_guard lock(g->mutex);
                            row->order = now;
                        }
                        log_info("Canceled order " + record(before), false);
                        ++closed;
                    } else if (!of::present(now) || of::finished(now)) {
                        {
                            std::lock_guard lock(g->mutex);
                            row->order = nullptr;
                        }
                        log_info("Canceled order " + record(before), false);
                        ++canceled;
                    }
                    pause();
                    continue;
                }
                const std::int64_t current = g->round;
                for (const auto& order : list) {
                    const auto st = of::status(order);
                    const auto entry = ledger_.find(order);
                    if (entry && entry->role == "entry" && entry->round == current &&
                        entry->row == row->step && of::text(order, "side") == _entry_side &&
                        (st == "open" || st == "closed" || of::traded(order)) &&
                        !_has_order_in_rows(of::id(order))) {
                        log_info(
                            "Recovered order " + _entry_side + " order: " + record(order) + "\n",
                            false);
                        std::lock_guard lock(g->mutex);
                        row->order = order;
                        ++recovered;
                        break;
                    }
                }
            }
            if (static_cast<int>(list.size()) != _last_orders_count) {
                _last_orders_count = static_cast<int>(list.size());
                another = _check_another_orders(list);
            }
        }
        if (checkpoint()) {
            return;
        }
        if (_check_reload()) {
            return;
        }
        if (recovery) {
            recovery = false;
            recovery_pending_ = false;
            if (recovered == 0) {
                log_info("Nothing recovery. Starting new round...");
                cancel_pair_orders(list);
                return;
            }
        }
        if (checkpoint()) {
            return;
        }
        if (_check_take_profit_order(list)) {
            pause();
            return;
        }
        if (checkpoint()) {
            return;
        }
        if (another > 0 || closed > 0 || deleted > 0 || canceled > 0 || recovered > 0 ||
            position_changed_) {
            position_changed_ = false;
            log_info("Entry orders changed.");
            log_info("VALUES: another_orders: " + std::to_string(another) +
                         ", recovered_orders: " + std::to_string(recovered) + ", deleted_orders: " +
                         std::to_string(deleted) + ", closed_orders: " + std::to_string(closed) +
                         ", canceled_orders: " + std::to_string(canceled) + ". ",
                     false);
            log_info("Need recalculate take profit order...");
            if (g->profit != s->profit) {
                std::lock_guard lock(g->mutex);
                g->profit = s->profit;
            }
            _recalculate_profit(*g);
            _recalculate_profit_order();
            g->updated = true;
        } else if (g->profit != s->profit) {
            log_info("Profit settings updated. Old " + num(g->profit) + "| New(" + num(s->profit) +
                     ". Need recalculate take profit order...");
            {
                std::lock_guard lock(g->mutex);
                g->profit = s->profit;
            }
            _recalculate_profit(*g);
            _recalculate_profit_order();
            g->updated = true;
            GridModel::commit();
        }
        if (checkpoint()) {
            return;
        }
        bool need_new = false;
        if (keep_take_profit_in_line(need_new)) {
            pause();
            return;  // it had filled: the round is booked
        }
        if (checkpoint()) {
            return;
        }
        if (need_new) {
            place_take_profit();
        }
        if (checkpoint()) {
            return;
        }
        _check_balances_and_limits();
        if (checkpoint()) {
            return;
        }
        _execute_entry();
        if (checkpoint()) {
            return;
        }
        const State st = state;
        // A stop after the round waits while the round holds a position that has no
        // take-profit yet (one being moved, or one that could not be placed).
        if (st == State::STOPPING && g->take_profit_order_id.empty() && !holds_tradable()) {
            try {
                _cancel_open_orders();
                // An entry that filled in part before its cancel leaves a position: its
                // take-profit comes first. Dust below the market's minimum holds nothing up.
                if (!any_open_entry() && !holds_tradable()) {
                    carry_dust();
                    return;
                }
                position_changed_ = true;
            } catch (const DatabaseError&) {
                throw;
            } catch (const std::exception& e) {
                log_info(std::string("STOPPING ERROR: ") + e.what());
            }
        }
        if (state == State::EXTRA_STOP && try_sell_all()) {
            return;
        }
        if (listed_from_feed_) {
            // Nothing to call until the stream tells of a change, or the step's pause is out.
            wait_for_step();
        }
    }
}

bool Bot::try_sell_all() {
    try {
        return _sell_all_and_exit();
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        log_info(std::string("EXTRA_STOP ERROR: ") + e.what());
    }
    return false;
}

// --- take-profit -----------------------------------------------------------------------------

namespace {

// The fee of an order when it is charged in the given currency, else 0.
double fee_in(const OrderRecord& order, const std::string& currency) {
    return of::has_fee(order) && of::fee_currency(order) == currency ? of::fee_cost(order) : 0.0;
}

}  // namespace

bool Bot::any_open_entry() const {
    auto g = grid();
    if (!g) {
        return false;
    }
    std::lock_guard lock(g->mutex);
    return std::any_of(g->rows.begin(), g->rows.end(),
                       [](const auto& row) { return of::status(row->order) == "open"; });
}

bool Bot::holds_tradable() {
    if (!holds_position()) {
        return false;
    }
    auto g = grid();
    std::vector<OrderRecord> parts;
    {
        std::lock_guard lock(g->mutex);
        parts = g->sold_parts;
    }
    _recalculate_profit(*g);
    const auto [rest, price] = exit_figures(parts);
    return tradable(rest, price);
}

void Bot::carry_dust() {
    auto g = grid();
    if (!g || !holds_position()) {
        return;
    }
    // What the rows bought and no exit can sell: carried into the remainder and sold with a
    // later round's take-profit, its cost booked now, as a booked round carries what its
    // take-profit left.
    log_info("Position below the market's minimum carried on", false);
    for (const auto& row : g->rows_now()) {
        const OrderRecord order = g->order_of(*row);
        if (!of::has_fill(order)) {
            continue;
        }
        const OrderRecord none = {{"id", of::id(order)}, {"filled", 0.0}, {"cost", 0.0}};
        carry_filled_part(order, none, g->round);
        std::lock_guard lock(g->mutex);
        row->order = nullptr;
    }
    GridModel::commit();
}

bool Bot::holds_position() const {
    auto g = grid();
    if (!g) {
        return false;
    }
    std::lock_guard lock(g->mutex);
    return std::any_of(g->rows.begin(), g->rows.end(),
                       [](const auto& row) { return of::has_fill(row->order); });
}

std::pair<double, double> Bot::exit_figures(const std::vector<OrderRecord>& parts,
                                            double* held_cost) {
    auto g = grid();
    double amount = 0.0;
    double price = 0.0;
    double t = 0.0;
    auto rows = g->rows_now();
    for (const auto& row : rows) {
        if (!of::has_fill(row->order)) {
            continue;
        }
        if (is_long()) {
            amount =
                amount_round(amount + of::filled(row->order) - fee_in(row->order, base_currency));
            price = row->profit_price;
        } else {
            price = row->profit_price;
            t = t + of::number(row->order, "cost") - fee_in(row->order, stake_currency);
            amount = amount_round(t / row->profit_price);
        }
    }
    if (!parts.empty() && price > 0.0) {
        // What earlier exit orders of the round already sold is no longer held.
        if (is_long()) {
            double sold = 0.0;
            for (const auto& part : parts) {
                sold += of::filled(part);
            }
            amount = std::max(0.0, amount_round(amount - sold));
        } else {
            for (const auto& part : parts) {
                t -= of::number(part, "cost") + fee_in(part, stake_currency);
            }
            amount = std::max(0.0, amount_round(std::max(0.0, t) / price));
        }
        if (amount == 0.0) {
            price = 0.0;
        }
    }
    if (held_cost) {
        *held_cost = std::max(0.0, t);
    }
    return {amount, price};
}

namespace {

// The market's limits as the adapter read them when its markets loaded, or none at all (every
// bound unset), without copying the market's record on every step.
const MarketRules& rules_or_none(const std::shared_ptr<const MarketRules>& rules) {
    static const MarketRules kNone;
    return rules ? *rules : kNone;
}

}  // namespace

bool Bot::tradable(double amount, double price) const {
    const auto rules = market_rules();
    const MarketRules& m = rules_or_none(rules);
    return amount > 0.0 && price > 0.0 && !(m.amount.min.set && amount < m.amount.min.value) &&
           !(m.price.min.set && price < m.price.min.value) &&
           !(m.cost.min.set && amount * price < m.cost.min.value);
}

void Bot::_recalculate_profit_order() {
    auto g = grid();
    const auto rules = market_rules();
    const MarketRules& m = rules_or_none(rules);
    std::vector<OrderRecord> parts;
    {
        std::lock_guard lock(g->mutex);
        parts = g->sold_parts;
    }
    // Plain variables, not a structured binding: the lambdas below change them, and not every
    // compiler lets a lambda capture a binding.
    double amount = 0.0;
    double price = 0.0;
    double held_cost = 0.0;  // short: what the round's sales brought, less what its exits spent
    std::tie(amount, price) = exit_figures(parts, &held_cost);
    auto store = [&] {
        std::lock_guard lock(g->mutex);
        g->take_profit_amount = amount;
        g->take_profit_price = price;
    };
    if (amount == 0.0 && price == 0.0) {
        store();
        return;
    }
    auto clear = [&] {
        amount = 0.0;
        price = 0.0;
        store();
    };
    if (m.amount.min.set && amount < m.amount.min.value) {
        return clear();
    }
    if (m.amount.max.value > 0 && amount > m.amount.max.value) {
        amount = m.amount.max.value;
    }
    if (m.price.min.set && price < m.price.min.value) {
        return clear();
    }
    if (m.price.max.value > 0 && price > m.price.max.value) {
        price = m.price.max.value;
    }
    if (m.cost.min.set && amount * price < m.cost.min.value) {
        return clear();
    }
    if (m.cost.max.value > 0 && amount * price > m.cost.max.value) {
        amount = amount_round(m.cost.max.value / price);
    }
    if (price > 0.0) {
        if (is_long()) {
            if (g->current_total_amount > amount && g->remainder > 0.0) {
                log_info("Recalculate profit order. Remainder: " + num(g->current_total_amount) +
                             " - " + num(amount) + " = " + num(g->current_total_amount - amount) +
                             " " + base_currency,
                         false);
                const double fresh = amount_round(amount + g->remainder);
                use_remainder(amount, fresh, fresh, base_currency);
            }
        } else {
            // What the round still holds after the parts its exits bought back, not what all its
            // sales brought: a part bought back is spent.
            const double order_cost = amount * price;
            const double left = held_cost - order_cost;
            log_info("Recalculate profit order. Remainder: " + num(held_cost) + " - " +
                         num(order_cost) + " = " + num(left) + " " + stake_currency,
                     false);
            if (left > 0.0 && g->remainder > 0.0) {
                const double new_cost = held_cost + g->remainder;
                use_remainder(amount, amount_round(new_cost / price), new_cost, stake_currency);
            }
        }
        log_info("Recalculate profit order. Price: " + num(price) + " Amount: " + num(amount));
    }
    store();
}

void Bot::use_remainder(double& amount, double fresh, double needed, const std::string& currency) {
    if (fresh <= amount) {
        return;
    }
    if (exchange()->get_balance(currency) >= needed) {
        log_info("Recalculate profit order. New amount:" + num(fresh) + " old: " + num(amount),
                 false);
        amount = fresh;
        return;
    }
    log_info("Recalculate profit order. Remaining funds used. Reset remainder.", false);
    auto g = grid();
    {
        std::lock_guard lock(g->mutex);
        g->remainder = 0.0;
    }
    GridModel::commit();
}

void Bot::drop_take_profit(const OrderRecord& last) {
    auto g = grid();
    {
        std::lock_guard lock(g->mutex);
        if (of::traded(last)) {
            g->sold_parts.push_back(last);
        }
        g->take_profit_order_id = "";
        g->take_profit_order = nullptr;
    }
    log_info("Take profit order is no longer open: " + record(last), false);
    GridModel::commit();
    position_changed_ = true;
}

bool Bot::take_profit_filled(const OrderRecord& filled) {
    auto g = grid();
    // The round's figures as the rows stand now: rows may have filled since the take-profit
    // was placed, in which case it sold less than the round holds.
    _recalculate_profit(*g);
    std::vector<OrderRecord> parts;
    {
        std::lock_guard lock(g->mutex);
        parts = g->sold_parts;
    }
    parts.push_back(filled);
    const auto [rest, price] = exit_figures(parts);
    if (!tradable(rest, price)) {
        book_profit(filled);
        return true;
    }
    log_info("Take profit order filled, the round still holds " + num(rest) + " " + base_currency +
             ": " + record(filled));
    drop_take_profit(filled);
    return false;
}

bool Bot::keep_take_profit_in_line(bool& need_new) {
    auto g = grid();
    OrderRecord tp;
    {
        std::lock_guard lock(g->mutex);
        tp = g->take_profit_order;
    }
    if (of::present(tp)) {
        if (of::number(tp, "amount") != g->take_profit_amount ||
            of::number(tp, "price") != g->take_profit_price) {
            if (!g->take_profit_order_id.empty()) {
                auto now = read_order(g->take_profit_order_id, true);
                if (!of::present(now)) {
                    return false;  // read again next step
                }
                CancelResult result;
                if (of::status(now) == "open") {
                    result = cancel_resolved(now);
                } else {
                    result.outcome = of::status(now) == "closed" ? CancelOutcome::kFilled
                                                                 : CancelOutcome::kCanceled;
                    result.last = now;
                }
                if (result.outcome == CancelOutcome::kOpen) {
                    return false;  // the cancel is tried again next step
                }
                if (result.outcome == CancelOutcome::kFilled) {
                    // It filled before the cancel reached it: a sale at its price.
                    if (take_profit_filled(of::present(result.last) ? result.last : now)) {
                        return true;
                    }
                } else {
                    drop_take_profit(of::present(result.last) ? result.last : now);
                }
                // What it sold changes what is held: the new take-profit follows in this step.
                _recalculate_profit(*g);
                _recalculate_profit_order();
                position_changed_ = false;
                pause();
                need_new = g->take_profit_amount > 0.0 && g->take_profit_price > 0.0;
            } else {
                std::lock_guard lock(g->mutex);
                g->take_profit_order = nullptr;
                need_new = g->take_profit_amount > 0.0 && g->take_profit_price > 0.0;
            }
        }
        return false;
    }
    if (g->take_profit_amount > 0.0 && g->take_profit_price > 0.0) {
        need_new = true;
    }
    return false;
}

void Bot::place_take_profit() {
    auto g = grid();
    if (g->rows.empty()) {
        return;  // the round was booked in this step
    }
    log_info("Need set take profit order");
    double amount = g->take_profit_amount;
    const double price = g->take_profit_price;
    // Never sell more than the account holds of what the round bought (long), nor spend more
    // than it holds of what the round's sales brought (short).
    auto adapter = exchange();
    adapter->balance_refresh();
    const std::string spends = is_long() ? base_currency : stake_currency;
    // Only a balance the exchange gave counts: without one (the credentials just rejected) the
    // order goes out as computed and the exchange says whether it is covered.
    const bool known = adapter->balances() != nullptr;
    double free = adapter->get_balance(spends);
    double affordable = is_long() ? amount_round(free) : amount_round(free / price);
    if (known && std::isfinite(affordable) && affordable < amount && adapter->balances_streamed()) {
        // A cap from a pushed balance could rest on a push that was lost: the exchange's own
        // answer decides before the exit is made smaller than the round holds.
        adapter->balance_read();
        free = adapter->get_balance(spends);
        affordable = is_long() ? amount_round(free) : amount_round(free / price);
    }
    if (known && std::isfinite(affordable) && affordable < amount) {
        log_info("Take profit amount capped at the free balance: " + num(affordable) + " (" +
                 num(free) + " " + spends + " free, " + num(amount) + " computed)");
        if (!tradable(affordable, price)) {
            position_changed_ = true;  // figured again and tried again next step
            return;
        }
        amount = affordable;
        std::lock_guard lock(g->mutex);
        g->take_profit_amount = amount;
    }
    // Never more than the round holds by its own orders: what its entries brought, less what
    // its exits took, and the remainder carried in from earlier rounds.
    const double held = ledger_position(g->round) + std::max(0.0, g->remainder);
    const double most = is_long() ? amount_round(held) : amount_round(held / price);
    if (!legacy_round_ && most < amount) {
        log_info("Take profit amount capped at what the round holds: " + num(most) + " (" +
                 num(amount) + " computed)");
        if (!tradable(most, price)) {
            position_changed_ = true;
            return;
        }
        amount = most;
        std::lock_guard lock(g->mutex);
        g->take_profit_amount = amount;
    }
    auto order = execute_exit_order(amount, price);
    pause();
    if (of::present(order)) {
        {
            std::lock_guard lock(g->mutex);
            g->take_profit_order = order;
            g->take_profit_order_id = of::id(order);
        }
        GridModel::commit();
    }
}

bool Bot::_check_take_profit_order(const std::vector<OrderRecord>& list) {
    auto g = grid();
    bool booked = false;
    const std::string tp_id = g->take_profit_order_id;
    if (!tp_id.empty()) {
        bool found = false;
        OrderRecord mine;
        for (const auto& order : list) {
            if (of::text(order, "side") != _exit_side) {
                continue;
            }
            if (of::id(order) == tp_id) {
                found = true;
                mine = order;
            } else if (of::status(order) == "open") {
                _cancel_order(order);
            }
        }
        if (!found) {
            auto now = exchange()->fetch_order(tp_id, pair);
            pause();
            std::lock_guard lock(g->mutex);
            g->take_profit_order = of::present(now) ? now : OrderRecord();
            mine = now;
        }
        if (of::status(mine) == "closed") {
            booked = take_profit_filled(mine);
        } else if (of::finished(mine)) {
            // Cancelled outside the bot, expired or rejected: it protects nothing any more.
            drop_take_profit(mine);
        } else if (found && !of::present(g->take_profit_order)) {
            std::lock_guard lock(g->mutex);
            g->updated = true;
            g->take_profit_order = mine;
        }
    } else {
        // A take-profit of this round that stands although the bot holds no id of it (its
        // answer was lost, or a restart came between its placement and the stored id) is the
        // round's take-profit; the figures then move it where it belongs. Any other open exit
        // order of the bot is a stray and is cancelled.
        OrderRecord adopted;
        for (const auto& order : list) {
            const auto entry = ledger_.find(order);
            if (of::text(order, "side") == _exit_side && of::status(order) == "open" && entry &&
                entry->role == "take_profit" && entry->round == g->round &&
                (!of::present(adopted) || entry->attempt > ledger_.find(adopted)->attempt)) {
                adopted = order;
            }
        }
        for (const auto& order : list) {
            if (of::text(order, "side") == _exit_side && of::status(order) == "open" &&
                of::id(order) != of::id(adopted)) {
                _cancel_order(order);
            }
        }
        if (of::present(adopted)) {
            log_info("Take profit order found again: " + record(adopted), false);
            {
                std::lock_guard lock(g->mutex);
                g->take_profit_order = adopted;
                g->take_profit_order_id = of::id(adopted);
                g->updated = true;
            }
            GridModel::commit();
            return false;
        }
        bool sold = false;
        {
            std::lock_guard lock(g->mutex);
            sold = !g->sold_parts.empty();
        }
        if (sold && holds_position()) {
            // Earlier exit orders sold what the round held (a restart after the last of them
            // filled): the round is done once less than one tradable amount is left.
            _recalculate_profit(*g);
            std::vector<OrderRecord> parts;
            {
                std::lock_guard lock(g->mutex);
                parts = g->sold_parts;
            }
            const auto [rest, price] = exit_figures(parts);
            if (!tradable(rest, price)) {
                book_profit(OrderRecord(), state == State::EXTRA_STOP);
                booked = true;
            }
        }
    }
    return booked;
}

void Bot::book_profit(const OrderRecord& o, bool exit_all) {
    auto g = grid();
    // Taken before anything changes: looking the row up may write what is pending, and the
    // booking must be stored in one transaction.
    auto history = round_row(g->round);
    if (of::present(o) && !exit_all) {
        log_info("Take profit order filled!!! Calculate profit.");
        log_info("Order: " + record(o) + "\n", false);
    }
    std::vector<OrderRecord> sales;
    std::vector<OrderRecord> to_cancel;
    double filled_amounts = 0.0;
    double filled_costs = 0.0;
    {
        std::lock_guard lock(g->mutex);
        sales = g->sold_parts;
        for (const auto& row : g->rows) {
            if (of::has_fill(row->order)) {
                filled_amounts += of::filled(row->order);
                filled_costs += of::number(row->order, "cost");
            }
            if (of::status(row->order) == "open") {
                to_cancel.push_back(row->order);
            }
        }
    }
    if (of::present(o)) {
        sales.push_back(o);
    }
    crash_points::reach(exit_all ? "sell-all sold" : "take-profit filled");
    double proceeds = 0.0;     // stake for long
    double sold = 0.0;         // base for long
    double bought_back = 0.0;  // base for short, net of its fee
    double spent = 0.0;        // stake for short
    for (const auto& sale : sales) {
        proceeds += of::number(sale, "cost") - fee_in(sale, stake_currency);
        sold += of::filled(sale);
        bought_back += of::filled(sale) - fee_in(sale, base_currency);
        spent += of::number(sale, "cost");
    }
    // Fees paid in a third coin (BNB) cost the account as much as fees in the pair's coins:
    // their value in the stake currency, as it was when the bot saw them, is taken off.
    // A short books in the base currency: each fee at the price its own order filled at.
    double third = 0.0;
    const auto add_third = [&](const OrderRecord& order) {
        const double value = third_coin_fees(order);
        if (is_long() || exit_all || value == 0.0) {
            third += value;
            return;
        }
        const double filled = of::filled(order);
        const double at = filled > 0.0 ? of::number(order, "cost") / filled : 0.0;
        third += at > 0.0 ? value / at : 0.0;
    };
    for (const auto& row : g->rows_now()) {
        const OrderRecord order = g->order_of(*row);
        if (of::has_fill(order)) {
            add_third(order);
        }
    }
    for (const auto& sale : sales) {
        add_third(sale);
    }
    if (third > 0.0) {
        log_info("Fees in other coins: " + num(third) + " " +
                     (is_long() || exit_all ? stake_currency : base_currency),
                 false);
    }
    double round_profit = 0.0;
    {
        std::lock_guard lock(g->mutex);
        if (exit_all) {
            round_profit = proceeds - filled_costs - third;
        } else if (is_long()) {
            round_profit = proceeds - g->current_total_cost - third;
            g->remainder += g->current_total_amount - sold;
        } else {
            round_profit = bought_back - filled_amounts - third;
            g->remainder += g->current_total_cost - spent;
        }
    }
    if (!exit_all) {
        log_info("Remainder: " + num(g->remainder) + " " +
                 (is_long() ? base_currency : stake_currency));
    }
    last_profit = round_profit;
    profit.add(round_profit);
    {
        // The round is closed: nothing of it is recovered after a restart, since the round
        // that follows starts now.
        std::lock_guard lock(g->mutex);
        g->rows.clear();
        g->sold_parts.clear();
        g->take_profit_price = 0.0;
        g->take_profit_amount = 0.0;
        g->take_profit_order_id = "";
        g->take_profit_order = nullptr;
        g->start_at = clock::utc_ms();
        g->updated = true;
    }
    // The entries still open are marked with what this booking counted of them, in the same
    // transaction: after a restart they are settled before any new grid, and a part they fill
    // later is carried once. The round's number is done with: the next grid takes a new one.
    for (const auto& order : to_cancel) {
        if (auto entry = ledger_.find(order)) {
            entry->booked = 1;
            entry->booked_filled = of::filled(order);
            entry->booked_cost = of::number(order, "cost");
        }
    }
    write_round_row(history, round_profit,
                    exit_all ? RoundModel::kSellAll : RoundModel::kTakeProfit);
    {
        std::lock_guard lock(g->mutex);
        g->round = g->round + 1;
    }
    BotModel::commit_profit(
        id, [this] { return profit.load(); }, exit_all ? "STOPPED" : "");
    release_round_row(history);
    crash_points::reach(exit_all ? "sell-all booked" : "round booked");
    if (exit_all) {
        log_info("Profit: " + num(round_profit) + " " + stake_currency);
    } else {
        log_info("Profit round " + pair + ": " + fixed_decimal(round_profit, 10) + " \n" +
                 std::string(156, '-'));
    }
    if (!to_cancel.empty()) {
        settle_leftovers();  // what cannot be settled now is settled in a later step
    }
    if (!exit_all) {
        crash_points::reach("entries cancelled");
    }
    if (!exit_all && global_setting && global_setting->send_profit() && round_profit > 0.0 &&
        of::present(o)) {
        Gateway(*global_setting)
            .send_profit(round_profit, pair,
                         std::string(to_name(strategy.value_or(Strategies::LONG))),
                         exchange()->id(), of::number(o, "price"), of::number(o, "amount"),
                         of::number(o, "cost"), g->start_price);
    }
}

void Bot::carry_filled_part(const OrderRecord& cancelled, const OrderRecord& counted,
                            std::int64_t round) {
    auto g = grid();
    if (!g) {
        return;
    }
    auto history = round_row(round);  // before anything changes, as in a booking
    // What it filled beyond the part the booked round counted: its cost is booked now, and what
    // it bought is sold with a later round's take-profit, as the remainder of every round is.
    const double amount = of::filled(cancelled) - of::filled(counted);
    const double cost = of::number(cancelled, "cost") - of::number(counted, "cost");
    // Its fees in a third coin for that part: the booking took those of the part it counted.
    const double filled = of::filled(cancelled);
    const double third = filled > 0.0 ? third_coin_fees(cancelled) * amount / filled : 0.0;
    double change = 0.0;
    {
        std::lock_guard lock(g->mutex);
        if (is_long()) {
            change = -cost - third;
            g->remainder +=
                amount - (fee_in(cancelled, base_currency) - fee_in(counted, base_currency));
        } else {
            const double at = filled > 0.0 ? of::number(cancelled, "cost") / filled : 0.0;
            change = -amount - (at > 0.0 ? third / at : 0.0);
            g->remainder +=
                cost - (fee_in(cancelled, stake_currency) - fee_in(counted, stake_currency));
        }
    }
    log_info("Filled part of a cancelled entry order kept: " + record(cancelled) +
                 " Remainder: " + num(g->remainder),
             false);
    profit.add(change);
    last_profit = last_profit + change;
    write_round_row(history, change, RoundModel::kCarried);
    BotModel::commit_profit(id, [this] { return profit.load(); });
    release_round_row(history);
}

void Bot::recover_sold_parts(const std::vector<OrderRecord>& list) {
    auto g = grid();
    std::vector<OrderRecord> of_round;
    for (const auto& order : list) {
        const auto entry = ledger_.find(order);
        if (entry && entry->round == g->round && entry->role != "entry") {
            of_round.push_back(order);
        }
    }
    std::lock_guard lock(g->mutex);
    g->sold_parts.clear();
    for (const auto& order : of_round) {
        if (of::text(order, "side") == _exit_side && of::traded(order) &&
            of::id(order) != g->take_profit_order_id) {
            g->sold_parts.push_back(order);
        }
    }
}

void Bot::cancel_pair_orders(const std::vector<OrderRecord>& listed) {
    // The round found nothing of its own to go on with: its orders that may still trade are
    // settled as a booked round's are, with nothing of them counted yet.
    auto g = grid();
    for (const auto& entry : ledger_.entries()) {
        if (entry->round == g->round && !entry->final()) {
            entry->booked = 1;
            entry->booked_filled = 0.0;
            entry->booked_cost = 0.0;
        }
    }
    LedgerModel::commit();
    settle_leftovers();
    // An open order of the bot's that the ledger holds under an earlier round (listed since
    // the round's start) goes too.
    for (const auto& order : listed) {
        if (of::status(order) == "open" && ledger_.mine(order)) {
            _cancel_order(order);
        }
    }
}

bool Bot::settle_leftovers() {
    auto g = grid();
    if (!g) {
        return true;
    }
    bool all = true;
    auto adapter = exchange();
    for (const auto& entry : ledger_.entries()) {
        const bool earlier = entry->round < g->round;
        if (!(entry->booked || (earlier && !entry->final()))) {
            continue;
        }
        if (checkpoint()) {
            return false;
        }
        OrderRecord now;
        try {
            if (!entry->exchange_id.empty()) {
                now = read_order(entry->exchange_id, false);
            } else if (auto found = adapter->find_order_by_client_id(entry->client_id, pair)) {
                now = std::move(*found);
            } else {
                // Sent, and never placed: nothing of it trades.
                entry->state = "rejected";
                entry->booked = 0;
                LedgerModel::commit();
                continue;
            }
        } catch (const DatabaseError&) {
            throw;
        } catch (const std::exception& e) {
            log_info(std::string("Fetch order error: ") + e.what(), false);
        }
        pause();
        if (!of::present(now)) {
            all = false;
            continue;
        }
        if (of::status(now) == "open") {
            auto result = cancel_resolved(now);
            if (result.outcome == CancelOutcome::kOpen) {
                all = false;
                continue;
            }
            now = of::present(result.last) ? result.last : now;
        }
        if (!of::finished(now)) {
            all = false;
            continue;
        }
        Ledger::observe(*entry, now);
        if (entry->booked && entry->role == "entry" && of::filled(now) > entry->booked_filled) {
            const OrderRecord counted = {{"id", entry->exchange_id},
                                         {"filled", entry->booked_filled},
                                         {"cost", entry->booked_cost}};
            carry_filled_part(now, counted, entry->round);
        } else if (entry->role != "entry" && of::has_fill(now) && !entry->booked) {
            log_info("An exit order of an earlier round traded after its round: " + record(now));
        }
        entry->booked = 0;
        LedgerModel::commit();
    }
    return all;
}

bool Bot::settle_earlier_rounds() {
    for (;;) {
        if (settle_leftovers()) {
            return true;
        }
        log_info("Waiting for the exchange: an order of an earlier round is not settled yet");
        set_error("Waiting for the exchange: an order of an earlier round is not settled yet");
        clock::sleep_for(10);
        if (checkpoint()) {
            return false;
        }
        set_error("");
    }
}

bool Bot::_check_reload() {
    auto g = grid();
    auto s = settings();
    {
        std::lock_guard lock(g->mutex);
        if (of::present(g->take_profit_order) || !g->sold_parts.empty()) {
            return false;
        }
    }
    // A round that holds a tradable position runs until its take-profit fills; one that holds
    // only dust (a tiny partial fill below the market's minimum) reloads like an untouched one
    // and carries the dust on.
    if (holds_tradable()) {
        return false;
    }
    try {
        if (g->reload != s->reload) {
            const double r = s->reload;
            const double start = g->start_price;
            const double reload_price =
                price_round(is_long() ? start + start / 100 * r : start - start / 100 * r);
            std::lock_guard lock(g->mutex);
            g->reload = r;
            g->reload_price = reload_price;
        }
        auto adapter = exchange();
        adapter->tickers_refresh();
        const double price = adapter->get_price(pair);
        pause();
        const bool away = is_long() ? price >= g->reload_price : price <= g->reload_price;
        if (away) {
            log_info("Reload orders...");
            _cancel_open_orders();
            if (any_open_entry()) {
                return false;  // a cancel did not go through: try again next step
            }
            if (holds_tradable()) {
                // An entry order filled in part before its cancel: the round goes on and
                // sells what it bought.
                position_changed_ = true;
                return false;
            }
            carry_dust();
            return true;
        }
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        log_info(std::string("Reload orders fail: ") + e.what());
    }
    return false;
}

bool Bot::_sell_all_and_exit() {
    auto g = grid();
    if (!selling_) {
        log_info(is_long() ? "Sell all and exit" : "Buy all and exit");
        selling_ = true;
    }
    auto rows = g->rows_now();
    for (const auto& row : rows) {
        if (of::status(g->order_of(*row)) == "open") {
            auto result = cancel_resolved(g->order_of(*row));
            if (of::present(result.last)) {
                std::lock_guard lock(g->mutex);
                row->order = result.last;
            }
        }
    }
    if (any_open_entry()) {
        return false;  // a cancel did not go through: what it may still buy is sold with the rest
    }
    OrderRecord tp;
    {
        std::lock_guard lock(g->mutex);
        tp = g->take_profit_order;
    }
    if (of::present(tp) && !g->take_profit_order_id.empty()) {
        auto now = exchange()->fetch_order(g->take_profit_order_id, pair);
        if (!of::present(now)) {
            return false;  // read again in the next step
        }
        auto result = of::status(now) == "open" ? cancel_resolved(now) : CancelResult{};
        const OrderRecord last = of::present(result.last) ? result.last : now;
        if (!of::finished(last)) {
            return false;  // still open: cancelled again in the next step
        }
        std::lock_guard lock(g->mutex);
        if (of::traded(last)) {
            g->sold_parts.push_back(last);
        }
        g->take_profit_order = nullptr;
        g->take_profit_order_id = "";
    }
    // Market exits of earlier steps (one whose answer was lost, one that had not ended, one
    // that sold a part): what they sold counts before anything more is sold.
    settle_unresolved(Ledger::Role::kExit, 0);
    for (const auto& entry : ledger_.entries()) {
        if (entry->role != "exit" || entry->round != g->round || entry->exchange_id.empty() ||
            entry->state == "rejected") {
            continue;
        }
        bool counted = false;
        {
            std::lock_guard lock(g->mutex);
            counted =
                std::any_of(g->sold_parts.begin(), g->sold_parts.end(),
                            [&](const auto& part) { return of::id(part) == entry->exchange_id; });
        }
        if (counted) {
            continue;
        }
        OrderRecord now = exchange()->fetch_order(entry->exchange_id, pair);
        pause();
        if (!of::present(now) || !of::finished(now)) {
            return false;  // read again in the next step
        }
        Ledger::observe(*entry, now);
        LedgerModel::commit();
        if (of::has_fill(now)) {
            std::lock_guard lock(g->mutex);
            g->sold_parts.push_back(now);
        }
    }
    double a = 0.0;
    rows = g->rows_now();
    for (const auto& row : rows) {
        const OrderRecord order = g->order_of(*row);
        if (!of::has_fill(order)) {
            continue;
        }
        a += of::filled(order) - (is_long() ? fee_in(order, base_currency) : 0.0);
    }
    {
        std::lock_guard lock(g->mutex);
        for (const auto& part : g->sold_parts) {
            a -= of::filled(part);
        }
    }
    const auto rules = market_rules();
    const MarketRules& m = rules_or_none(rules);
    const auto finish = [&] {
        if (holds_position()) {
            book_profit(OrderRecord(), true);
        } else {
            GridModel::commit();
        }
        set_grid(nullptr);
        return true;
    };
    if (a <= 0.0 || (m.amount.min.set && a < m.amount.min.value)) {
        if (a > 0.0) {
            // Dust below what the market trades: it stays as a part of the account, and the
            // stop is not held up by it.
            log_info("SELL AND EXIT ERROR: Amount(" + num(a) + ") < MIN AMOUNT(" +
                     num(m.amount.min.value) + ")");
        }
        return finish();
    }
    if (m.amount.max.value > 0 && a > m.amount.max.value) {
        a = m.amount.max.value;
    }
    if (is_long()) {
        // The balance as it is after the cancels: a read that fails is tried again in the next
        // step, never replaced by the figure from before them.
        auto adapter = exchange();
        // The exchange's own answer, not pushed balances: what is sold here is all there is.
        if (!adapter->balance_read() || !adapter->balances()) {
            log_info("Balance could not be read: selling in the next step");
            return false;
        }
        const double free = adapter->get_balance(base_currency);
        if (std::isfinite(free) && free < a) {
            log_info("Sell amount capped at the free balance: " + num(free) + " " + base_currency +
                     " (" + num(a) + " computed)");
            a = free;
        }
        if (m.amount.min.set && a < m.amount.min.value) {
            return false;  // the coins are not free yet (a cancel still settling)
        }
    }
    // Stored before the market order goes out: a restart after it finds the exit under way
    // and settles it from the exchange's orders instead of trading the round again.
    BotModel::commit_state(id, "EXTRA_STOP");
    crash_points::reach("sell-all marked");
    auto o = execute_exit_order(a, 0.0, true);
    if (!of::present(o)) {
        log_info("Can not create take profit order");
        return false;  // placed again in the next step; the position is never left bare
    }
    log_info("Created new take profit order: " + of::text(o, "side") +
             " price: " + num(of::number(o, "price")) + " cost: " + num(of::number(o, "cost")) +
             " amount: " + num(of::number(o, "amount")) +
             " fee: " + (of::has_fee(o) ? client::record_text(o["fee"]) : "None"));
    if (!of::finished(o)) {
        return false;  // a market order that has not ended yet: its end is read next step
    }
    if (of::filled(o) + 1e-12 < a &&
        !(m.amount.min.set && a - of::filled(o) < m.amount.min.value)) {
        // It sold a part (the book ran thin): the part counts, the rest is sold next step.
        std::lock_guard lock(g->mutex);
        if (of::has_fill(o)) {
            g->sold_parts.push_back(o);
        }
        return false;
    }
    book_profit(o, true);
    set_grid(nullptr);
    return true;
}

}  // namespace tarvel
