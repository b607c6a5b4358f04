// The dashboard shows each bot's figures and the totals in the chosen coin, and opens a bot.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTableWidget>

#include "app/dashboard/dashboard.h"
#include "app/figures.h"

namespace tarvel {
namespace {

TEST(Dashboard, BotsTotalsAndTheCoinTheyAreValuedIn) {
    Dashboard board;
    board.set_coins({"USDT", "BTC", "EUR"}, "BTC");
    EXPECT_EQ(board.valued_in(), "BTC");
    QSignalSpy changed(&board, &Dashboard::coin_changed);
    board.coin_box->setCurrentText("USDT");
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), "USDT");

    DashboardBot long_bot;
    long_bot.id = 7;
    long_bot.pair = "BTC/USDT";
    long_bot.strategy = "LONG";
    long_bot.exchange = "Binance";
    long_bot.state = "RUNNING";
    long_bot.booked_in = "USDT";
    long_bot.quote = "USDT";
    long_bot.position = 0.00252;
    long_bot.position_value = 105.98;
    long_bot.unrealised = -1.2;
    long_bot.realised = {2.5, 14.0, 40.25, 167.9};
    long_bot.rounds_per_day = 12.3;
    DashboardBot short_bot = long_bot;
    short_bot.id = 8;
    short_bot.strategy = "SHORT";
    short_bot.state = "STOPPED";
    short_bot.booked_in = "BTC";
    short_bot.position = 0.0;
    short_bot.realised = {0.0001, 0.0002, 0.0003, 0.0004};
    DashboardTotals totals;
    totals.per_coin = {{"USDT", {2.5, 14.0, 40.25, 167.9}},
                       {"BTC", {0.0001, 0.0002, 0.0003, 0.0004}}};
    totals.valued_in = "USDT";
    totals.valued = {6.7, 22.4, 52.85, 184.7};
    totals.position_valued = 105.98;
    totals.unrealised_valued = -1.2;
    totals.rounds_per_day = 12.3;
    totals.unvalued = {"XYZ"};
    board.show_bots({long_bot, short_bot}, totals, {{0, 2.5}, {86'400'000, -1.0}});

    ASSERT_EQ(board.bots_table->rowCount(), 2);
    EXPECT_EQ(board.bots_table->item(0, 0)->text(), "BTC/USDT LONG · Binance  #7");
    EXPECT_EQ(board.bots_table->item(0, 8)->text(), "167.90");
    EXPECT_EQ(board.bots_table->item(1, 8)->text(), "0.00040000");  // booked in BTC
    EXPECT_EQ(board.bots_table->item(0, 4)->foreground().color(), QColor(kLossColor));
    const QString line = board.totals_line->text();
    EXPECT_TRUE(line.contains("+184.70 USDT")) << line.toStdString();
    EXPECT_TRUE(line.contains("open positions 105.98 USDT")) << line.toStdString();
    EXPECT_TRUE(board.per_coin_line->text().contains("Not in the totals (no price in USDT): XYZ"));
    EXPECT_EQ(board.per_day_chart->bar_count(), 2);

    QSignalSpy opened(&board, &Dashboard::bot_activated);
    emit board.bots_table->itemDoubleClicked(board.bots_table->item(1, 3));
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toLongLong(), 8);
}

}  // namespace
}  // namespace tarvel
