#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/charts/charts.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;

namespace tarvel {

// The periods the dashboard counts realised profit over: today (from local midnight), the last
// 7 and 30 days, and all time.
inline constexpr int kPeriods = 4;
using PeriodFigures = std::array<double, kPeriods>;

// One bot as the dashboard shows it.
struct DashboardBot {
    std::int64_t id = 0;
    std::string name;
    std::string pair;
    std::string exchange;
    std::string strategy;
    std::string state;
    std::string booked_in;        // the coin its profit is booked in
    std::string quote;            // its pair's quote coin
    double position = 0.0;        // base coin the round holds
    double position_value = 0.0;  // at the current price, quote coin
    double unrealised = 0.0;      // quote coin
    PeriodFigures realised{};     // in booked_in
    double rounds_per_day = 0.0;  // over the last 30 days
};

// The sums: per booked coin, and everything valued in one coin at current prices.
struct DashboardTotals {
    std::map<std::string, PeriodFigures> per_coin;
    std::string valued_in = "USDT";
    PeriodFigures valued{};
    double unrealised_valued = 0.0;
    double position_valued = 0.0;
    double rounds_per_day = 0.0;
    // Coins whose value could not be found (no market to the chosen coin): left out of the sums.
    std::vector<std::string> unvalued;
};

// The home page with bots: each bot's state, position and profits, the totals, and realised
// profit per day. It shows what it is given; the window reads the figures off the GUI thread.
class Dashboard : public QWidget {
    Q_OBJECT

  public:
    explicit Dashboard(QWidget* parent = nullptr);

    void show_bots(const std::vector<DashboardBot>& bots, const DashboardTotals& totals,
                   const std::vector<ChartPoint>& per_day);
    // The coins the totals can be valued in; the first is chosen unless `chosen` is among them.
    void set_coins(const QStringList& coins, const QString& chosen);
    QString valued_in() const;
    void show_status(const QString& text);  // "Updated 18:14:05", or why not

    QTableWidget* bots_table = nullptr;
    QLabel* totals_line = nullptr;
    QLabel* per_coin_line = nullptr;
    QLabel* status_line = nullptr;
    QComboBox* coin_box = nullptr;
    QPushButton* btn_export_rounds = nullptr;
    QPushButton* btn_export_fills = nullptr;
    DailyBarChart* per_day_chart = nullptr;

  signals:
    void coin_changed(const QString& coin);
    void bot_activated(std::int64_t id);
    void export_rounds();
    void export_fills();
};

}  // namespace tarvel
