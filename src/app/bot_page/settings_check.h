#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvel {

// The fields of a bot's settings that a check can name.
enum class SettingField {
    FIRST_STEP,
    ORDER_STEP,
    STEP_PLUS,
    ORDER_SIZE,
    MARTINGALE,
    PROFIT,
    RELOAD,
    OPEN_ORDERS,
    INTERVAL,
    BALANCE_LIMIT,
};

// What a grid can be laid from: the settings as the form holds them, and what is known of the
// account and the market. Unknowns (no balance read yet, no market record) skip the checks that
// need them, so that a form can be checked before the exchange has answered.
struct SettingsInput {
    double first_step = 0.1;
    double order_step = 0.2;
    double step_plus = 0.4;
    double order_size = 3.4;
    double martingale = 18.0;
    double profit = 0.5;
    double reload = 0.5;
    int open_orders = 2;
    double interval = 2.0;
    bool limit_in_percent = true;
    double balance_limit = 100.0;  // percent of the balance, or an amount of the grid currency

    bool is_long = true;
    std::string base;  // coin codes, for the messages
    std::string stake;
    // Free balance of the grid currency (stake coin long, base coin short).
    std::optional<double> balance;
    // The market's minimum order: its cost in the stake coin, its amount in the base coin.
    std::optional<double> min_cost;
    std::optional<double> min_amount;
    // The fee of one side of a trade, as a fraction (0.001 is 0.1 %).
    double fee_rate = kDefaultFeeRate;
    // Rows the engine laid for these settings (the preview), when it was asked.
    std::optional<int> rows;

    static constexpr double kDefaultFeeRate = 0.001;
};

struct SettingProblem {
    SettingField field;
    std::string message;
};

// The range a field accepts, as the engine can lay a grid from it.
struct SettingRange {
    double min;
    double max;
    int decimals;
    std::string hint;  // "0.01 – 99.99 %", for the field's tooltip
};
SettingRange setting_range(SettingField field, bool limit_in_percent = true);

// Every reason the engine would refuse these settings or trade them at a loss, one per field at
// most (the first that applies), in the form's order. Empty when the settings are good.
std::vector<SettingProblem> check_settings(const SettingsInput& input);

}  // namespace tarvel
