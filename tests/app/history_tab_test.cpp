// The History tab lists rounds newest first with sums beneath, sorts by numbers, and tells which
// round the user picked.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QSignalSpy>
#include <QTableWidget>

#include "app/history/history_tab.h"

namespace tarvel {
namespace {

RoundView round_of(std::int64_t n, double profit, std::int64_t ended_ms) {
    RoundView r;
    r.round = n;
    r.started_ms = ended_ms - 60'000;
    r.ended_ms = ended_ms;
    r.rows_filled = 2;
    r.bought = 0.252;
    r.buy_price = 972.62;
    r.sold = 0.252;
    r.sell_price = 983;
    r.fees = {{"USDT", 0.24}, {"BNB", 0.0005}};
    r.fee_value = 0.39;
    r.profit = profit;
    r.profit_percent = profit / 2.45;
    r.ended = "take-profit";
    return r;
}

TEST(HistoryTab, RoundsNewestFirstSortedByNumbersWithTheirSumsAndTheirFills) {
    HistoryTab tab(QStringLiteral("BTC"), QStringLiteral("USDT"), QStringLiteral("USDT"));
    Figures f;
    f.price = 2;
    f.amount = 3;
    tab.set_figures(f);
    const std::int64_t t = 1'750'000'000'000;
    tab.show_rounds({round_of(1, 2.615, t), round_of(2, -10.36, t + 600'000),
                     round_of(3, 14.83, t + 1'200'000)});
    auto* table = tab.rounds_table;
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(0, 0)->text(), "3");
    EXPECT_EQ(table->item(2, 0)->text(), "1");
    EXPECT_EQ(table->item(1, 10)->text(), "-10.36");
    EXPECT_EQ(table->item(0, 8)->text(), "0.0005 BNB, 0.24 USDT");
    EXPECT_TRUE(tab.totals_line->text().contains("Total of 3 round(s): bought 0.756 BTC"))
        << tab.totals_line->text().toStdString();
    EXPECT_TRUE(tab.totals_line->text().contains("7.09 USDT"))
        << tab.totals_line->text().toStdString();
    EXPECT_EQ(tab.profit_chart->point_count(), 4);  // from nothing, then each round's end

    // By profit, as numbers: -10.36 < 2.615 < 14.83 (as texts "14.83" would sort before "2.62").
    table->sortItems(10, Qt::AscendingOrder);
    EXPECT_EQ(table->item(0, 0)->text(), "2");
    EXPECT_EQ(table->item(1, 0)->text(), "1");
    EXPECT_EQ(table->item(2, 0)->text(), "3");

    QSignalSpy picked(&tab, &HistoryTab::round_selected);
    table->selectRow(1);
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked.at(0).at(0).toLongLong(), 1);

    tab.show_fills(1, {{t - 50'000, "entry", "buy", 990, 0.101, 99.99, {{"USDT", 0.1}}, "11"},
                       {t, "take_profit", "sell", 983, 0.252, 247.716, {}, "12"}});
    EXPECT_EQ(tab.fills_title->text(), "Fills of round 1");
    ASSERT_EQ(tab.fills_table->rowCount(), 2);
    EXPECT_EQ(tab.fills_table->item(1, 1)->text(), "take-profit sell");
    EXPECT_EQ(tab.fills_table->item(1, 4)->text(), "247.72");
}

TEST(HistoryTab, AnAuditSaysWhatItFoundAndHoldsItsButtonsWhileItRuns) {
    HistoryTab tab(QStringLiteral("BTC"), QStringLiteral("USDT"), QStringLiteral("USDT"));
    QSignalSpy asked(&tab, &HistoryTab::audit);
    tab.btn_audit->click();
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.at(0).at(0).toDate(), tab.audit_from());
    tab.set_busy(QStringLiteral("Reading the exchange's fills…"));
    EXPECT_FALSE(tab.btn_audit->isEnabled());
    EXPECT_FALSE(tab.btn_export_rounds->isEnabled());
    tab.set_busy(QString());
    tab.show_audit(QStringLiteral("1 fill differs"), false);
    EXPECT_TRUE(tab.btn_audit->isEnabled());
    EXPECT_EQ(tab.audit_line->text(), "1 fill differs");
    EXPECT_TRUE(tab.audit_line->styleSheet().contains(kLossColor));
}

}  // namespace
}  // namespace tarvel
