#include "app/bot_page/bot_orders.h"

#include <QCoreApplication>
#include <QStringList>
#include <limits>

#include "app/confirm/confirm.h"
#include "app/figures.h"
#include "core/bot.h"
#include "repository/grid_model.h"
#include "repository/ledger_model.h"
#include "repository/row_model.h"

namespace tarvel {

namespace {

QString orders_tr(const char* text) {
    return QCoreApplication::translate("BotCommands", text);
}

QString order_qs(const std::string& s) {
    return QString::fromStdString(s);
}

QString pair_name(const Bot& bot) {
    return order_qs(bot.base_currency + " / " + bot.stake_currency);
}

QString amount_text(double amount, const Bot& bot, const Figures& f) {
    return figure_text(amount, f.amount_places(amount)) + QLatin1Char(' ') +
           order_qs(bot.base_currency);
}

QString value_text(double value, const Bot& bot, const Figures& f) {
    return figure_text(value, f.quote) + QLatin1Char(' ') + order_qs(bot.stake_currency);
}

QString price_text(double price, const Figures& f) {
    return figure_text(price, f.price_places(price));
}

// The orders one under the other, or a line saying there are none.
QString order_list(const std::vector<StandingOrder>& orders, const Bot& bot, const Figures& f) {
    QStringList lines;
    for (const auto& order : orders) {
        lines << QStringLiteral("  \u2022 ") + order_line(order, bot, f);
    }
    return lines.join(QLatin1Char('\n'));
}

QString orders_count(std::size_t n) {
    return n == 1 ? orders_tr("1 open order") : orders_tr("%1 open orders").arg(n);
}

}  // namespace

std::vector<StandingOrder> ledger_open_orders(const Bot& bot) {
    std::vector<StandingOrder> out;
    for (const auto& entry : bot.ledger().snapshot()) {
        if (entry.state != "open" || entry.exchange_id.empty()) {
            continue;
        }
        out.push_back(
            {entry.exchange_id, entry.pair, entry.role, entry.side, entry.price, entry.amount});
    }
    return out;
}

std::vector<StandingOrder> stored_open_orders(std::int64_t bot_id) {
    std::vector<StandingOrder> out;
    for (const auto& entry : LedgerModel::live(bot_id, std::numeric_limits<std::int64_t>::max())) {
        if (entry->state != "open" || entry->exchange_id.empty()) {
            continue;
        }
        out.push_back({entry->exchange_id, entry->pair, entry->role, entry->side, entry->price,
                       entry->amount});
    }
    return out;
}

Position grid_position(const GridModel& grid) {
    Position p;
    for (const auto& row : grid.rows) {
        const auto& order = row->order;
        if (order.is_object() && order.value("status", std::string()) == "closed") {
            p.amount += row->amount;
            p.cost += row->cost;
        }
    }
    // The take-profit covers what the round holds after fees: the truer figure while it stands.
    if (grid.take_profit_order.is_object() && grid.take_profit_amount > 0.0) {
        p.amount = grid.take_profit_amount;
    }
    return p;
}

QString order_line(const StandingOrder& order, const Bot& bot, const Figures& f) {
    const QString what = order.role == "take_profit"
                             ? orders_tr("take-profit %1").arg(order_qs(order.side))
                         : order.role == "exit" ? orders_tr("exit %1").arg(order_qs(order.side))
                                                : order_qs(order.side);
    return orders_tr("%1 %2 at %3 (%4)")
        .arg(what, amount_text(order.amount, bot, f), price_text(order.price, f),
             value_text(order.amount * order.price, bot, f));
}

Question forced_stop_question(const Bot& bot, const GridModel* grid,
                              const std::vector<StandingOrder>& orders,
                              std::optional<double> price) {
    const Figures f = Figures::of(bot);
    QStringList parts;
    if (orders.empty()) {
        parts << orders_tr("The bot has no open order on the exchange.");
    } else {
        parts << orders_tr("Its %1 stay on the exchange:").arg(orders_count(orders.size())) +
                     u'\n' + order_list(orders, bot, f);
    }
    const Position held = grid ? grid_position(*grid) : Position{};
    if (held.amount > 0.0) {
        QString line = bot.is_long() ? orders_tr("The %1 bought so far stay in the account")
                                           .arg(amount_text(held.amount, bot, f))
                                     : orders_tr("The %1 sold so far are not bought back")
                                           .arg(amount_text(held.amount, bot, f));
        if (price && *price > 0.0) {
            line += orders_tr(": %1 at the current price %2")
                        .arg(value_text(held.amount * *price, bot, f), price_text(*price, f));
        }
        parts << line + QLatin1Char('.');
    } else {
        parts << orders_tr("No row has filled: the bot holds no position.");
    }
    // A later start goes on with a round that holds a position, orders and all; without one it
    // cancels what stands and lays a new grid.
    parts << (held.amount > 0.0
                  ? orders_tr("No profit is booked. A later Start goes on with this round and its "
                              "orders; once the bot has stopped, this page can also cancel them.")
                  : orders_tr("No profit is booked. A later Start cancels them and lays a new "
                              "grid; once the bot has stopped, this page can also cancel them."));
    return {orders_tr("Forced stop"), orders_tr("Stop %1 at once?").arg(pair_name(bot)),
            parts.join(QStringLiteral("\n\n")), orders_tr("Stop at once")};
}

Question sell_all_question(const Bot& bot, const GridModel* grid,
                           const std::vector<StandingOrder>& orders, std::optional<double> price) {
    const Figures f = Figures::of(bot);
    QStringList parts;
    if (orders.empty()) {
        parts << orders_tr("The bot has no open order to cancel.");
    } else {
        parts << orders_tr("The bot cancels its %1:").arg(orders_count(orders.size())) + u'\n' +
                     order_list(orders, bot, f);
    }
    const Position held = grid ? grid_position(*grid) : Position{};
    if (held.amount > 0.0) {
        QString line = orders_tr("Then it sells the %1 bought so far at the market price")
                           .arg(amount_text(held.amount, bot, f));
        if (price && *price > 0.0) {
            line += orders_tr(": about %1 at the current price %2")
                        .arg(value_text(held.amount * *price, bot, f), price_text(*price, f));
        }
        line +=
            orders_tr(", for %1 they cost. The difference is booked as the round's profit or loss.")
                .arg(value_text(held.cost, bot, f));
        parts << line;
    } else {
        parts << orders_tr("No row has filled: nothing is sold.");
    }
    return {orders_tr("Sell all and stop"),
            orders_tr("Sell everything of %1 and stop?").arg(pair_name(bot)),
            parts.join(QStringLiteral("\n\n")), orders_tr("Sell all and stop")};
}

Question delete_question(const Bot& bot, const std::vector<StandingOrder>& orders) {
    const Figures f = Figures::of(bot);
    const QString unit = order_qs(bot.is_long() ? bot.stake_currency : bot.base_currency);
    QStringList parts;
    parts << orders_tr(
                 "Its settings, its grid, its order history and its profit of %1 are removed. "
                 "This cannot be undone.")
                 .arg(figure_text(bot.profit, f.grid) + QLatin1Char(' ') + unit);
    if (!orders.empty()) {
        parts << orders_tr(
                     "Its %1 on the exchange are not cancelled and will stand there with no bot "
                     "to follow them:")
                         .arg(orders_count(orders.size())) +
                     u'\n' + order_list(orders, bot, f);
    }
    return {orders_tr("Delete bot"), orders_tr("Delete the bot %1?").arg(order_qs(bot.name)),
            parts.join(QStringLiteral("\n\n")), orders_tr("Delete")};
}

Question reset_profit_question(const Bot& bot) {
    const Figures f = Figures::of(bot);
    const QString unit = order_qs(bot.is_long() ? bot.stake_currency : bot.base_currency);
    return {
        orders_tr("Reset profit"), orders_tr("Reset the profit of %1?").arg(pair_name(bot)),
        orders_tr("The %1 booked so far become %2. The round, its orders and the position are not "
                  "touched.")
            .arg(figure_text(bot.profit, f.grid) + QLatin1Char(' ') + unit,
                 figure_text(0.0, f.grid) + QLatin1Char(' ') + unit),
        orders_tr("Reset")};
}

Question cancel_leftovers_question(const Bot& bot, const std::vector<StandingOrder>& orders) {
    const Figures f = Figures::of(bot);
    QStringList parts;
    parts << orders_tr("The bot's %1 on the exchange are cancelled:")
                     .arg(orders_count(orders.size())) +
                 u'\n' + order_list(orders, bot, f);
    parts << orders_tr(
        "Nothing is sold and no profit is booked. Coins the round bought stay in "
        "the account, and a later Start goes on with the round that holds them.");
    return {orders_tr("Cancel orders"),
            orders_tr("Cancel the orders %1 left standing?").arg(pair_name(bot)),
            parts.join(QStringLiteral("\n\n")), orders_tr("Cancel the orders")};
}

}  // namespace tarvel
