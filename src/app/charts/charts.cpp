#include "app/charts/charts.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCandlestickSeries>
#include <QCandlestickSet>
#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPen>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

#include "app/figures.h"

namespace tarvel {

namespace {

const QColor kBackground(0x1f, 0x28, 0x35);
const QColor kGridLine(0x2c, 0x36, 0x44);
const QColor kLabel(0xb3, 0xb3, 0xb3);
const QColor kEntry(0x60, 0xa5, 0xfa);
const QColor kTakeProfit{QLatin1String(kGainColor)};
const QColor kAverage(0xf5, 0xb9, 0x42);

// The view around a chart: no frame and no light background of its own.
void plain_view(QChartView* view) {
    view->setFrameShape(QFrame::NoFrame);
    view->setBackgroundBrush(Qt::transparent);
    view->setStyleSheet(QStringLiteral("background: transparent;"));
    view->setRenderHint(QPainter::Antialiasing);
}

// The window's look on a chart: its panel colour, light labels, faint grid lines.
QChart* dark_chart(const QString& title) {
    auto* chart = new QChart();
    chart->setBackgroundBrush(kBackground);
    chart->setBackgroundRoundness(5);
    chart->setPlotAreaBackgroundVisible(false);
    chart->setMargins(QMargins(6, 6, 6, 6));
    chart->legend()->setLabelColor(kLabel);
    chart->legend()->setAlignment(Qt::AlignBottom);
    if (!title.isEmpty()) {
        chart->setTitle(title);
        chart->setTitleBrush(kLabel);
    }
    chart->setAnimationOptions(QChart::NoAnimation);
    return chart;
}

void style_axis(QAbstractAxis* axis) {
    axis->setLabelsColor(kLabel);
    axis->setGridLineColor(kGridLine);
    axis->setLinePenColor(kGridLine);
    axis->setTitleBrush(kLabel);
}

// A time axis's format for the span it shows: hours within a day, dates beyond.
QString time_format(std::int64_t span_ms) {
    return span_ms <= 36LL * 3600 * 1000 ? QStringLiteral("HH:mm") : QStringLiteral("dd MMM");
}

QDateTime local(std::int64_t ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
}

// Room above and below the values, so that no line sits on the frame.
std::pair<double, double> padded(double low, double high) {
    if (!(high > low)) {
        // One value only (nothing booked yet reads 0): a span around it that its labels can
        // tell apart.
        const double pad = high != 0.0 ? std::fabs(high) * 0.01 : 1.0;
        return {low - pad, high + pad};
    }
    const double pad = (high - low) * 0.06;
    return {low - pad, high + pad};
}

// The chart's two axes, styled, with the series drawn against them.
void add_axes(QChart* chart, QAbstractAxis* x, QAbstractAxis* y, Qt::Alignment y_side,
              const std::vector<QAbstractSeries*>& series) {
    style_axis(x);
    style_axis(y);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, y_side);
    for (auto* s : series) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
}

QString axis_format(int places) {
    return QStringLiteral("%.") + QString::number(std::clamp(places, 0, 8)) + QLatin1Char('f');
}

}  // namespace

// --- price chart -----------------------------------------------------------------------------

PriceChart::PriceChart(QWidget* parent) : QChartView(parent) {
    setObjectName(QStringLiteral("price_chart"));
    plain_view(this);
    setMinimumHeight(220);
    auto* chart = dark_chart(QString());
    candles_ = new QCandlestickSeries();
    candles_->setName(tr("Price"));
    candles_->setIncreasingColor(QColor(QLatin1String(kGainColor)));
    candles_->setDecreasingColor(QColor(QLatin1String(kLossColor)));
    candles_->setBodyOutlineVisible(false);
    candles_->setMaximumColumnWidth(8);
    chart->addSeries(candles_);
    buys_ = new QScatterSeries();
    buys_->setName(tr("Bought"));
    buys_->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
    buys_->setMarkerSize(11);
    buys_->setColor(kEntry);
    buys_->setBorderColor(Qt::white);
    chart->addSeries(buys_);
    sells_ = new QScatterSeries();
    sells_->setName(tr("Sold"));
    sells_->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    sells_->setMarkerSize(10);
    sells_->setColor(kTakeProfit);
    sells_->setBorderColor(Qt::white);
    chart->addSeries(sells_);
    time_ = new QDateTimeAxis();
    price_ = new QValueAxis();
    add_axes(chart, time_, price_, Qt::AlignRight, {candles_, buys_, sells_});
    setChart(chart);
}

