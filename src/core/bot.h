#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/logger.h>
#include <nlohmann/json.hpp>

#include "base/atomic.h"
#include "base/clock.h"
#include "core/ledger.h"
#include "repository/bot_model.h"
#include "repository/grid_model.h"
#include "repository/round_model.h"
#include "repository/row_model.h"

namespace tarvel {

class Exchange;
class Exchanges;
class Settings;
struct MarketRules;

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
    // True from run_start_bot until its worker's work() has returned, whatever the state says: a
    // worker that waits for the exchange registry still reads STOPPED and holds no grid, and
    // would trade for a bot deleted meanwhile.
    bool worker_alive() const { return workers_.load() > 0; }

    // --- state changes from the screens and the worker --------------------------------------
    void run_stop_bot();
    void on_start_bot();
    void on_stopped_bot();

    // --- logs -------------------------------------------------------------------------------
    // The short log keeps its most recent lines only, so that a bot that runs for months holds
    // a bounded log in memory (the full log file keeps everything). Its indexes count every line
    // since `set`, those no longer kept included, so an index a reader holds keeps its meaning.
    static constexpr std::size_t kShortLogLines = 10'000;
    // Lines read from the short log: `first` is the index of the first of them.
    struct LogLines {
        std::size_t first = 0;
        std::vector<std::string> lines;
        // When each line was written (UTC ms), line for line.
        std::vector<std::int64_t> times;
        // Where the reader goes on from.
        std::size_t next() const { return first + lines.size(); }
    };
    void log_info(const std::string& text, bool short_log = true);
    void init_logger();
    // Short-log lines from `index` on; from the oldest line kept when `index` is older. An index
    // past the end gives nothing, and `first` is then the end.
    LogLines log_lines_from(std::size_t index) const;
    std::vector<std::string> logs_from(std::size_t index) const;
    // Lines written since `set`, those no longer kept included: the index of the next line.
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
    nlohmann::ordered_json market() const;  // a copy of the pair's market record; null while none
    // The pair's market record with its precision and limits read as numbers, shared with the
    // adapter's index (no copy); none while the bot has no market record.
    std::shared_ptr<const MarketRules> market_rules() const;
    std::string _entry_side;
    std::string _exit_side;
    Atomic<double> last_profit{0.0};
    double current_price = 0.0;
    // Why the worker does not trade: "Exchange API not working", "Exit with error", the reason a
    // grid cannot be laid, or what it waits for ("Waiting for the exchange: ..."); cleared when a
    // worker starts.
    std::string error() const;
    void set_error(const std::string& text);
    int _last_orders_count = 0;
    double _last_balance = 0.0;
    // The full-log writer, or none; the full-log switch may make it on the GUI thread while the
    // worker writes.
    std::shared_ptr<spdlog::logger> logger() const;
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
    // The bot's orders of the round, oldest first: from the account's order feed while its
    // user stream has told every change since the last reconcile, else reconciled through REST
    // (the pair's open orders and a read of each of the bot's orders that left them; the
    // round's whole list after a restart). None when the exchange could not tell.
    std::optional<std::vector<OrderRecord>> orders();
    // A safety net against a push that never came: a bot on the stream reconciles this often.
    static constexpr std::int64_t kReconcileSeconds = 300;
    void _execute_entry();
    int _check_another_orders(const std::vector<OrderRecord>& orders);
    bool _has_order_in_rows(const std::string& order_id) const;
    std::shared_ptr<RowModel> _row_from_order(const OrderRecord& order);

    void _recalculate_profit_order();
    bool _check_take_profit_order(const std::vector<OrderRecord>& orders);
    bool _check_reload();
    // The sell-all exit, one try: true once the position is sold (or is dust) and booked and the
    // grid dropped; false while it must be tried again in the next step.
    bool _sell_all_and_exit();
    // The sell-all exit with its errors logged ("EXTRA_STOP ERROR: ..."), to be tried again.
    bool try_sell_all();

    // row: the step of the grid row the entry is for, which names the order in the ledger.
    OrderRecord execute_entry_order(double amount, double price, std::int64_t row = 0);
    OrderRecord execute_exit_order(double amount, double price, bool market = false);
    bool _cancel_order(const OrderRecord& order);
    void _cancel_open_orders();

    // Pause between exchange calls: the bot's `interval` setting at this moment.
    void pause();
    // The currency the balance limit is counted in: stake for long, base for short.
    std::string grid_currency() const;
    bool is_long() const { return strategy != Strategies::SHORT; }

    // How a cancel ended once its outcome is known: the exchange may have carried out a cancel
    // whose answer was lost, or the order may have filled first.
    enum class CancelOutcome { kCanceled, kFilled, kOpen };
    struct CancelResult {
        CancelOutcome outcome = CancelOutcome::kOpen;
        OrderRecord last;  // the order's record as last read; none when it could not be read
    };
    CancelResult cancel_resolved(const OrderRecord& order);

