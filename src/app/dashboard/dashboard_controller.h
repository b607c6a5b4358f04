#pragma once

#include <QObject>
#include <QPointer>
#include <string>

class QTimer;

namespace tarvel {

class Dashboard;
class Settings;

// Keeps the dashboard current while it is shown: every few seconds, and at once when asked, it
// reads the bots' rounds from trade.db on a thread of its own, values them at the prices the
// exchange adapters hold, and shows the figures. One reading at a time; the window never waits.
class DashboardController : public QObject {
    Q_OBJECT

  public:
    DashboardController(Dashboard* board, Settings& settings, QObject* parent = nullptr);

    void set_active(bool shown);  // reads now and every few seconds while shown
    void refresh();
    int pending() const { return pending_; }
    static constexpr int kIntervalMs = 5000;

  private:
    QPointer<Dashboard> board_;
    Settings& settings_;
    QTimer* timer_ = nullptr;
    std::string db_path_;
    int pending_ = 0;
    bool again_ = false;
};

}  // namespace tarvel