void PriceChart::show_candles(const std::vector<ChartCandle>& candles, int places) {
    candles_->clear();
    low_ = std::numeric_limits<double>::max();
    high_ = std::numeric_limits<double>::lowest();
    QList<QCandlestickSet*> sets;
    sets.reserve(static_cast<qsizetype>(candles.size()));
    for (const auto& c : candles) {
        sets.append(
            new QCandlestickSet(c.open, c.high, c.low, c.close, static_cast<qreal>(c.open_ms)));
        low_ = std::min(low_, c.low);
        high_ = std::max(high_, c.high);
    }
    candles_->append(sets);
    first_ms_ = candles.empty() ? 0 : candles.front().open_ms;
    last_ms_ = candles.empty() ? 0 : candles.back().open_ms;
    price_->setLabelFormat(axis_format(places));
    chart()->setTitle(QString());
    fit_axes();
}

void PriceChart::clear_lines() {
    for (auto* line : lines_) {
        chart()->removeSeries(line);
        delete line;
    }
    lines_.clear();
}

void PriceChart::show_grid(const ChartGrid& grid) {
    clear_lines();
    const auto add_line = [&](double price, const QColor& color, Qt::PenStyle style,
                              const QString& name) {
        auto* line = new QLineSeries();
        QPen pen(color);
        pen.setWidthF(1.2);
        pen.setStyle(style);
        line->setPen(pen);
        line->setName(name);
        chart()->addSeries(line);
        line->attachAxis(time_);
        line->attachAxis(price_);
        lines_.push_back(line);
        line->setProperty("price", price);
        return line;
    };
    bool first = true;
    for (const double entry : grid.entries) {
        auto* line = add_line(entry, kEntry, Qt::DotLine, tr("Entry orders"));
        // One legend entry for all rows of the grid.
        if (!first) {
            for (auto* marker : chart()->legend()->markers(line)) {
                marker->setVisible(false);
            }
        }
        first = false;
    }
    if (grid.take_profit) {
        add_line(*grid.take_profit, kTakeProfit, Qt::DashLine, tr("Take-profit"));
    }
    if (grid.average) {
        add_line(*grid.average, kAverage, Qt::SolidLine, tr("Average price"));
    }
    fit_axes();
}

void PriceChart::show_fills(const std::vector<ChartFill>& fills) {
    buys_->clear();
    sells_->clear();
    for (const auto& f : fills) {
        (f.buy ? buys_ : sells_)->append(static_cast<qreal>(f.at_ms), f.price);
    }
    fit_axes();
}

void PriceChart::show_message(const QString& text) {
    chart()->setTitle(text);
}

void PriceChart::fit_axes() {
    if (first_ms_ == 0 && last_ms_ == 0) {
        return;
    }
    // The candles set the time; the price takes in the grid too, as far as it reaches within a
    // few times the candles' own range, so that a deep grid does not flatten them to a line.
    double low = low_;
    double high = high_;
    const double range = std::max(high_ - low_, high_ * 0.002);
    for (auto* line : lines_) {
        const double p = line->property("price").toDouble();
        if (p >= low_ - 3 * range && p <= high_ + 3 * range) {
            low = std::min(low, p);
            high = std::max(high, p);
        }
    }
    const auto [bottom, top] = padded(low, high);
    price_->setRange(bottom, top);
    // Half a candle's width at each end, so that the first and last bodies show whole.
    const std::int64_t step =
        candles_->count() > 1 ? (last_ms_ - first_ms_) / (candles_->count() - 1) : 60'000;
    time_->setRange(local(first_ms_ - step / 2), local(last_ms_ + step / 2));
    time_->setFormat(time_format(last_ms_ - first_ms_));
    for (auto* line : lines_) {
        const double p = line->property("price").toDouble();
        line->clear();
        line->append(static_cast<qreal>(first_ms_ - step / 2), p);
        line->append(static_cast<qreal>(last_ms_ + step / 2), p);
    }
}

int PriceChart::candle_count() const {
    return candles_->count();
}

int PriceChart::grid_line_count() const {
    return static_cast<int>(lines_.size());
}

