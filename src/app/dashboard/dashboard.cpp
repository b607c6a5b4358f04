#include "app/dashboard/dashboard.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QVBoxLayout>
#include <algorithm>

#include "app/figure_table.h"
#include "app/figures.h"
#include "base/display_number.h"

namespace tarvel {

namespace {

QString board_text(const std::string& s) {
    return QString::fromStdString(s);
}

QTableWidgetItem* money(double value, const std::string& coin, bool coloured) {
    const int places = coin_decimals(coin);
    auto* item = new NumberItem(figure_text(value, places), value);
    if (coloured) {
        if (const auto color = profit_color(value, places)) {
            item->setForeground(*color);
        }
    }
    return item;
}

QString signed_text(double value, int places) {
    const QString text = figure_text(value, places);
    return display_sign(value, places) > 0 ? QLatin1Char('+') + text : text;
}

QString coloured(double value, int places, const QString& unit) {
    const QString text = signed_text(value, places) + QLatin1Char(' ') + unit;
    const auto color = profit_color(value, places);
    return color ? QStringLiteral("<span style=\"color: %1;\">%2</span>").arg(color->name(), text)
                 : text;
}

// The window's dark look for the page's table and its coin box, as the bot page has it.
const char* kSheet = R"(
QWidget#dashboard, QWidget#dashboard QLabel { color: rgb(179, 179, 179); }
QTableWidget {
    background-color: #1F2835;
    gridline-color: #2c3644;
    alternate-background-color: #242e3c;
    color: rgb(200, 204, 210);
    border: none;
    border-radius: 5px;
}
QTableWidget::item:selected { background-color: #2c3644; color: #fff; }
QPushButton {
    background-color: #2c3644;
    color: rgb(220, 224, 230);
    border: none;
    border-radius: 5px;
    padding: 4px 12px;
}
QPushButton:hover { background-color: rgb(59, 130, 246); }
QPushButton:disabled { color: rgb(110, 116, 126); }
QHeaderView { background-color: transparent; }
QHeaderView::section {
    background-color: #2c3644;
    color: rgb(179, 179, 179);
    border: none;
    padding: 5px;
}
QComboBox {
    color: rgb(27, 29, 35);
    background-color: #D1D5DB;
    border: none;
    border-radius: 5px;
    padding: 3px 8px;
    combobox-popup: 0;
}
QComboBox::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: top right;
    width: 20px;
    background-color: #abafb5;
    border-top-right-radius: 5px;
    border-bottom-right-radius: 5px;
    image: url(:/icons_svg/images/icons_svg/icon_down.svg);
}
QComboBox QAbstractItemView {
    color: rgb(220, 224, 230);
    background-color: #2c3644;
    selection-background-color: rgb(59, 130, 246);
}
)";

const char* kColumns[] = {"Bot",   "State",  "Position", "Value",    "Unrealised",
                          "Today", "7 days", "30 days",  "All time", "Rounds/day"};

}  // namespace

Dashboard::Dashboard(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dashboard"));
    setStyleSheet(QString::fromLatin1(kSheet));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    auto* head = new QHBoxLayout();
    auto* title = new QLabel(tr("What the bots made"), this);
    title->setObjectName(QStringLiteral("dashboard_title"));
    title->setStyleSheet(QStringLiteral("font: 600 12pt \"Segoe UI\"; color: rgb(220, 224, 230);"));
    head->addWidget(title);
    head->addStretch(1);
    // Every bot's rounds and fills for a spreadsheet or a tax tool.
    btn_export_rounds = new QPushButton(tr("Export rounds"), this);
    btn_export_rounds->setObjectName(QStringLiteral("btn_export_all_rounds"));
    btn_export_fills = new QPushButton(tr("Export fills"), this);
    btn_export_fills->setObjectName(QStringLiteral("btn_export_all_fills"));
    for (auto* b : {btn_export_rounds, btn_export_fills}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumHeight(28);
        head->addWidget(b);
    }
    connect(btn_export_rounds, &QPushButton::clicked, this, &Dashboard::export_rounds);
    connect(btn_export_fills, &QPushButton::clicked, this, &Dashboard::export_fills);
    head->addSpacing(12);
    auto* coin_label = new QLabel(tr("Valued in"), this);
    coin_box = new QComboBox(this);
    coin_box->setObjectName(QStringLiteral("valued_in"));
    coin_box->setAccessibleName(tr("Coin the totals are valued in"));
    coin_box->setMinimumWidth(90);
    coin_label->setBuddy(coin_box);
    head->addWidget(coin_label);
    head->addWidget(coin_box);
    layout->addLayout(head);

    totals_line = new QLabel(this);
    totals_line->setObjectName(QStringLiteral("totals_line"));
    totals_line->setTextFormat(Qt::RichText);
    totals_line->setWordWrap(true);
    totals_line->setStyleSheet(QStringLiteral("font: 500 11pt \"Segoe UI\";"));
    layout->addWidget(totals_line);
    per_coin_line = new QLabel(this);
    per_coin_line->setObjectName(QStringLiteral("per_coin_line"));
    per_coin_line->setTextFormat(Qt::RichText);
    per_coin_line->setWordWrap(true);
    layout->addWidget(per_coin_line);

    QStringList headers;
    for (const char* h : kColumns) {
        headers << tr(h);
    }
    bots_table = figure_table(QStringLiteral("dashboard_bots"), headers, this);
    bots_table->horizontalHeader()->setStretchLastSection(true);
    // By name until the user sorts by another column.
    bots_table->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    bots_table->setSortingEnabled(true);
    bots_table->setAccessibleName(tr("Bots and their profits"));
    bots_table->setToolTip(tr("Double-click a bot to open its page"));
    layout->addWidget(bots_table, 3);

    per_day_chart = new DailyBarChart(tr("Realised profit per day, last 14 days"), this);
    per_day_chart->setObjectName(QStringLiteral("per_day_chart"));
    layout->addWidget(per_day_chart, 2);

    status_line = new QLabel(this);
    status_line->setObjectName(QStringLiteral("status_line"));
    status_line->setStyleSheet(QStringLiteral("color: rgb(138, 147, 163); font-size: 11px;"));
    layout->addWidget(status_line);

    connect(coin_box, &QComboBox::currentTextChanged, this, &Dashboard::coin_changed);
    connect(bots_table, &QTableWidget::itemDoubleClicked, this, [this](QTableWidgetItem* item) {
        const QTableWidgetItem* first = bots_table->item(item->row(), 0);
        if (first != nullptr) {
            emit bot_activated(first->data(Qt::UserRole + 1).toLongLong());
        }
    });
}

