#include "app/bot_page/settings_check.h"

#include <cmath>
#include <string_view>

#include "base/display_number.h"

namespace tarvel {

namespace {

// A figure as a trader reads it in a sentence: grouped, without trailing zeros ("5,000",
// "0.2", "12,345,678").
std::string plain_figure(double value) {
    std::string text = display_fixed(value, 8);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') {
            text.pop_back();
        }
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    return group_digits(text, ",", ".");
}

std::string percent(double value) {
    return plain_figure(value) + " %";
}

const char* label_of(SettingField field) {
    switch (field) {
        case SettingField::FIRST_STEP:
            return "First step";
        case SettingField::ORDER_STEP:
            return "Order step";
        case SettingField::STEP_PLUS:
            return "Step plus";
        case SettingField::ORDER_SIZE:
            return "Order size";
        case SettingField::MARTINGALE:
            return "Martingale";
        case SettingField::PROFIT:
            return "Profit";
        case SettingField::RELOAD:
            return "Reload";
        case SettingField::OPEN_ORDERS:
            return "Open orders";
        case SettingField::INTERVAL:
            return "Request pause";
        case SettingField::BALANCE_LIMIT:
            return "Balance limit";
    }
    return "";
}

// The percentage fields the engine takes as they come, within what a price move can be.
constexpr double kMostPercent = 99.99;
// The most the form's balance field can hold as an amount.
constexpr double kMostAmount = 99'999'999;

}  // namespace

SettingRange setting_range(SettingField field, bool limit_in_percent) {
    switch (field) {
        case SettingField::ORDER_SIZE:
            return {0.01, kMostPercent, 2, "0.01 – 99.99 % of the balance limit"};
        case SettingField::OPEN_ORDERS:
            return {1, 99, 0, "1 – 99 orders kept on the book"};
        case SettingField::INTERVAL:
            return {0, kMostPercent, 2, "0 – 99.99 seconds between two exchange calls"};
        case SettingField::PROFIT:
            return {0, kMostPercent, 2, "0.2 – 99.99 %, above the fees of a round trip"};
        case SettingField::BALANCE_LIMIT:
            return limit_in_percent ? SettingRange{0.01, 100, 4, "0.01 – 100 % of the free balance"}
                                    : SettingRange{0, kMostAmount, 4,
                                                   "above the market's minimum order, up to "
                                                   "the free balance"};
        case SettingField::FIRST_STEP:
            return {0, kMostPercent, 2, "0 – 99.99 % from the price to the first order"};
        case SettingField::ORDER_STEP:
            return {0, kMostPercent, 2, "0 – 99.99 % between two orders"};
        case SettingField::STEP_PLUS:
            return {0, kMostPercent, 2, "0 – 99.99 % added to each next step"};
        case SettingField::MARTINGALE:
            return {0, kMostPercent, 2, "0 – 99.99 % more for each next order"};
        case SettingField::RELOAD:
            return {0, kMostPercent, 2, "0 – 99.99 % price move that lays the grid anew"};
    }
    return {0, kMostPercent, 2, ""};
}

std::vector<SettingProblem> check_settings(const SettingsInput& in) {
    std::vector<SettingProblem> problems;
    auto has = [&](SettingField field) {
        for (const auto& p : problems) {
            if (p.field == field) {
                return true;
            }
        }
        return false;
    };
    auto refuse = [&](SettingField field, std::string message) {
        if (!has(field)) {
            problems.push_back({field, std::move(message)});
        }
    };
    const std::string grid_coin = in.is_long ? in.stake : in.base;
    auto coins = [&](double value, const std::string& coin) {
        return coin.empty() ? plain_figure(value) : plain_figure(value) + " " + coin;
    };

    // Each value within its field's range first: a value outside it says so and nothing else.
    const std::pair<SettingField, double> values[] = {
        {SettingField::FIRST_STEP, in.first_step},
        {SettingField::ORDER_STEP, in.order_step},
        {SettingField::STEP_PLUS, in.step_plus},
        {SettingField::ORDER_SIZE, in.order_size},
        {SettingField::MARTINGALE, in.martingale},
        {SettingField::PROFIT, in.profit},
        {SettingField::RELOAD, in.reload},
        {SettingField::OPEN_ORDERS, static_cast<double>(in.open_orders)},
        {SettingField::INTERVAL, in.interval},
        {SettingField::BALANCE_LIMIT, in.balance_limit},
    };
    for (const auto& [field, value] : values) {
        const SettingRange range = setting_range(field, in.limit_in_percent);
        if (!std::isfinite(value) || value < range.min || value > range.max) {
            if (field == SettingField::BALANCE_LIMIT && in.limit_in_percent && value > 100) {
                refuse(field, "A limit of " + percent(value) +
                                  " would trade more than the whole balance: at most 100 %");
            } else {
                refuse(field, std::string(label_of(field)) + " " + plain_figure(value) +
                                  " is out of range: " + range.hint);
            }
        }
    }

    if (in.order_step == 0 && in.step_plus == 0) {
        refuse(SettingField::ORDER_STEP,
               "With order step and step plus both 0 every order sits at the same price");
    }
    const double round_trip = in.fee_rate * 2 * 100;
    if (in.profit < round_trip) {
        refuse(SettingField::PROFIT, "Profit " + percent(in.profit) +
                                         " does not cover the fees of a round trip (" +
                                         percent(round_trip) + "): each round would lose money");
    }
    if (in.balance_limit <= 0) {
        refuse(SettingField::BALANCE_LIMIT, "A balance limit of 0 leaves nothing to trade");
    }
    if (!in.limit_in_percent && in.balance && in.balance_limit > *in.balance) {
        refuse(SettingField::BALANCE_LIMIT,
               "Balance limit " + coins(in.balance_limit, grid_coin) + " is more than the " +
                   coins(*in.balance, grid_coin) + " free on the account");
    }

    // The limit in the grid currency, when it can be told.
    std::optional<double> limit;
    if (!in.limit_in_percent) {
        limit = in.balance_limit;
    } else if (in.balance) {
        limit = *in.balance * in.balance_limit / 100;
    }
    const std::optional<double> minimum = in.is_long ? in.min_cost : in.min_amount;
    if (limit && minimum && *minimum > 0 && !has(SettingField::BALANCE_LIMIT)) {
        if (*limit <= *minimum) {
            refuse(SettingField::BALANCE_LIMIT, "Balance limit " + coins(*limit, grid_coin) +
                                                    " is not above the market's minimum order of " +
                                                    coins(*minimum, grid_coin));
        } else if (*limit * in.order_size / 100 < *minimum && !has(SettingField::ORDER_SIZE)) {
            refuse(SettingField::ORDER_SIZE,
                   "The first order of " + coins(*limit * in.order_size / 100, grid_coin) +
                       " is below the market's minimum order of " + coins(*minimum, grid_coin) +
                       ": raise the order size or the limit");
        }
    }
    if (in.rows && *in.rows < 2 && problems.empty()) {
        refuse(SettingField::BALANCE_LIMIT,
               "These settings fit " + std::to_string(*in.rows) +
                   (*in.rows == 1 ? " order" : " orders") +
                   " in the limit, and a grid needs at least 2: raise the limit or lower the "
                   "order size or the martingale");
    }

    // The form's order, so that the first problem named is the first field a user meets.
    std::vector<SettingProblem> ordered;
    for (const auto& [field, value] : values) {
        (void)value;
        for (auto& p : problems) {
            if (p.field == field) {
                ordered.push_back(std::move(p));
            }
        }
    }
    return ordered;
}

}  // namespace tarvel
