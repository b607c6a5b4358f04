// Round execution of the live bot: the round steps with their reconciliation of rows and
// orders, the take-profit order and the booking of a round's profit, the reload rule and the
// stop modes.
#include <algorithm>
#include <array>
#include <cstdio>

#include "base/clock.h"
#include "base/number_format.h"
#include "core/bot.h"
#include "core/order_fields.h"
#include "exchange/client/records.h"
#include "exchange/exchange.h"
#include "gateway/gateway.h"
#include "repository/bot_model.h"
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

std::string fixed10(double v) {
    std::array<char, 64> buf{};
    std::snprintf(buf.data(), buf.size(), "%.10f", v);
    return buf.data();
}

}  // namespace

bool Bot::checkpoint() const {
    const State s = state;
    return s == State::FORCED_STOP || s == State::STOPPED;
}

std::optional<std::vector<OrderRecord>> Bot::orders() {
    try {
        auto list = exchange()->fetch_orders(pair, grid()->start_at);
        if (!list.is_array()) {
            return std::nullopt;
        }
        return std::vector<OrderRecord>(list.begin(), list.end());
    } catch (const std::exception& e) {
        log_info(std::string("Fetch orders error: ") + e.what());
        return std::nullopt;
    }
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
    auto g = grid();
    int added = 0;
    for (const auto& order : list) {
        const auto st = of::status(order);
        if (of::text(order, "side") != _entry_side || (st != "closed" && st != "open") ||
            _has_order_in_rows(of::id(order))) {
            continue;
        }
        log_info("Found another " + _entry_side + " order: " + of::text(order, "side") +
                 " price: " + num(of::number(order, "price")) +
                 " amount: " + num(of::number(order, "amount")));
        log_info("Another order: " + record(order) + "\n", false);
        auto row = _row_from_order(order);
        row->order_from_bot = false;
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
    return added;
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
        if (of::present(row->order) && st != "canceled") {
            continue;  // filled rows are passed over
        }
        auto adapter = exchange();
        adapter->balance_refresh();
        pause();
        const bool enough = is_long() ? adapter->get_balance(stake_currency) > row->cost
                                      : adapter->get_balance(base_currency) > row->amount;
        if (!enough) {
            continue;
        }
        auto order = execute_entry_order(row->amount, row->price);
        pause();
        if (of::present(order)) {
            std::lock_guard lock(g->mutex);
            row->order = order;
            row->new_order = true;
            g->updated = true;
            break;
        }
    }
}

