#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/bot_page/settings_check.h"
#include "app/charts/charts.h"
#include "enums/state.h"
#include "enums/strategies.h"

class QComboBox;
class QCompleter;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QTimer;
class Ui_bot_page;

namespace tarvel {

// The local time a log line was written at, as the Logs tab leads the line with it: "14:03:20  ",
// or with its date ("2027-01-03 14:03:20  ") for a line of another day than `now_ms`.
QString log_time_text(std::int64_t at_ms, std::int64_t now_ms);

class Bot;
class Bots;
class BotSettingsModel;
class Exchange;
class GridModel;
class LeftoverOrders;
class MoreSubMenu;
class Settings;

// The page of one bot, or of a bot about to be created: its identity and settings, a preview of
// the grid those settings would lay ("Test trade"), and for an existing bot the live view of its
// round ("Live trade"), its short log ("Logs") and the commands that start and stop it.
//
// Everything here runs on the GUI thread. The engine is read through its reader calls (grid
// snapshots, log lines from an index, whole-value fields, the adapter's caches); what may wait on
// the network (the exchange registry, attaching the adapter, a price the cache does not hold)
// runs on a thread of its own and its result comes back to the GUI thread, dropped when the page
// is gone by then.
//
// Signals: `add` (id of a bot just created), `reload` (a bot's record or state changed: the list
// should be re-sorted) and `delete_` (id of the bot to delete; `delete` is a C++ keyword).
class BotPage : public QWidget {
    Q_OBJECT

  public:
    // The least width the page lays itself out in without labels running together, and the
    // least height of its grid tables; a window smaller than the page's layout scrolls it.
    static constexpr int kMinimumWidth = 600;
    static constexpr int kMinimumTableHeight = 180;
    // bot: the bot shown, or nullptr for the page of a new bot.
    BotPage(Bots& bots, std::shared_ptr<Bot> bot, Settings& global_settings,
            QWidget* parent = nullptr);
    ~BotPage() override;
    BotPage(const BotPage&) = delete;
    BotPage& operator=(const BotPage&) = delete;

    std::unique_ptr<Ui_bot_page> ui;
    Bots& bots;
    std::shared_ptr<Bot> bot;
    // Edit mode: the bot's own settings record, the one its worker reads. New-bot mode: a fresh
    // record with the defaults, never stored.
    std::shared_ptr<BotSettingsModel> settings;
    Settings& global_settings;
    // New-bot mode (`new` in the page's vocabulary).
    const bool is_new;
    MoreSubMenu* status_box = nullptr;
    // The bot's own orders a forced stop left on the exchange, shown while the bot is stopped.
    LeftoverOrders* leftovers = nullptr;
    // The History tab of an existing bot (none on a new bot's page), after Live trade, Test
    // trade and Logs.
    static constexpr int kHistoryTab = 3;
    class HistoryTab* history_tab = nullptr;
    class PriceChart* price_chart = nullptr;
    QPushButton* btn_backtest = nullptr;
    QPointer<class BacktestDialog> backtest_dialog;
    class HistoryController* history = nullptr;
    QTimer* timer = nullptr;
    // New-bot mode: the exchange's markets to choose the pair from, searchable; the base and
    // stake fields (hidden then) follow the choice. Nothing in edit mode.
    QComboBox* pair_picker = nullptr;
    QLabel* pair_hint = nullptr;
    // Beside the exchange's name under the title, for an existing bot with a connection: how
    // its account hears of fills and prices ("Streams live", "Polling (streams off)" ...).
    class StreamModeLabel* stream_mode = nullptr;

    void load_settings();
    // A setting field changed. Not a slot: the form's by-name wiring would read its name as a
    // widget "change" with a signal "settings".
    void on_change_settings();
    void _fill_settings(BotSettingsModel& record) const;
    void update_info();

    // Index of the tab the page treats as shown: 0 "Live trade", 1 "Test trade", 2 "Logs".
    int current_tab_index() const { return _current_tab_index; }
    bool creating_another_bot() const { return _create_new; }
    // Work handed to other threads that has not come back yet (tests wait for it).
    int pending_work() const { return _pending; }

    // New-bot mode: takes the typed pair ("eth ", "eth/btc", "ETHUSDT") when the exchange lists
    // it, and says why not otherwise; the choice stays as it was then.
    bool choose_pair(const QString& typed);
    // The pair the identity fields name ("ETH/USDT").
    std::string chosen_pair() const { return base_currency() + "/" + stake_currency(); }
    // What keeps the form's settings from being saved or started, as the page shows it.
    const std::vector<SettingProblem>& setting_problems() const { return _problems; }
    // The text shown beside a field (empty while the field is good).
    QString problem_text(SettingField field) const;

  signals:
    void add(qint64 bot_id);
    void reload();
    void delete_(qint64 bot_id);

  public slots:
    // --- settings form and preview ---
    void creating_new();
    void type_limits_changed(int index);
    void tab_changed(int index);
    void save_settings();
    void update_balance();
    void update_price();
    void update_grid_table();

    // --- live view and commands ---
    void timer_start();
    void updater();
    void update_status();
    void update_tab_trade(bool first = false);
    void update_current_trade_info();
    void start_bot();
    void stop_bot();
    void show_submenu();
    void sub_menu_clicked(const QString& command);
    // Looks up, off the GUI thread, which of the orders the bot's ledger holds as open still
    // stand on the exchange, and lists them.
    void check_leftovers();
    // Cancels the listed orders through the bot's adapter, off the GUI thread, then lists what
    // is left.
    void cancel_leftovers();

