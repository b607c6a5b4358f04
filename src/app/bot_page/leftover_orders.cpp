#include "app/bot_page/leftover_orders.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/figures.h"
#include "core/bot.h"

namespace tarvel {

namespace {

QString leftover_qs(const std::string& s) {
    return QString::fromStdString(s);
}

QTableWidgetItem* leftover_cell(const QString& text, Qt::Alignment alignment) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(alignment);
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

}  // namespace

LeftoverOrders::LeftoverOrders(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("leftover_orders"));
    setStyleSheet(QStringLiteral(
        "#leftover_orders { background-color: #1f2633; border: 1px solid #d1276b;"
        " border-radius: 5px; }\n"
        "QLabel { color: #dddddd; }\n"
        "QLabel#leftover_title { font-weight: 700; }\n"
        "QLabel#leftover_note { color: #9ca3af; }\n"
        "QPushButton#btn_cancel_leftovers { background-color: #d1276b; color: #ffffff;"
        " border: none; border-radius: 5px; padding: 6px 14px; }\n"
        "QPushButton#btn_cancel_leftovers:hover { background-color: #e0387b; }\n"
        "QPushButton#btn_cancel_leftovers:disabled { background-color: #4a505a; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(8);

    auto* head = new QHBoxLayout();
    title = new QLabel(this);
    title->setObjectName(QStringLiteral("leftover_title"));
    btn_cancel = new QPushButton(tr("Cancel these orders"), this);
    btn_cancel->setObjectName(QStringLiteral("btn_cancel_leftovers"));
    btn_cancel->setCursor(Qt::PointingHandCursor);
    head->addWidget(title, 1);
    head->addWidget(btn_cancel);
    layout->addLayout(head);

    table = new QTableWidget(0, 4, this);
    table->setObjectName(QStringLiteral("leftover_table"));
    table->setHorizontalHeaderLabels({tr("Order"), tr("Price"), tr("Amount"), tr("Value")});
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(table);

    note = new QLabel(this);
    note->setObjectName(QStringLiteral("leftover_note"));
    note->setWordWrap(true);
    layout->addWidget(note);

    connect(btn_cancel, &QPushButton::clicked, this, &LeftoverOrders::cancel);
    hide();
}

void LeftoverOrders::show_orders(const std::vector<StandingOrder>& orders, const Bot& bot,
                                 const QString& note_text) {
    orders_ = orders;
    set_busy(false);
    note->setText(note_text);
    note->setVisible(!note_text.isEmpty());
    if (orders.empty()) {
        table->setRowCount(0);
        // A cancel that cleared the list still says so; a panel with nothing to say goes.
        title->setText(tr("No order of this bot is left on the exchange."));
        btn_cancel->hide();
        table->hide();
        setVisible(!note_text.isEmpty());
        return;
    }
    title->setText(
        orders.size() == 1
            ? tr("1 order of this bot is still open on the exchange")
            : tr("%1 orders of this bot are still open on the exchange").arg(orders.size()));
    btn_cancel->show();
    table->show();
    const Figures f = Figures::of(bot);
    table->setRowCount(static_cast<int>(orders.size()));
    const auto right = Qt::AlignRight | Qt::AlignVCenter;
    for (std::size_t i = 0; i < orders.size(); ++i) {
        const auto& o = orders[i];
        const int r = static_cast<int>(i);
        const QString role = o.role == "take_profit" ? tr("take-profit %1").arg(leftover_qs(o.side))
                             : o.role == "exit"      ? tr("exit %1").arg(leftover_qs(o.side))
                                                     : tr("entry %1").arg(leftover_qs(o.side));
        table->setItem(r, 0, leftover_cell(role, Qt::AlignCenter));
        table->setItem(r, 1, leftover_cell(figure_text(o.price, f.price_places(o.price)), right));
        table->setItem(r, 2,
                       leftover_cell(figure_text(o.amount, f.amount_places(o.amount)) +
                                         QLatin1Char(' ') + leftover_qs(bot.base_currency),
                                     right));
        table->setItem(r, 3,
                       leftover_cell(figure_text(o.amount * o.price, f.quote) + QLatin1Char(' ') +
                                         leftover_qs(bot.stake_currency),
                                     right));
    }
    // As tall as its rows: a few orders need no scrolling box of their own.
    int height = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth();
    for (int r = 0; r < table->rowCount(); ++r) {
        height += table->rowHeight(r);
    }
    table->setFixedHeight(height);
    show();
}

void LeftoverOrders::set_busy(bool busy) {
    btn_cancel->setEnabled(!busy);
    btn_cancel->setText(busy ? tr("Cancelling…") : tr("Cancel these orders"));
}

}  // namespace tarvel