void Bot::round_run(bool recovery) {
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
        auto fetched = orders();
        if (!fetched) {
            clock::sleep_for(10);
            continue;
        }
        pause();
        if (checkpoint()) {
            return;
        }
        const auto& list = *fetched;
        if (!list.empty()) {
            if (recovery && !g->take_profit_order_id.empty()) {
                auto tp = adapter->fetch_order(g->take_profit_order_id, pair);
                pause();
                if (of::present(tp)) {
                    if (of::status(tp) == "closed") {
                        for (const auto& order : list) {
                            if (of::status(order) == "open") {
                                _cancel_order(order);
                            }
                        }
                        return;
                    }
                    std::lock_guard lock(g->mutex);
                    g->take_profit_order = tp;
                }
            }
            auto rows = g->rows_now();
            for (const auto& row : rows) {
                const OrderRecord mine = g->order_of(*row);
                if (of::present(mine) && of::status(mine) == "closed") {
                    if (row->new_order) {
                        ++closed;
                        std::lock_guard lock(g->mutex);
                        row->new_order = false;
                    }
                    continue;
                }
                if (of::present(mine)) {
                    const OrderRecord* match = nullptr;
                    for (const auto& order : list) {
                        if (of::id(order) == of::id(mine)) {
                            match = &order;
                            break;
                        }
                    }
                    const bool found =
                        match && (of::status(*match) == "closed" || of::status(*match) == "open");
                    if (found) {
                        if (of::status(*match) == "closed") {
                            auto now = adapter->fetch_order(of::id(*match), pair);
                            if (of::present(now) && of::status(now) == "closed") {
                                {
                                    std::lock_guard lock(g->mutex);
                                    row->order = now;
                                }
                                log_info("Order " + _entry_side + " filled: " + record(now), false);
                                ++closed;
                            }
                        }
                        continue;
                    }
                    if (row->step == 0) {
                        log_info("Delete another order " + record(mine));
                        std::lock_guard lock(g->mutex);
                        g->rows.erase(std::remove(g->rows.begin(), g->rows.end(), row),
                                      g->rows.end());
                        ++deleted;
                        continue;
                    }
                    auto now = adapter->fetch_order(of::id(mine), pair);
                    if (!of::present(now) || of::status(now) == "canceled") {
                        {
                            std::lock_guard lock(g->mutex);
                            row->order = nullptr;
                        }
                        log_info("Canceled order " + record(mine), false);
                        ++canceled;
                    }
                    pause();
                    continue;
                }
                for (const auto& order : list) {
                    const auto st = of::status(order);
                    if (of::text(order, "side") == _entry_side &&
                        of::number(order, "price") == row->price &&
                        of::number(order, "amount") == row->amount &&
                        (st == "open" || st == "closed")) {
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
            if (recovered == 0) {
                log_info("Nothing recovery. Starting new round...");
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
        if (another > 0 || closed > 0 || deleted > 0 || canceled > 0 || recovered > 0) {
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
        keep_take_profit_in_line(need_new);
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
        if (st == State::STOPPING && g->take_profit_order_id.empty()) {
            try {
                _cancel_open_orders();
                return;
            } catch (const std::exception& e) {
                log_info(std::string("STOPPING ERROR: ") + e.what());
            }
        }
        if (state == State::EXTRA_STOP) {
            try {
                _sell_all_and_exit();
                return;
            } catch (const std::exception& e) {
                log_info(std::string("EXTRA_STOP ERROR: ") + e.what());
            }
        }
    }
}

// --- take-profit -----------------------------------------------------------------------------

void Bot::_recalculate_profit_order() {
    auto g = grid();
    const auto m = market();
    double amount = 0.0;
    double price = 0.0;
    double t = 0.0;
    auto rows = g->rows_now();
    for (const auto& row : rows) {
        if (of::status(row->order) != "closed") {
            continue;
        }
        double fee = 0.0;
        if (of::has_fee(row->order) &&
            of::fee_currency(row->order) == (is_long() ? base_currency : stake_currency)) {
            fee = of::fee_cost(row->order);
        }
        if (is_long()) {
            amount = amount_round(amount + of::number(row->order, "amount") - fee);
            price = row->profit_price;
        } else {
            price = row->profit_price;
            t = t + of::number(row->order, "cost") - fee;
            amount = amount_round(t / row->profit_price);
        }
    }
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
    if (of::has_limit(m, "amount", "min") && amount < of::limit(m, "amount", "min")) {
        return clear();
    }
    if (of::limit(m, "amount", "max") > 0 && amount > of::limit(m, "amount", "max")) {
        amount = of::limit(m, "amount", "max");
    }
    if (of::has_limit(m, "price", "min") && price < of::limit(m, "price", "min")) {
        return clear();
    }
    if (of::limit(m, "price", "max") > 0 && price > of::limit(m, "price", "max")) {
        price = of::limit(m, "price", "max");
    }
    if (of::has_limit(m, "cost", "min") && amount * price < of::limit(m, "cost", "min")) {
        return clear();
    }
    if (of::limit(m, "cost", "max") > 0 && amount * price > of::limit(m, "cost", "max")) {
        amount = amount_round(of::limit(m, "cost", "max") / price);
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
            const double order_cost = amount * price;
            const double left = g->current_total_cost - order_cost;
            log_info("Recalculate profit order. Remainder: " + num(g->current_total_cost) + " - " +
                         num(order_cost) + " = " + num(left) + " " + stake_currency,
                     false);
            if (left > 0.0 && g->remainder > 0.0) {
                const double new_cost = g->current_total_cost + g->remainder;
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

void Bot::keep_take_profit_in_line(bool& need_new) {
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
                pause();
                auto now = exchange()->fetch_order(g->take_profit_order_id, pair);
                if (of::present(now) && of::status(now) == "open" && _cancel_order(now)) {
                    {
                        std::lock_guard lock(g->mutex);
                        g->take_profit_order_id = "";
                    }
                    GridModel::commit();
                    pause();
                }
            } else {
                need_new = true;
                std::lock_guard lock(g->mutex);
                g->take_profit_order = nullptr;
            }
        }
        return;
    }
    if (g->take_profit_amount > 0.0 && g->take_profit_price > 0.0) {
        need_new = true;
    }
}

void Bot::place_take_profit() {
    auto g = grid();
    log_info("Need set take profit order");
    auto order = execute_exit_order(g->take_profit_amount, g->take_profit_price);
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
        for (const auto& order : list) {
            if (of::text(order, "side") != _exit_side) {
                continue;
            }
            if (of::id(order) == tp_id) {
                found = true;
                if (of::status(order) == "closed") {
                    book_profit(order);
                    booked = true;
                } else if (!of::present(g->take_profit_order)) {
                    std::lock_guard lock(g->mutex);
                    g->updated = true;
                    g->take_profit_order = order;
                }
            } else if (of::status(order) == "open") {
                _cancel_order(order);
            }
        }
        if (!found) {
            auto now = exchange()->fetch_order(tp_id, pair);
            pause();
            std::lock_guard lock(g->mutex);
            g->take_profit_order = of::present(now) ? now : OrderRecord();
        }
    } else {
        for (const auto& order : list) {
            if (of::text(order, "side") == _exit_side && of::status(order) == "open") {
                _cancel_order(order);
            }
        }
    }
    return booked;
}

void Bot::book_profit(const OrderRecord& o) {
    auto g = grid();
    log_info("Take profit order filled!!! Calculate profit.");
    log_info("Order: " + record(o) + "\n", false);
    double filled_amounts = 0.0;
    auto rows = g->rows_now();
    for (const auto& row : rows) {
        const auto st = of::status(row->order);
        if (st == "closed") {
            filled_amounts += row->amount;
        } else if (st == "open") {
            _cancel_order(row->order);
        }
    }
    double fee = 0.0;
    if (of::has_fee(o) && of::fee_currency(o) == (is_long() ? stake_currency : base_currency)) {
        fee = of::fee_cost(o);
    }
    double round_profit = 0.0;
    {
        std::lock_guard lock(g->mutex);
        if (is_long()) {
            round_profit = of::number(o, "cost") - g->current_total_cost - fee;
            g->remainder += g->current_total_amount - g->take_profit_amount;
        } else {
            round_profit = of::number(o, "amount") - filled_amounts - fee;
            g->remainder += g->current_total_cost - of::number(o, "cost");
        }
    }
    log_info("Remainder: " + num(g->remainder) + " " +
             (is_long() ? base_currency : stake_currency));
    last_profit = round_profit;
    profit = profit + round_profit;
    {
        std::lock_guard lock(g->mutex);
        g->rows.clear();
        g->updated = true;
    }
    log_info("Profit round " + pair + ": " + fixed10(round_profit) + " \n" + std::string(156, '-'));
    if (global_setting && global_setting->send_profit() && round_profit > 0.0) {
        Gateway(*global_setting)
            .send_profit(round_profit, pair,
                         std::string(to_name(strategy.value_or(Strategies::LONG))),
                         exchange()->id(), of::number(o, "price"), of::number(o, "amount"),
                         of::number(o, "cost"), g->start_price);
    }
    {
        std::lock_guard lock(g->mutex);
        g->take_profit_price = 0.0;
        g->take_profit_amount = 0.0;
        g->take_profit_order_id = "";
        g->take_profit_order = nullptr;
    }
    BotModel::update_profit(id, profit);
    GridModel::commit();
}

bool Bot::_check_reload() {
    auto g = grid();
    auto s = settings();
    {
        std::lock_guard lock(g->mutex);
        const bool touched = std::any_of(g->rows.begin(), g->rows.end(), [](const auto& row) {
            return of::status(row->order) == "closed";
        });
        if (touched || of::present(g->take_profit_order)) {
            return false;
        }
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
            return true;
        }
    } catch (const std::exception& e) {
        log_info(std::string("Reload orders fail: ") + e.what());
    }
    return false;
}

void Bot::_sell_all_and_exit() {
    auto g = grid();
    log_info(is_long() ? "Sell all and exit" : "Buy all and exit");
    double a = 0.0;
    double used = 0.0;
    auto rows = g->rows_now();
    for (const auto& row : rows) {
        const auto st = of::status(row->order);
        if (st == "closed") {
            double fee = 0.0;
            if (of::has_fee(row->order) && is_long() &&
                of::fee_currency(row->order) == base_currency) {
                fee = of::fee_cost(row->order);
            }
            a += of::number(row->order, "amount") - fee;
            used += of::number(row->order, "cost");
        } else if (st == "open") {
            _cancel_order(row->order);
        }
    }
    if (a > 0.0) {
        OrderRecord tp;
        {
            std::lock_guard lock(g->mutex);
            tp = g->take_profit_order;
        }
        if (of::present(tp)) {
            _cancel_order(tp);
            std::lock_guard lock(g->mutex);
            g->take_profit_order = nullptr;
        }
        const auto m = market();
        if (of::has_limit(m, "amount", "min") && a < of::limit(m, "amount", "min")) {
            log_info("SELL AND EXIT ERROR: Amount(" + num(a) + ") < MIN AMOUNT(" +
                     num(of::limit(m, "amount", "min")) + ")");
            set_grid(nullptr);
            return;
        }
        if (of::limit(m, "amount", "max") > 0 && a > of::limit(m, "amount", "max")) {
            a = of::limit(m, "amount", "max");
        }
        auto o = execute_exit_order(a, 0.0, true);
        if (of::present(o)) {
            log_info("Created new take profit order: " + of::text(o, "side") + " price: " +
                     num(of::number(o, "price")) + " cost: " + num(of::number(o, "cost")) +
                     " amount: " + num(of::number(o, "amount")) +
                     " fee: " + (of::has_fee(o) ? client::record_text(o["fee"]) : "None"));
            const double fee = of::fee_cost(o);
            const double round_profit = of::number(o, "cost") - used - fee;
            last_profit = round_profit;
            profit = profit + round_profit;
            log_info("Profit: " + num(round_profit) + " " + stake_currency);
            BotModel::update_profit(id, profit);
        } else {
            log_info("Can not create take profit order");
        }
    }
    set_grid(nullptr);
}

}  // namespace tarvel
