#pragma once

#include <QChartView>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

class QCandlestickSeries;
class QDateTimeAxis;
class QLineSeries;
class QScatterSeries;
class QValueAxis;
class QBarSeries;
class QBarSet;
class QBarCategoryAxis;

namespace tarvel {

// The charts of the screens, in the window's dark look, drawn by Qt Charts. They show what they
// are given and read nothing themselves: the data comes from work done off the GUI thread.

// One candle of a pair: its open time (UTC ms) and prices.
struct ChartCandle {
    std::int64_t open_ms = 0;
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
};

// A fill of the bot's round, marked on the price chart.
struct ChartFill {
    std::int64_t at_ms = 0;
    double price = 0.0;
    bool buy = true;
};

// The grid drawn over the candles: its entry prices, the take-profit and the average price.
struct ChartGrid {
    std::vector<double> entries;
    std::optional<double> take_profit;
    std::optional<double> average;
};

// A point of a line over time: cumulative profit, an equity curve.
struct ChartPoint {
    std::int64_t at_ms = 0;
    double value = 0.0;
};

// A pair's recent candles with the grid's lines and the round's fills; it follows the price as
// new candles come.
class PriceChart : public QChartView {
    Q_OBJECT

  public:
    explicit PriceChart(QWidget* parent = nullptr);

    // `places` is the market's price precision, for the axis labels.
    void show_candles(const std::vector<ChartCandle>& candles, int places);
    void show_grid(const ChartGrid& grid);
    void show_fills(const std::vector<ChartFill>& fills);
    void show_message(const QString& text);  // no candles to show, and why

    int candle_count() const;
    int grid_line_count() const;
    int fill_count() const;

  private:
    void fit_axes();
    void clear_lines();

    QCandlestickSeries* candles_ = nullptr;
    QScatterSeries* buys_ = nullptr;
    QScatterSeries* sells_ = nullptr;
    std::vector<QLineSeries*> lines_;
    QDateTimeAxis* time_ = nullptr;
    QValueAxis* price_ = nullptr;
    std::int64_t first_ms_ = 0;
    std::int64_t last_ms_ = 0;
    double low_ = 0.0;
    double high_ = 0.0;
};

// A value over time as a line (cumulative profit, an equity curve), in the coin it is counted in.
class LineChart : public QChartView {
    Q_OBJECT

  public:
    explicit LineChart(const QString& title, QWidget* parent = nullptr);
    void show_points(const std::vector<ChartPoint>& points, const QString& unit, int places);
    int point_count() const;

  private:
    QLineSeries* line_ = nullptr;
    QDateTimeAxis* time_ = nullptr;
    QValueAxis* value_ = nullptr;
};

// One value per day as bars (realised profit per day), gains green and losses red.
class DailyBarChart : public QChartView {
    Q_OBJECT

  public:
    explicit DailyBarChart(const QString& title, QWidget* parent = nullptr);
    // `days` are local midnights (UTC ms) with their values, oldest first.
    void show_days(const std::vector<ChartPoint>& days, const QString& unit, int places);
    int bar_count() const;

  private:
    QBarSeries* bars_ = nullptr;
    QBarSet* gains_ = nullptr;
    QBarSet* losses_ = nullptr;
    QBarCategoryAxis* days_ = nullptr;
    QValueAxis* value_ = nullptr;
};

}  // namespace tarvel