void Dashboard::set_coins(const QStringList& coins, const QString& chosen) {
    const QSignalBlocker quiet(coin_box);
    coin_box->clear();
    coin_box->addItems(coins);
    const int at = coin_box->findText(chosen);
    coin_box->setCurrentIndex(at >= 0 ? at : 0);
}

QString Dashboard::valued_in() const {
    return coin_box->currentText();
}

void Dashboard::show_status(const QString& text) {
    status_line->setText(text);
}

void Dashboard::show_bots(const std::vector<DashboardBot>& bots, const DashboardTotals& totals,
                          const std::vector<ChartPoint>& per_day) {
    bots_table->setSortingEnabled(false);
    bots_table->setRowCount(static_cast<int>(bots.size()));
    int row = 0;
    for (const auto& b : bots) {
        auto* name = new QTableWidgetItem(board_text(b.pair + " " + b.strategy + " · " +
                                                     b.exchange + "  #" + std::to_string(b.id)));
        name->setData(Qt::UserRole + 1, static_cast<qlonglong>(b.id));
        name->setToolTip(board_text(b.name));
        bots_table->setItem(row, 0, name);
        auto* state = new QTableWidgetItem(board_text(b.state));
        state->setTextAlignment(Qt::AlignCenter);
        bots_table->setItem(row, 1, state);
        const std::string base = b.pair.substr(0, b.pair.find('/'));
        bots_table->setItem(
            row, 2,
            new NumberItem(b.position > 0.0
                               ? figure_text(b.position, fitting_decimals(b.position)) +
                                     QLatin1Char(' ') + board_text(base)
                               : QStringLiteral("-"),
                           b.position));
        bots_table->setItem(row, 3, money(b.position_value, b.quote, false));
        bots_table->setItem(row, 4, money(b.unrealised, b.quote, true));
        for (int p = 0; p < kPeriods; ++p) {
            bots_table->setItem(row, 5 + p,
                                money(b.realised[static_cast<std::size_t>(p)], b.booked_in, true));
        }
        bots_table->setItem(
            row, 9, new NumberItem(QString::number(b.rounds_per_day, 'f', 1), b.rounds_per_day));
        ++row;
    }
    bots_table->setSortingEnabled(true);

    const QString unit = board_text(totals.valued_in);
    const int places = coin_decimals(totals.valued_in);
    totals_line->setText(
        tr("Today %1 · 7 days %2 · 30 days %3 · all time %4 · open positions %5 (%6 unrealised) "
           "· %7 rounds a day")
            .arg(coloured(totals.valued[0], places, unit), coloured(totals.valued[1], places, unit),
                 coloured(totals.valued[2], places, unit), coloured(totals.valued[3], places, unit),
                 figure_text(totals.position_valued, places) + QLatin1Char(' ') + unit,
                 coloured(totals.unrealised_valued, places, unit),
                 QString::number(totals.rounds_per_day, 'f', 1)));
    QStringList coins;
    for (const auto& [coin, figures] : totals.per_coin) {
        const int p = coin_decimals(coin);
        coins << tr("%1: today %2, all time %3")
                     .arg(board_text(coin), coloured(figures[0], p, board_text(coin)),
                          coloured(figures[3], p, board_text(coin)));
    }
    QString per_coin = coins.join(QStringLiteral(" &nbsp;·&nbsp; "));
    if (!totals.unvalued.empty()) {
        QStringList left;
        for (const auto& c : totals.unvalued) {
            left << board_text(c);
        }
        per_coin += tr("<br>Not in the totals (no price in %1): %2").arg(unit, left.join(", "));
    }
    per_coin_line->setText(per_coin);
    // The last two weeks: a bar and a day's number each, readable at any window size.
    const std::size_t shown = std::min<std::size_t>(per_day.size(), 14);
    per_day_chart->show_days(
        std::vector<ChartPoint>(per_day.end() - static_cast<std::ptrdiff_t>(shown), per_day.end()),
        unit, places);
}

}  // namespace tarvel
