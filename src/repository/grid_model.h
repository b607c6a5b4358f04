#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/atomic.h"
#include "repository/bot_settings_model.h"
#include "repository/record.h"
#include "repository/row_model.h"

namespace tarvel {

// The current grid of one bot. The bot's worker changes it under `mutex`; the screens read it
// under the same mutex.
class GridModel : public db::Record {
  public:
    GridModel();
    GridModel(const GridModel& other);
    GridModel& operator=(const GridModel&) = delete;

    static const db::TableDef& definition();
    const db::TableDef& table() const override { return definition(); }

    std::int64_t id = 0;
    std::int64_t bot_id = 0;
    std::int64_t start_at = 0;
    std::string take_profit_order_id;
    double first_step = 0.02;
    double order_step = 0.8;
    double step_plus = 1.3;
    double martingale = 20.0;
    double profit = 0.5;
    double order_size = 5.2;
    double balance_limit = 0.0;
    double remainder = 0.0;
    double start_balance = 0.0;
    double total_cost = 0.0;
    double total_amount = 0.0;
    double start_price = 0.0;
    double reload_price = 0.0;
    std::string error;
    // The bot's number of this grid's round, which names its orders in the bot's ledger; 0 in a
    // file written before the ledger, whose round's orders carry no such name.
    std::int64_t round = 0;

    // Run-time fields.
    double reload = 0.0;
    nlohmann::ordered_json take_profit_order;  // null for none
    double take_profit_price = 0.0;
    double take_profit_amount = 0.0;
    double current_total_cost = 0.0;
    double current_total_amount = 0.0;
    Atomic<bool> updated{true};
    std::vector<std::shared_ptr<RowModel>> rows;
    double in_orders = 0.0;
    // Exit orders of this round that sold (long) or bought back (short) part of the position and
    // trade no more: a take-profit cancelled after a partial fill, one that filled while the round
    // held more than it covered, a market order of the sell-all exit. Their fills count in the
    // round's profit and are no longer held.
    std::vector<nlohmann::ordered_json> sold_parts;

    mutable std::recursive_mutex mutex;

    // The row list and a row's order as they stand, copied under the mutex, so that a caller
    // can walk them while the worker adds, removes or updates rows.
    std::vector<std::shared_ptr<RowModel>> rows_now() const;
    nlohmann::ordered_json order_of(const RowModel& row) const;

    // Copies the step settings and the owner from a bot's settings; the limits, reload,
    // open_orders and interval stay as they are.
    void copy_settings(const BotSettingsModel& settings);

    // The bot's stored grid, or a new one made from the settings and stored at once.
    static std::shared_ptr<GridModel> get_or_create(const BotSettingsModel& settings);
    static void delete_(std::int64_t bot_id);
    // The single grid of the bot; fails when the file holds several.
    static std::shared_ptr<GridModel> get(std::int64_t bot_id);
    static void commit();
};

}  // namespace tarvel
