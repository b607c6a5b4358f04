#include "app/history/history_tab.h"

#include <QDateEdit>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "app/figure_table.h"
#include "base/display_number.h"

namespace tarvel {

namespace {

QString time_text(std::int64_t ms) {
    if (ms <= 0) {
        return QStringLiteral("-");
    }
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(
        QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString ended_text(const std::string& how) {
    if (how.empty()) {
        return HistoryTab::tr("running");
    }
    return QString::fromStdString(how);
}

QPushButton* command(QWidget* parent, const QString& name, const QString& text,
                     const QString& tip) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(30);
    // Its whole text, padding included, however narrow the page: the bar gives way elsewhere.
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(text) + 34);
    return b;
}

const char* kRoundColumns[] = {"Round",    "Started",  "Ended",     "Rows", "Bought",
                               "Avg. buy", "Sold",     "Avg. sell", "Fees", "Fees value",
                               "Profit",   "Profit %", "End"};

}  // namespace

HistoryTab::HistoryTab(QString base, QString quote, QString booked_in, QWidget* parent)
    : QWidget(parent),
      base_(std::move(base)),
      quote_(std::move(quote)),
      booked_in_(std::move(booked_in)) {
    setObjectName(QStringLiteral("history_tab"));
    // The page's command look for its buttons and date fields.
    setStyleSheet(QStringLiteral(
        "#history_tab QPushButton { background-color: #2c3644; color: rgb(220, 224, 230); "
        "border: none; border-radius: 5px; padding: 4px 12px; }"
        "#history_tab QPushButton:hover { background-color: rgb(59, 130, 246); }"
        "#history_tab QPushButton:disabled { color: rgb(110, 116, 126); }"
        "#history_tab QDateEdit { color: rgb(27, 29, 35); background-color: #D1D5DB; border: none; "
        "border-radius: 5px; padding: 3px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 10, 0, 0);
    layout->setSpacing(8);

    auto* bar = new QHBoxLayout();
    btn_export_rounds = command(this, QStringLiteral("btn_export_rounds"), tr("Export rounds"),
                                tr("Save the rounds as a CSV file for a spreadsheet"));
    btn_export_fills = command(this, QStringLiteral("btn_export_fills"), tr("Export fills"),
                               tr("Save every fill of the rounds as a CSV file"));
    from_edit = new QDateEdit(QDate::currentDate().addDays(-30), this);
    from_edit->setObjectName(QStringLiteral("audit_from"));
    from_edit->setCalendarPopup(true);
    from_edit->setAccessibleName(tr("Audit from"));
    to_edit = new QDateEdit(QDate::currentDate(), this);
    to_edit->setObjectName(QStringLiteral("audit_to"));
    to_edit->setCalendarPopup(true);
    to_edit->setAccessibleName(tr("Audit to"));
    for (auto* edit : {from_edit, to_edit}) {
        edit->setMaximumWidth(120);
    }
    btn_audit = command(this, QStringLiteral("btn_audit"), tr("Check with the exchange"),
                        tr("Read the exchange's own fills of the bot's orders in the period and "
                           "compare them with the booked rounds"));
    bar->addWidget(btn_export_rounds);
    bar->addWidget(btn_export_fills);
    bar->addStretch(1);
    // The audit's period and command on a line of their own: beside the exports they would not
    // fit a narrow page.
    from_label_ = new QLabel(tr("From"), this);
    from_label_->setBuddy(from_edit);
    to_label_ = new QLabel(tr("to"), this);
    to_label_->setBuddy(to_edit);
    auto* audit_bar = new QHBoxLayout();
    audit_bar->addWidget(from_label_);
    audit_bar->addWidget(from_edit);
    audit_bar->addWidget(to_label_);
    audit_bar->addWidget(to_edit);
    audit_bar->addWidget(btn_audit);
    audit_bar->addStretch(1);
    layout->addLayout(bar);
    layout->addLayout(audit_bar);

    audit_line = new QLabel(this);
    audit_line->setObjectName(QStringLiteral("audit_line"));
    audit_line->setWordWrap(true);
    audit_line->hide();
    layout->addWidget(audit_line);

    auto* split = new QSplitter(Qt::Vertical, this);
    split->setChildrenCollapsible(false);
    QStringList headers;
    for (const char* h : kRoundColumns) {
        headers << tr(h);
    }
    rounds_table = figure_table(QStringLiteral("rounds_table"), headers, split);
    rounds_table->horizontalHeader()->setStretchLastSection(true);
    rounds_table->setAccessibleName(tr("Rounds"));
    rounds_table->setMinimumHeight(150);

    auto* lower = new QWidget(split);
    auto* lower_layout = new QHBoxLayout(lower);
    lower_layout->setContentsMargins(0, 0, 0, 0);
    profit_chart = new LineChart(tr("Cumulative profit"), lower);
    profit_chart->setObjectName(QStringLiteral("profit_chart"));
    auto* fills_box = new QWidget(lower);
    auto* fills_layout = new QVBoxLayout(fills_box);
    fills_layout->setContentsMargins(0, 0, 0, 0);
    fills_title = new QLabel(tr("Select a round to see its fills"), fills_box);
    fills_title->setObjectName(QStringLiteral("fills_title"));
    fills_table = figure_table(
        QStringLiteral("fills_table"),
        {tr("Time"), tr("Order"), tr("Price"), tr("Amount"), tr("Cost"), tr("Fee")}, fills_box);
    fills_table->horizontalHeader()->setStretchLastSection(true);
    fills_table->setAccessibleName(tr("Fills of the selected round"));
    fills_layout->addWidget(fills_title);
    fills_layout->addWidget(fills_table, 1);
    lower_layout->addWidget(profit_chart, 1);
    lower_layout->addWidget(fills_box, 1);
    auto* upper = new QWidget(split);
    auto* upper_layout = new QVBoxLayout(upper);
    upper_layout->setContentsMargins(0, 0, 0, 0);
    upper_layout->setSpacing(4);
    rounds_table->setParent(upper);
    totals_line = new QLabel(upper);
    totals_line->setObjectName(QStringLiteral("totals_line"));
    totals_line->setTextFormat(Qt::RichText);
    totals_line->setWordWrap(true);
    upper_layout->addWidget(rounds_table, 1);
    upper_layout->addWidget(totals_line);
    split->addWidget(upper);
    split->addWidget(lower);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    connect(btn_export_rounds, &QPushButton::clicked, this, &HistoryTab::export_rounds);
    connect(btn_export_fills, &QPushButton::clicked, this, &HistoryTab::export_fills);
    connect(btn_audit, &QPushButton::clicked, this,
            [this] { emit audit(from_edit->date(), to_edit->date()); });
    connect(rounds_table, &QTableWidget::itemSelectionChanged, this, [this] {
        const auto rows = rounds_table->selectionModel()->selectedRows();
        if (rows.isEmpty()) {
            return;
        }
        const QTableWidgetItem* first = rounds_table->item(rows.front().row(), 0);
        if (first != nullptr && first->data(Qt::UserRole + 1).toBool()) {
            emit round_selected(first->data(Qt::UserRole).toLongLong());
        }
    });
}

void HistoryTab::set_figures(const Figures& figures) {
    figures_ = figures;
}

QString HistoryTab::fees_text(const std::map<std::string, double>& fees) const {
    QStringList parts;
    for (const auto& [coin, amount] : fees) {
        if (amount == 0.0) {
            continue;
        }
        const QString c = QString::fromStdString(coin);
        // A fee is often finer than the lot step (0.0000008 BTC): its own digits.
        const int places = fitting_decimals(amount);
        parts << figure_text(amount, places) + QLatin1Char(' ') + c;
    }
    return parts.isEmpty() ? QStringLiteral("-") : parts.join(QStringLiteral(", "));
}

void HistoryTab::show_rounds(const std::vector<RoundView>& rounds) {
    const bool sorting = rounds_table->isSortingEnabled();
    rounds_table->setSortingEnabled(false);
    rounds_table->setRowCount(0);
    std::vector<const RoundView*> newest_first;
    for (const auto& r : rounds) {
        newest_first.push_back(&r);
    }
    std::sort(newest_first.begin(), newest_first.end(),
              [](const RoundView* a, const RoundView* b) { return a->round > b->round; });
    rounds_table->setRowCount(static_cast<int>(newest_first.size()));
    // Newest first until the user sorts by another column.
    const int grid_places = figures_.grid;
    int row = 0;
    for (const RoundView* r : newest_first) {
        auto* number = new NumberItem(QString::number(r->round), static_cast<double>(r->round));
        number->setData(Qt::UserRole + 1, true);  // a round, not the totals
        rounds_table->setItem(row, 0, number);
        rounds_table->setItem(
            row, 1, new NumberItem(time_text(r->started_ms), static_cast<double>(r->started_ms)));
        rounds_table->setItem(
            row, 2, new NumberItem(time_text(r->ended_ms), static_cast<double>(r->ended_ms)));
        rounds_table->setItem(
            row, 3,
            new NumberItem(QString::number(r->rows_filled), static_cast<double>(r->rows_filled)));
        rounds_table->setItem(
            row, 4,
            new NumberItem(figure_text(r->bought, figures_.amount_places(r->bought)), r->bought));
        rounds_table->setItem(
            row, 5,
            new NumberItem(figure_text(r->buy_price, figures_.price_places(r->buy_price)),
                           r->buy_price));
        rounds_table->setItem(
            row, 6, new NumberItem(figure_text(r->sold, figures_.amount_places(r->sold)), r->sold));
        rounds_table->setItem(
            row, 7,
            new NumberItem(figure_text(r->sell_price, figures_.price_places(r->sell_price)),
                           r->sell_price));
        rounds_table->setItem(row, 8, new QTableWidgetItem(fees_text(r->fees)));
        rounds_table->setItem(
            row, 9, new NumberItem(figure_text(r->fee_value, figures_.quote), r->fee_value));
        auto* profit = new NumberItem(figure_text(r->profit, grid_places), r->profit);
        if (const auto color = profit_color(r->profit, grid_places)) {
            profit->setForeground(*color);
        }
        rounds_table->setItem(row, 10, profit);
        rounds_table->setItem(row, 11,
                              new NumberItem(percent_text(r->profit_percent), r->profit_percent));
        rounds_table->setItem(row, 12, new QTableWidgetItem(ended_text(r->ended)));
        ++row;
    }
    show_totals(rounds);
    rounds_table->setSortingEnabled(true);
    if (!sorting) {
        rounds_table->sortItems(0, Qt::DescendingOrder);
    }

    // The profit booked over time, round by round in the order they ended.
    std::vector<ChartPoint> points;
    std::vector<const RoundView*> by_end;
    for (const auto& r : rounds) {
        if (r.ended_ms > 0) {
            by_end.push_back(&r);
        }
    }
    std::sort(by_end.begin(), by_end.end(),
              [](const RoundView* a, const RoundView* b) { return a->ended_ms < b->ended_ms; });
    double sum = 0.0;
    if (!by_end.empty()) {
        points.push_back(
            {by_end.front()->started_ms > 0 ? by_end.front()->started_ms : by_end.front()->ended_ms,
             0.0});
    }
    for (const RoundView* r : by_end) {
        sum += r->profit;
        points.push_back({r->ended_ms, sum});
    }
    profit_chart->show_points(points, booked_in_, grid_places);
}

void HistoryTab::show_totals(const std::vector<RoundView>& rounds) {
    double bought = 0.0;
    double sold = 0.0;
    double fee_value = 0.0;
    double profit = 0.0;
    std::map<std::string, double> fees;
    for (const auto& r : rounds) {
        bought += r.bought;
        sold += r.sold;
        fee_value += r.fee_value;
        profit += r.profit;
        for (const auto& [coin, amount] : r.fees) {
            fees[coin] += amount;
        }
    }
    const QString profit_text = figure_text(profit, figures_.grid) + QLatin1Char(' ') + booked_in_;
    const auto color = profit_color(profit, figures_.grid);
    totals_line->setText(
        tr("Total of %n round(s): bought %1 %2, sold %3 %2, fees %4 (%5 %6), profit %7", nullptr,
           static_cast<int>(rounds.size()))
            .arg(figure_text(bought, figures_.amount_places(bought)), base_,
                 figure_text(sold, figures_.amount_places(sold)), fees_text(fees),
                 figure_text(fee_value, figures_.quote), quote_,
                 color ? QStringLiteral("<span style=\"color: %1;\">%2</span>")
                             .arg(color->name(), profit_text)
                       : profit_text));
}

void HistoryTab::show_fills(std::int64_t round, const std::vector<FillView>& fills) {
    fills_title->setText(tr("Fills of round %1").arg(round));
    fills_table->setRowCount(static_cast<int>(fills.size()));
    int row = 0;
    for (const auto& f : fills) {
        const QString what = QString::fromStdString(
            (f.role == "take_profit" ? std::string("take-profit") : f.role) + " " + f.side);
        fills_table->setItem(row, 0, new QTableWidgetItem(time_text(f.at_ms)));
        fills_table->setItem(row, 1, new QTableWidgetItem(what));
        fills_table->setItem(
            row, 2, new NumberItem(figure_text(f.price, figures_.price_places(f.price)), f.price));
        fills_table->setItem(
            row, 3,
            new NumberItem(figure_text(f.amount, figures_.amount_places(f.amount)), f.amount));
        fills_table->setItem(row, 4, new NumberItem(figure_text(f.cost, figures_.quote), f.cost));
        fills_table->setItem(row, 5, new QTableWidgetItem(fees_text(f.fees)));
        ++row;
    }
}

void HistoryTab::show_audit(const QString& text, bool matches) {
    audit_line->setText(text);
    audit_line->setStyleSheet(matches
                                  ? QStringLiteral("color: %1;").arg(QLatin1String(kGainColor))
                                  : QStringLiteral("color: %1;").arg(QLatin1String(kLossColor)));
    audit_line->show();
}

void HistoryTab::set_busy(const QString& what) {
    const bool busy = !what.isEmpty();
    btn_audit->setEnabled(!busy);
    btn_export_rounds->setEnabled(!busy);
    btn_export_fills->setEnabled(!busy);
    if (busy) {
        audit_line->setStyleSheet(QString());
        audit_line->setText(what);
        audit_line->show();
    }
}

void HistoryTab::hide_commands() {
    for (QWidget* w :
         std::initializer_list<QWidget*>{btn_export_rounds, btn_export_fills, btn_audit, from_edit,
                                         to_edit, from_label_, to_label_}) {
        w->hide();
    }
}

QDate HistoryTab::audit_from() const {
    return from_edit->date();
}

QDate HistoryTab::audit_to() const {
    return to_edit->date();
}

}  // namespace tarvel
