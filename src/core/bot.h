#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/logger.h>
#include <nlohmann/json.hpp>

#include "base/atomic.h"
#include "repository/bot_model.h"
#include "repository/grid_model.h"
#include "repository/row_model.h"

namespace tarvel {

class Exchange;
class Exchanges;
class Settings;

using OrderRecord = nlohmann::ordered_json;  // an exchange order record; null for none

// A live bot: the stored bot record with what a running bot needs besides, its two logs and its
// worker. The worker thread alone changes the grid and its rows, under the grid's mutex; the
// screens read them through the snapshot calls below.
class Bot : public BotModel {
  public:
    Bot();
    explicit Bot(const BotModel& record);

    // --- lifecycle -------------------------------------------------------------------------
    // Prepares the bot (name, pair, sides, logger) and starts the worker of a bot stored as
    // running; a bot stored as forced to stop comes up stopped.
    void set(Exchanges* exchanges, Settings* settings);
    // Attaches the exchange adapter and the pair's market record (waits for the registry).
    void init();
    void run_init();
    // Attaches an adapter and the pair's market record from its markets, unless the bot has an
    // adapter already (two attach threads may race; the first one wins for both fields).
    void attach_exchange(std::shared_ptr<Exchange> exchange);
    void run_start_bot();
    void work();

    // --- state changes from the screens and the worker --------------------------------------
    void run_stop_bot();
    void on_start_bot();
    void on_stopped_bot();

    // --- logs -------------------------------------------------------------------------------
    void log_info(const std::string& text, bool short_log = true);
    void init_logger();
    // Short-log lines from `index` on.
    std::vector<std::string> logs_from(std::size_t index) const;
    std::size_t logs_count() const;

    // --- grid -------------------------------------------------------------------------------
    // A preview grid that is never stored, from a settings record, a balance and a price.
    std::shared_ptr<GridModel> get_playground_grid(const BotSettingsModel& settings,
                                                   double balance = 0.0, double price = 0.0);
    // The current grid (none while no worker runs) and a consistent copy of it for readers on
    // other threads: the grid's fields and a deep copy of every row.
    std::shared_ptr<GridModel> grid() const;
    std::shared_ptr<GridModel> grid_snapshot() const;
    void set_grid(std::shared_ptr<GridModel> grid);

    // --- run-time fields --------------------------------------------------------------------
    std::string name;
    std::string pair;
    Exchanges* exchanges = nullptr;
    Settings* global_setting = nullptr;
    std::shared_ptr<Exchange> exchange() const;
    nlohmann::ordered_json market() const;  // null while none
    std::string _entry_side;
    std::string _exit_side;
    Atomic<double> last_profit{0.0};
    double current_price = 0.0;
    std::string error() const;
    void set_error(const std::string& text);
    int _last_orders_count = 0;
    double _last_balance = 0.0;
    std::shared_ptr<spdlog::logger> logger;
    Atomic<int> round{0};
    Atomic<int> round_step{0};

    // --- the engine's operations (the worker's thread) --------------------------------------
    bool _reset_grid();
    std::shared_ptr<GridModel> _reset_rows(const std::shared_ptr<GridModel>& grid, bool live);
    std::shared_ptr<RowModel> _next_row(GridModel& grid, const RowModel& previous);
    double _next_price(GridModel& grid, double price, std::int64_t step);
    double _next_amount(GridModel& grid, double amount, std::int64_t step);
    void _recalculate_profit(GridModel& grid);
    double _primary_balance();
    void _check_balances_and_limits();
    void _add_grid_rows();
    void _del_grid_rows();

    void round_run(bool recovery = false);
    std::optional<std::vector<OrderRecord>> orders();
    void _execute_entry();
    int _check_another_orders(const std::vector<OrderRecord>& orders);
    bool _has_order_in_rows(const std::string& order_id) const;
    std::shared_ptr<RowModel> _row_from_order(const OrderRecord& order);

    void _recalculate_profit_order();
    bool _check_take_profit_order(const std::vector<OrderRecord>& orders);
    bool _check_reload();
    void _sell_all_and_exit();

    OrderRecord execute_entry_order(double amount, double price);
    OrderRecord execute_exit_order(double amount, double price, bool market = false);
    bool _cancel_order(const OrderRecord& order);
    void _cancel_open_orders();

    // Pause between exchange calls: the bot's `interval` setting at this moment.
    void pause();
    // The currency the balance limit is counted in: stake for long, base for short.
    std::string grid_currency() const;
    bool is_long() const { return strategy != Strategies::SHORT; }

  private:
    // Creates an order, then reads it back: the record the bot keeps is the exchange's own.
    OrderRecord place_and_fetch(const std::string& type, const std::string& side, double amount,
                                double price);
    // Takes the remainder into the take-profit amount when the free balance covers it, else
    // resets the remainder.
    void use_remainder(double& amount, double fresh, double needed, const std::string& currency);
    void book_profit(const OrderRecord& filled);
    void keep_take_profit_in_line(bool& need_new);
    void place_take_profit();
    bool checkpoint() const;
    double price_round(double price);
    double amount_round(double amount);

    mutable std::mutex fields_mutex_;
    std::shared_ptr<Exchange> exchange_;
    nlohmann::ordered_json market_;
    std::string error_;
    std::shared_ptr<GridModel> grid_;

    mutable std::mutex logs_mutex_;
    std::vector<std::string> logs_;
};

}  // namespace tarvel
