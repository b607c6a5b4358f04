#pragma once

#include <QDate>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/charts/charts.h"
#include "app/figures.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;

namespace tarvel {

// One round as the History tab shows it: its figures as booked, in the bot's coins.
struct RoundView {
    std::int64_t round = 0;
    std::int64_t started_ms = 0;
    std::int64_t ended_ms = 0;  // 0 while it runs
    int rows_filled = 0;
    double bought = 0.0;  // base coin
    double buy_price = 0.0;
    double sold = 0.0;
    double sell_price = 0.0;
    std::map<std::string, double> fees;  // per coin, as paid
    double fee_value = 0.0;              // all of them in the quote coin
    double profit = 0.0;                 // in the coin the bot books
    double profit_percent = 0.0;         // of what the round spent
    std::string ended;                   // "take-profit", "sell-all", "forced stop", "" running
};

// One fill of a round.
struct FillView {
    std::int64_t at_ms = 0;
    std::string role;  // "entry", "take_profit", "exit"
    std::string side;
    double price = 0.0;
    double amount = 0.0;
    double cost = 0.0;
    std::map<std::string, double> fees;
    std::string order_id;
};

// The bot page's History tab: the bot's rounds (newest first, sortable, with a totals row), the
// cumulative profit over time, a selected round's fills, and the commands to export the rounds
// and fills as CSV and to audit them against the exchange. It shows what it is given; the page
// reads the database and the exchange off the GUI thread.
class HistoryTab : public QWidget {
    Q_OBJECT

  public:
    HistoryTab(QString base, QString quote, QString booked_in, QWidget* parent = nullptr);

    void set_figures(const Figures& figures);
    void show_rounds(const std::vector<RoundView>& rounds);
    void show_fills(std::int64_t round, const std::vector<FillView>& fills);
    // What the last audit found, in a line under the commands: "matches the exchange" or the
    // differences. Red when they differ.
    void show_audit(const QString& text, bool matches);
    void set_busy(const QString& what);  // "Reading the exchange's fills…"; empty when idle
    // For rounds that are not the bot's own (a backtest's): no export, no audit.
    void hide_commands();

    QDate audit_from() const;
    QDate audit_to() const;

    QTableWidget* rounds_table = nullptr;
    QTableWidget* fills_table = nullptr;
    LineChart* profit_chart = nullptr;
    QPushButton* btn_export_rounds = nullptr;
    QPushButton* btn_export_fills = nullptr;
    QPushButton* btn_audit = nullptr;
    QDateEdit* from_edit = nullptr;
    QDateEdit* to_edit = nullptr;
    QLabel* audit_line = nullptr;
    QLabel* fills_title = nullptr;
    // Under the rounds, whatever their sort: the sums of all of them.
    QLabel* totals_line = nullptr;

  private:
    QLabel* from_label_ = nullptr;
    QLabel* to_label_ = nullptr;

  public:
  signals:
    void round_selected(std::int64_t round);
    void export_rounds();
    void export_fills();
    void audit(QDate from, QDate to);

  private:
    void show_totals(const std::vector<RoundView>& rounds);
    QString fees_text(const std::map<std::string, double>& fees) const;

    QString base_;
    QString quote_;
    QString booked_in_;
    Figures figures_;
};

}  // namespace tarvel
