#pragma once

#include <QDialog>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "app/bot_page/settings_check.h"
#include "backtest/replay.h"

class QDateEdit;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tarvel {

class Exchange;
class HistoryTab;
class PriceChart;

// A bot's settings replayed over past candles through the engine that trades: the range to run
// (the last 30 days of 1-minute candles unless chosen), a progress bar and Cancel while the
// candles are read (from candles.db, the exchange for what it lacks) and the replay runs on a
// thread of its own, then what the settings would have made: the summary, every round as the
// History tab shows them with the profit over time, and the price with the fills.
class BacktestDialog : public QDialog {
    Q_OBJECT

  public:
    BacktestDialog(std::shared_ptr<Exchange> adapter, std::string exchange, std::string pair,
                   SettingsInput settings, QWidget* parent = nullptr);
    ~BacktestDialog() override;

    void run();
    bool running() const { return running_; }

    QDateEdit* from_edit = nullptr;
    QDateEdit* to_edit = nullptr;
    QPushButton* btn_run = nullptr;
    QPushButton* btn_cancel = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* status = nullptr;
    QLabel* summary = nullptr;
    HistoryTab* rounds = nullptr;
    PriceChart* chart = nullptr;

  private:
    void finish(const struct BacktestOutcome& outcome);

    std::shared_ptr<Exchange> adapter_;
    std::string exchange_;
    std::string pair_;
    SettingsInput settings_;
    bool running_ = false;
    // Shared with the replay's thread, which may outlive the dialog by one step.
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::vector<backtest::FillPoint> fills_;  // of the last result, for a selected round
};

}  // namespace tarvel