    // The orders this bot placed. The worker changes it; readers on other threads take
    // ledger().snapshot().
    Ledger& ledger() { return ledger_; }
    const Ledger& ledger() const { return ledger_; }

  private:
    CancelResult cancel_resolved_once(const OrderRecord& order);
    // The feed stands in for REST now: its stream is live, and has been since this bot's last
    // reconcile began, which is less than kReconcileSeconds ago.
    bool feed_current() const;
    void reconciled(std::uint64_t epoch, bool live);
    // Every order of the round that the ledger holds as open is in the feed's listing, and none
    // has an outcome not known yet.
    bool covers_open_orders(const std::vector<OrderRecord>& listing) const;
    // An order's record: the feed's while it stands in for REST (feed_current) and knows the
    // order whole, else a REST read (after the pause between calls when `paced`).
    OrderRecord read_order(const std::string& order_id, bool paced);
    // The pause at the end of a step that made no call: cut short by a push of the bot's orders.
    void wait_for_step();
    std::atomic<int> workers_{0};
    // Enters the order in the ledger, creates it under the entry's client order id, then reads
    // it back: the record the bot keeps is the exchange's own. An earlier placement of the same
    // part whose outcome is not known is looked up first; it is the placement when the exchange
    // has it, and nothing new is sent until the exchange says it has none.
    OrderRecord place_and_fetch(const std::string& type, const std::string& side, double amount,
                                double price, Ledger::Role role, std::int64_t row);
    // The order of an earlier placement of this part that the exchange turned out to hold, or
    // none when every such placement is known not to exist; raises while one cannot be told.
    OrderRecord settle_unresolved(Ledger::Role role, std::int64_t row);
    // The price of a coin in the stake currency: its own pair, or through USDT; 0.0 when the
    // exchange lists neither.
    double price_in_stake(const std::string& coin);
    // Values the fees an entry paid in coins other than the pair's two, when they changed since
    // they were last valued (so at about the time of the fill).
    void value_fees(LedgerModel& entry);
    // The stake value of the fees an order paid in other coins: as valued when the bot saw them,
    // else at today's prices.
    double third_coin_fees(const OrderRecord& order);
    // The round the grid is in, which names its orders.
    std::int64_t round_no() const;
    // What a round still holds by the ledger: its entries' fills less its exits' (base for a
    // long bot, stake for a short one).
    double ledger_position(std::int64_t round) const;
    // A running round of a file written before the ledger: its orders are found by price and
    // amount, as that version found them, and entered into the ledger as they are.
    void adopt_legacy_orders(const std::vector<OrderRecord>& listed);
    // An exchange error escaped a round step: the worker says until when it waits, waits, and
    // goes on; false when a stop asked for meanwhile ends the round.
    bool wait_after_exchange_error(const std::exception& error);
    // The worker's body; work() keeps every error inside the thread.
    void work_round_loop();
    // Ends the worker after an error the bot cannot trade through (its database refused a
    // write): the state is set in memory, and stored when the file takes it.
    void stop_on_error(const std::string& why);
    // Takes the remainder into the take-profit amount when the free balance covers it, else
    // resets the remainder.
    void use_remainder(double& amount, double fresh, double needed, const std::string& currency);
    // Books the round: the sales of the round (its sold parts and `last`, when present) against
    // what its filled entry orders cost. exit_all: the sell-all exit's booking, which leaves the
    // remainder alone and stores the bot as stopped with its profit.
    void book_profit(const OrderRecord& last, bool exit_all = false);
    // A take-profit order that filled: books the round when it sold all the round holds (less
    // than one tradable amount left), else keeps it as a sold part and gives false.
    bool take_profit_filled(const OrderRecord& filled);
    // A take-profit order that will trade no more without having filled: what it sold stays
    // counted, and its id and record are dropped so that a new one is placed in this step.
    void drop_take_profit(const OrderRecord& last);
    // The take-profit amount and price for what the round holds, less what the given exit
    // orders sold, before the market's limits; none (0, 0) when nothing is held.
    // held_cost (short): what the round's sales brought less what its exits spent.
    std::pair<double, double> exit_figures(const std::vector<OrderRecord>& parts,
                                           double* held_cost = nullptr);
    // Whether an exit order of that amount and price passes the market's minimums.
    bool tradable(double amount, double price) const;
    bool holds_position() const;
    // The round holds more than dust: an exit of what it holds passes the market's minimums.
    bool holds_tradable();
    // Carries a position too small to sell into the remainder (its cost booked), so that it
    // holds up neither a reload nor a stop.
    void carry_dust();
    bool any_open_entry() const;
    // An entry order that traded before it was cancelled at the end of a round: its fill is
    // booked against the profit and its amount carried into the remainder.
    // `counted`: the record the booked round counted it by (none when it counted none of it).
    // `round`: the round the entry belongs to, whose history row takes the change.
    void carry_filled_part(const OrderRecord& cancelled, const OrderRecord& counted,
                           std::int64_t round);
    // --- the round's history row (bot_rounds.cpp) ------------------------------------------
    // What writing a round's row needs: the row (none before the round first traded) and the
    // ledger's orders of the round. Taking it may read the file, which writes what the unit of
    // work holds pending: a booking takes it before it changes anything.
    struct RoundRow {
        std::int64_t round = 0;
        std::shared_ptr<RoundModel> row;
        std::vector<std::shared_ptr<LedgerModel>> entries;
    };
    RoundRow round_row(std::int64_t round);
    // Brings the row in line with the orders (amounts, prices, fees), making it once the round
    // has bought or sold anything; `profit_change` is added to its booked profit, and
    // `end_kind` ends it (RoundModel's kinds; "" leaves it as it is). Reads nothing from the
    // file: the caller's next commit writes it, with what books it.
    void write_round_row(RoundRow& at, double profit_change = 0.0,
                         const std::string& end_kind = "");
    // Both, for a round step: the round's row follows its orders as they fill.
    void track_round(std::int64_t round);
    // A running round that the worker leaves (a forced stop) or gives up (a new round began
    // after a recovery that found none of its orders): its row says so, committed.
    void end_round_row(std::int64_t round, const char* end_kind);
    // Stops tracking a row that has ended, once it is stored (see UnitOfWork::forget).
    void release_round_row(RoundRow& at);
    // Entry orders of a booked round whose cancel could not be confirmed, and orders of earlier
    // rounds that may still trade: tried again, and what a booked entry filled beyond the part
    // its booking counted is carried, once it ends. True when none is left.
    bool settle_leftovers();
    // Settles the orders of earlier rounds that may still trade (an entry whose cancel was not
    // confirmed, a placement whose outcome was not known) before a new grid is laid; waits on
    // the pacing while one cannot be settled, false when a stop ends the wait.
    bool settle_earlier_rounds();
    // Cancels every open order of the pair (a new round after a recovery that found nothing).
    void cancel_pair_orders(const std::vector<OrderRecord>& listed);
    // Takes the exit orders of the listed round that traded and no longer trade as its sold parts.
    void recover_sold_parts(const std::vector<OrderRecord>& list);
    // Takes the adapter's market rules again when a reload of its markets changed them.
    void refresh_market_rules();
    // Why the grid cannot be laid right now because of the exchange (no markets, no sound price
    // or balance), or "" when it can.
    std::string grid_inputs_problem();
    // Waits on the pacing until the exchange gives what a grid needs; false when a stop asked
    // for the worker to end meanwhile.
    bool wait_for_grid_inputs();
    // True when the take-profit order turned out filled and the round is booked.
    bool keep_take_profit_in_line(bool& need_new);
    void place_take_profit();
    bool checkpoint() const;
    double price_round(double price);
    double amount_round(double amount);