  private:
    // One market the picker offers.
    struct MarketChoice {
        std::string pair, base, quote;
        double min_cost = 0.0;
        double min_amount = 0.0;
    };
    struct DraftReady;

    template <typename F>
    void guarded(F&& action);
    void build_pair_picker();
    void fill_pair_picker(std::vector<MarketChoice> markets);
    void show_pair_hint();
    // New-bot mode: a bot that is never stored, for the identity on the form, attached to its
    // exchange off the GUI thread; the preview and the checks read its market and adapter.
    void attach_draft();
    std::shared_ptr<Bot> preview_bot() const { return bot ? bot : _draft; }
    std::string base_currency() const;
    std::string stake_currency() const;
    void update_title();
    void check_form();
    void build_problem_labels();
    // The settings as the form holds them, with what is known of the account and the market.
    SettingsInput form_input() const;
    // A setting's field on the form, as the user would type it (a backtest's chosen variant).
    void set_form_value(SettingField field, double value);
    void open_backtest();
    // Names, buddies, shortcuts and the Tab order of the page's controls.
    void set_up_keyboard();
    void save_settings_now();
    void start_bot_now();
    void update_grid_table_now();
    void sub_menu_clicked_now(const QString& command);
    void finish_create_now(const std::string& base, const std::string& stake,
                           const std::string& exchange_name, const std::string& strategy,
                           std::int64_t last_activity, int verdict);
    bool is_long() const;
    std::string grid_currency() const;
    void set_strategy_texts();
    void clear_live_table();
    void append_new_logs();
    // The page's own watch over a start it asked for; see updater().
    void check_start_outcome();
    // A stop asked for of a worker that has ended meanwhile (or was never there) is done: the
    // bot is stored as stopped, so that it can start again or go.
    void finish_orphaned_stop();
    void finish_create(const std::string& base, const std::string& stake,
                       const std::string& exchange_name, const std::string& strategy,
                       std::int64_t last_activity, int verdict);
    // The pair's last price from the adapter's cache, or nothing when the cache does not hold the
    // pair yet (reading it would fetch prices on this thread).
    std::optional<double> cached_price() const;
    // Reads the pair's price on another thread; `done` gets it on the GUI thread.
    void fetch_price(std::function<void(double)> done);
    void update_current_trade_info_from(const GridModel& grid);
    // Runs `work` on a thread of its own and `done` with its result on the GUI thread, unless the
    // page is gone by then.
    template <typename R>
    void off_gui(std::function<R()> work, std::function<void(R)> done);

    bool _create_new = false;
    int _current_tab_index = 0;
    State _bot_state = State::STOPPED;
    std::size_t _last_logs_line = 0;
    bool _has_grid = false;
    // A start asked for by this page that no tick has yet seen taking effect or failing; Start
    // stays disabled meanwhile, so that a second press cannot start a second worker.
    bool _starting = false;
    // The error the status line shows, so that a tick sees when it changes.
    std::string _shown_error;
    std::size_t _start_logs_mark = 0;
    // A forced stop asked for here: it may end a wait of the worker, whose reason then stays as
    // the bot's error although nothing waits any more.
    bool _stop_forced = false;
    // Callers waiting for the price reading under way, if any.
    std::vector<std::function<void(double)>> _price_waiters;
    // What moves the bot's balances (a fill, a booking, a stop, a sell) as the last tick saw it;
    // a change reads the account anew rather than waiting for the adapter's minute.
    std::optional<std::array<double, 5>> _balance_moves;
    bool _balance_reading = false;
    void refresh_balances_on_change(const GridModel* grid);
    void show_balance_age();
    // The stream mode of the bot's account, at every tick: a stream comes and goes on its own.
    void show_stream_mode();
    // The live view's chart: the grid's lines and fills each tick, the candles now and then.
    void update_price_chart(const GridModel* grid);
    ChartGrid _chart_lines;
    bool _reading_candles = false;
    std::int64_t _candles_read_at = 0;
    // The preview's balance and price at their figures' places.
    static void set_figure(QDoubleSpinBox* box, double value, int places);
    void show_preview_price(double price);
    bool _saving = false;
    int _pending = 0;

    std::shared_ptr<Bot> _draft;
    std::vector<MarketChoice> _markets;
    std::string _markets_exchange;  // whose markets the picker holds
    bool _pair_chosen = false;      // the user (or a test) picked; a late default leaves it
    int _draft_generation = 0;
    QCompleter* _completer = nullptr;
    std::optional<int> _preview_rows;
    // Save is disabled by a refused setting rather than for want of a change: mended, it comes
    // back.
    bool _save_held = false;
    std::vector<SettingProblem> _problems;
    double _history_profit = 0.0;  // the profit when the history was last read
    // Stored values the fields could not show (out of their range, or finer than their places):
    // named beside the field until it is edited or the settings are saved.
    std::map<SettingField, QString> _load_notes;
    void note_values_not_shown(const class BotSettingsModel& s);
    std::vector<std::pair<SettingField, QLabel*>> _problem_labels;
    bool _checking_leftovers = false;
};

}  // namespace tarvel
