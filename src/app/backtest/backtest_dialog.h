#pragma once

#include <QDialog>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/bot_page/settings_check.h"
#include "backtest/replay.h"

class QDateEdit;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace tarvel {

class Exchange;
class HistoryTab;
class PriceChart;
class SweepPanel;

// A bot's settings replayed over past candles through the engine that trades: the range to run
// (the last 30 days of 1-minute candles unless chosen), a progress bar and Cancel while the
// candles are read (from candles.db, the exchange for what it lacks) and the replay runs on a
// thread of its own, then what the settings would have made: the summary, every round as the
// History tab shows them with the profit over time, and the price with the fills. Its Sweep tab
// runs every combination of one or two settings over ranges of their values, on all cores, and
// shows their profits as a heat map and ranked; a chosen variant's values can go back onto the
// bot's form. Without a connected exchange it replays what candles.db holds, Binance's kline files
// imported into it included, with the market's rules kept from the exchange before.
class BacktestDialog : public QDialog {
    Q_OBJECT

  public:
    BacktestDialog(std::shared_ptr<Exchange> adapter, std::string exchange, std::string pair,
                   SettingsInput settings, QWidget* parent = nullptr);
    ~BacktestDialog() override;

    // Runs the form's settings once (the Result tab's Run).
    void run();
    // Runs the sweep the Sweep tab holds; its problems refuse it before anything runs.
    void run_sweep();
    // Imports Binance's kline files (CSV or zip) of the pair into candles.db on a thread of its
    // own, and sets the range to the days they hold: a backtest then needs no network.
    // "Import kline files…" asks for them.
    void import_files(const std::vector<std::filesystem::path>& paths);
    bool running() const { return running_; }
    // How "Use these settings" puts a value on the bot's form; without it the command is hidden.
    void set_form_setter(std::function<void(SettingField, double)> setter);
    // The settings a Run replays: the form's, and the values of a variant put onto the form since.
    const SettingsInput& settings() const { return settings_; }

    static constexpr int kResultTab = 0;
    static constexpr int kSweepTab = 1;

    QDateEdit* from_edit = nullptr;
    QDateEdit* to_edit = nullptr;
    QPushButton* btn_run = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_import = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* status = nullptr;
    QLabel* summary = nullptr;
    HistoryTab* rounds = nullptr;
    PriceChart* chart = nullptr;
    QTabWidget* tabs = nullptr;
    SweepPanel* sweep = nullptr;

  private:
    void start(bool sweep);
    void finish(const struct BacktestOutcome& outcome);
    void finish_sweep(const struct BacktestOutcome& outcome);
    void use_chosen();
    void choose_files();
    void sync_run();

    std::shared_ptr<Exchange> adapter_;
    std::string exchange_;
    std::string pair_;
    SettingsInput settings_;
    bool running_ = false;
    // Shared with the replay's thread, which may outlive the dialog by one step.
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::vector<backtest::FillPoint> fills_;  // of the last result, for a selected round
    std::function<void(SettingField, double)> form_setter_;
};

}  // namespace tarvel
