// The screens' charts show what they are given, and keep the candles readable beside a deep grid.
#include <gtest/gtest.h>

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QValueAxis>

#include "app/charts/charts.h"

namespace tarvel {
namespace {

constexpr std::int64_t kMinute = 60'000;

TEST(Charts, ThePriceChartDrawsCandlesTheGridAndTheFills) {
    PriceChart chart;
    chart.resize(800, 400);
    std::vector<ChartCandle> candles;
    for (int i = 0; i < 30; ++i) {
        const double open = 100.0 + (i % 5);
        candles.push_back(
            {1'750'000'000'000 + i * kMinute, open, open + 1.5, open - 1.0, open + 0.5});
    }
    chart.show_candles(candles, 2);
    ChartGrid grid;
    grid.entries = {99.0, 97.5, 40.0};  // the last lies far below what the candles show
    grid.take_profit = 102.0;
    grid.average = 99.2;
    chart.show_grid(grid);
    chart.show_fills({{candles[3].open_ms, 99.0, true}, {candles[9].open_ms, 102.0, false}});
    EXPECT_EQ(chart.candle_count(), 30);
    EXPECT_EQ(chart.grid_line_count(), 5);
    EXPECT_EQ(chart.fill_count(), 2);

    auto* price = qobject_cast<QValueAxis*>(chart.chart()->axes(Qt::Vertical).front());
    ASSERT_NE(price, nullptr);
    // Every candle and the grid's near lines show; the far row does not squash them.
    EXPECT_LT(price->min(), 97.5);
    EXPECT_GT(price->max(), 105.5);
    EXPECT_GT(price->min(), 40.0);

    // New candles replace the old ones; the grid's lines follow them.
    candles.erase(candles.begin(), candles.begin() + 10);
    chart.show_candles(candles, 2);
    EXPECT_EQ(chart.candle_count(), 20);
    EXPECT_EQ(chart.grid_line_count(), 5);
}

TEST(Charts, DailyBarsSplitGainsFromLossesAndALineTakesItsPoints) {
    DailyBarChart bars(QStringLiteral("Profit per day"));
    const std::int64_t day = 24 * 3600 * 1000LL;
    bars.show_days({{0, 12.5}, {day, -3.0}, {2 * day, 0.0}}, QStringLiteral("USDT"), 2);
    EXPECT_EQ(bars.bar_count(), 3);
    auto* series = qobject_cast<QBarSeries*>(bars.chart()->series().front());
    ASSERT_NE(series, nullptr);
    const auto sets = series->barSets();
    ASSERT_EQ(sets.size(), 2);
    EXPECT_DOUBLE_EQ(sets[0]->at(0), 12.5);
    EXPECT_DOUBLE_EQ(sets[0]->at(1), 0.0);
    EXPECT_DOUBLE_EQ(sets[1]->at(1), -3.0);

    LineChart line(QStringLiteral("Cumulative profit"));
    line.show_points({{0, 0.0}, {kMinute, 1.0}, {2 * kMinute, 0.5}}, QStringLiteral("USDT"), 2);
    EXPECT_EQ(line.point_count(), 3);
    line.show_points({}, QStringLiteral("USDT"), 2);
    EXPECT_EQ(line.point_count(), 0);
}

}  // namespace
}  // namespace tarvel