    mutable std::mutex fields_mutex_;
    std::shared_ptr<Exchange> exchange_;
    std::shared_ptr<const MarketRules> market_;
    std::string error_;
    std::shared_ptr<GridModel> grid_;

    // Appends one line to the short log, dropping the oldest beyond kShortLogLines.
    void append_short_log(std::string line);

    mutable std::mutex logs_mutex_;
    std::deque<std::string> logs_;
    std::deque<std::int64_t> log_times_;  // UTC ms of each line of logs_
    // Index of logs_.front(): the lines dropped so far.
    std::size_t logs_dropped_ = 0;
    std::shared_ptr<spdlog::logger> logger_;
    // Worker only: the take-profit figures must be computed again in this step, because a sold
    // part or a dropped take-profit changed what the round holds.
    bool position_changed_ = false;
    Ledger ledger_;
    // Worker only: the adapter's markets generation the bot's rules were last taken from.
    std::uint64_t rules_generation_ = 0;
    // Worker only: the sell-all exit has begun and goes on until the position is sold.
    bool selling_ = false;
    // Worker only: the round being recovered has not had its first order list yet.
    bool recovery_pending_ = false;
    // Worker only: the grid's round was laid by a version that kept no ledger.
    bool legacy_round_ = false;
    // Worker only: an entry order of the last listing is open with a part filled.
    bool entry_partly_filled_ = false;
    // Worker only: the history row of the current round (none before it traded), and the round
    // it was looked up for (0: not looked up by this worker).
    std::shared_ptr<RoundModel> round_row_;
    std::int64_t round_row_of_ = 0;
    // Worker only: the state of the round's orders the row was last figured from.
    std::string round_row_seen_;
    // Signalled by the order feed when the stream brings a change of one of the bot's orders.
    std::shared_ptr<Wakeup> wake_ = std::make_shared<Wakeup>();
    // Worker only: the last REST reconcile of the orders (the stream's epoch and liveness read
    // as it began, and when), and whether this step's listing came from the feed.
    std::uint64_t reconciled_epoch_ = ~std::uint64_t{0};
    bool reconcile_live_ = false;
    std::int64_t reconciled_at_ms_ = 0;
    bool listed_from_feed_ = false;
};

}  // namespace tarvel