int PriceChart::fill_count() const {
    return static_cast<int>(buys_->count() + sells_->count());
}

// --- line chart ------------------------------------------------------------------------------

LineChart::LineChart(const QString& title, QWidget* parent) : QChartView(parent) {
    plain_view(this);
    setMinimumHeight(200);
    auto* chart = dark_chart(title);
    chart->legend()->hide();
    line_ = new QLineSeries();
    QPen pen(kEntry);
    pen.setWidthF(2.0);
    line_->setPen(pen);
    chart->addSeries(line_);
    time_ = new QDateTimeAxis();
    value_ = new QValueAxis();
    add_axes(chart, time_, value_, Qt::AlignLeft, {line_});
    setChart(chart);
}

void LineChart::show_points(const std::vector<ChartPoint>& points, const QString& unit,
                            int places) {
    line_->clear();
    QList<QPointF> xy;
    // The values' own span: an equity of 10,000 with a few of change must not lie flat on 0.
    double low = points.empty() ? 0.0 : points.front().value;
    double high = low;
    for (const auto& p : points) {
        xy.append(QPointF(static_cast<qreal>(p.at_ms), p.value));
        low = std::min(low, p.value);
        high = std::max(high, p.value);
    }
    line_->replace(xy);
    value_->setTitleText(unit);
    value_->setLabelFormat(axis_format(places));
    const auto [bottom, top] = padded(low, high);
    value_->setRange(bottom, top);
    if (!points.empty()) {
        const std::int64_t first = points.front().at_ms;
        const std::int64_t last = std::max(points.back().at_ms, first + 60'000);
        time_->setRange(local(first), local(last));
        time_->setFormat(time_format(last - first));
    }
}

int LineChart::point_count() const {
    return line_->count();
}

// --- daily bars ------------------------------------------------------------------------------

DailyBarChart::DailyBarChart(const QString& title, QWidget* parent) : QChartView(parent) {
    plain_view(this);
    setMinimumHeight(200);
    auto* chart = dark_chart(title);
    chart->legend()->hide();
    bars_ = new QBarSeries();
    bars_->setBarWidth(0.8);
    gains_ = new QBarSet(tr("Gain"));
    gains_->setColor(QColor(QLatin1String(kGainColor)));
    gains_->setBorderColor(Qt::transparent);
    losses_ = new QBarSet(tr("Loss"));
    losses_->setColor(QColor(QLatin1String(kLossColor)));
    losses_->setBorderColor(Qt::transparent);
    bars_->append(gains_);
    bars_->append(losses_);
    // Gains and losses share a day's column: one of the two is zero.
    bars_->setLabelsVisible(false);
    chart->addSeries(bars_);
    days_ = new QBarCategoryAxis();
    value_ = new QValueAxis();
    add_axes(chart, days_, value_, Qt::AlignLeft, {bars_});
    setChart(chart);
}

void DailyBarChart::show_days(const std::vector<ChartPoint>& days, const QString& unit,
                              int places) {
    gains_->remove(0, gains_->count());
    losses_->remove(0, losses_->count());
    days_->clear();
    QStringList names;
    double low = 0.0;
    double high = 0.0;
    // Two weeks leave room for the day's number under each bar; the months go in the axis title.
    QStringList months;
    for (const auto& d : days) {
        const QDateTime at = local(d.at_ms);
        names << (days.size() <= 7 ? at.toString(QStringLiteral("d MMM"))
                                   : at.toString(QStringLiteral("d")));
        const QString month = at.toString(QStringLiteral("MMMM"));
        if (months.isEmpty() || months.back() != month) {
            months << month;
        }
        gains_->append(d.value > 0.0 ? d.value : 0.0);
        losses_->append(d.value < 0.0 ? d.value : 0.0);
        low = std::min(low, d.value);
        high = std::max(high, d.value);
    }
    days_->append(names);
    days_->setTitleText(days.size() > 7 ? months.join(QStringLiteral(" – ")) : QString());
    value_->setTitleText(unit);
    value_->setLabelFormat(axis_format(places));
    const auto [bottom, top] = padded(low, high);
    value_->setRange(bottom, top);
}

int DailyBarChart::bar_count() const {
    return static_cast<int>(gains_->count());
}

}  // namespace tarvel
