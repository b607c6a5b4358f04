#include "app/backtest/sweep_view.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTableWidget>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <thread>

#include "app/figure_table.h"
#include "app/figures.h"

namespace tarvel {

namespace {

const QColor kPanel(0x1f, 0x28, 0x35);
const QColor kNothing(0x37, 0x41, 0x51);
const QColor kLabelInk(0xb3, 0xb3, 0xb3);
const QColor kLightInk(0xe5, 0xe7, 0xeb);
const QColor kDarkInk(0x11, 0x18, 0x27);
const QColor kSelected(0xff, 0xff, 0xff);

QColor blend(const QColor& under, const QColor& over, double share) {
    const auto mix = [&](int a, int b) {
        return static_cast<int>(std::lround(a * (1.0 - share) + b * share));
    };
    return QColor(mix(under.red(), over.red()), mix(under.green(), over.green()),
                  mix(under.blue(), over.blue()));
}

// Dark writing on a light cell, light on a dark one.
QColor ink_on(const QColor& fill) {
    const double light = 0.299 * fill.red() + 0.587 * fill.green() + 0.114 * fill.blue();
    return light > 140.0 ? kDarkInk : kLightInk;
}

// The places an axis's values need: as many as its start and its step have.
int axis_places(const backtest::SweepAxis& axis) {
    int places = 0;
    const auto whole = [](double v, int p) {
        const double scaled = v * std::pow(10.0, p);
        return std::fabs(scaled - std::round(scaled)) < 1e-6;
    };
    while (places < 8 && !(whole(axis.from, places) && whole(axis.step, places))) {
        ++places;
    }
    return places;
}

QString value_text(double value, int places) {
    return figure_text(value, places);
}

QString first_line(const std::string& text) {
    const QString all = QString::fromStdString(text);
    const auto lines = all.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // "The settings cannot be traded:" says little without the reason on the line after it.
    if (lines.size() > 1 && lines.front().endsWith(QLatin1Char(':'))) {
        return lines.front() + QLatin1Char(' ') + lines.at(1).trimmed();
    }
    return lines.isEmpty() ? all : lines.front();
}

// The nicest step near a quarter of the value: 1, 2 or 5 times a power of ten.
double nice_step(double value, int places) {
    const double unit = std::pow(10.0, -places);
    const double raw = std::fabs(value) / 4.0;
    if (!(raw > unit)) {
        return places >= 1 ? std::max(unit, 0.1) : 1.0;
    }
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double best = power;
    for (const double m : {1.0, 2.0, 5.0, 10.0}) {
        if (std::fabs(std::log(m * power / raw)) < std::fabs(std::log(best / raw))) {
            best = m * power;
        }
    }
    return std::max(unit, std::round(best / unit) * unit);
}

}  // namespace

QString sweep_setting_label(const std::string& key, bool limit_in_percent,
                            const QString& grid_coin) {
    static const std::pair<const char*, const char*> names[] = {
        {"first_step", QT_TRANSLATE_NOOP("SweepPanel", "First step, %")},
        {"order_step", QT_TRANSLATE_NOOP("SweepPanel", "Order step, %")},
        {"step_plus", QT_TRANSLATE_NOOP("SweepPanel", "Step plus, %")},
        {"order_size", QT_TRANSLATE_NOOP("SweepPanel", "Order size, %")},
        {"martingale", QT_TRANSLATE_NOOP("SweepPanel", "Martingale, %")},
        {"profit", QT_TRANSLATE_NOOP("SweepPanel", "Profit, %")},
        {"reload", QT_TRANSLATE_NOOP("SweepPanel", "Reload orders, %")},
        {"open_orders", QT_TRANSLATE_NOOP("SweepPanel", "Open orders")},
        {"interval", QT_TRANSLATE_NOOP("SweepPanel", "Request pause (s)")},
    };
    if (key == "balance_limit") {
        return limit_in_percent || grid_coin.isEmpty()
                   ? SweepPanel::tr("Balance limit, %")
                   : SweepPanel::tr("Balance limit, %1").arg(grid_coin);
    }
    for (const auto& [k, name] : names) {
        if (key == k) {
            return SweepPanel::tr(name);
        }
    }
    return QString::fromStdString(key);
}

// --- heat map ------------------------------------------------------------------------------

SweepHeatMap::SweepHeatMap(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("sweep_heat_map"));
    setAccessibleName(tr("Profit of each variant"));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void SweepHeatMap::clear() {
    cells_.clear();
    x_labels_.clear();
    y_labels_.clear();
    x_title_.clear();
    y_title_.clear();
    columns_ = rows_ = 0;
    selected_ = best_ = -1;
    updateGeometry();
    update();
}

void SweepHeatMap::show_variants(const std::vector<backtest::SweepVariant>& variants,
                                 const std::vector<backtest::SweepAxis>& axes,
                                 const std::vector<QString>& axis_titles, const QString& coin,
                                 int places) {
    clear();
    if (axes.empty() || axes.size() > 2 || axis_titles.size() != axes.size()) {
        return;
    }
    const auto xs = axes[0].values();
    const auto ys = axes.size() > 1 ? axes[1].values() : std::vector<double>{};
    const int columns = static_cast<int>(xs.size());
    const int rows = ys.empty() ? 1 : static_cast<int>(ys.size());
    if (static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows) != variants.size()) {
        return;
    }
    columns_ = columns;
    rows_ = rows;
    const int x_places = axis_places(axes[0]);
    for (const double x : xs) {
        x_labels_.push_back(value_text(x, x_places));
    }
    x_title_ = axis_titles[0];
    if (!ys.empty()) {
        const int y_places = axis_places(axes[1]);
        for (const double y : ys) {
            y_labels_.push_back(value_text(y, y_places));
        }
        y_title_ = axis_titles[1];
    }
    double most = 0.0;
    double best = 0.0;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        const auto& v = variants[i];
        if (v.error.empty()) {
            most = std::max(most, std::fabs(v.result.profit));
            if (best_ < 0 || v.result.profit > best) {
                best = v.result.profit;
                best_ = static_cast<int>(i);
            }
        }
    }
    for (const auto& v : variants) {
        Cell cell;
        QString settings;
        for (std::size_t a = 0; a < axes.size(); ++a) {
            const auto it = v.values.find(axes[a].key);
            if (it != v.values.end()) {
                settings += (settings.isEmpty() ? QString() : QStringLiteral(" · ")) +
                            axis_titles[a] + QLatin1Char(' ') +
                            value_text(it->second, axis_places(axes[a]));
            }
        }
        if (!v.error.empty()) {
            cell.text = QStringLiteral("–");
            cell.fill = kPanel.lighter(115);
            cell.ink = kLabelInk;
            cell.tip = settings + QLatin1Char('\n') + first_line(v.error);
        } else {
            const auto& r = v.result;
            cell.text = figure_text(r.profit, places);
            const auto color = profit_color(r.profit, places);
            if (!color) {
                cell.fill = kNothing;
            } else {
                const double strength = most > 0.0 ? std::fabs(r.profit) / most : 0.0;
                cell.fill = blend(kPanel, *color, 0.22 + 0.78 * strength);
            }
            cell.ink = ink_on(cell.fill);
            cell.tip =
                settings + QLatin1Char('\n') +
                tr("%1 rounds · profit %2 %3 (%4)")
                    .arg(r.rounds_completed)
                    .arg(figure_text(r.profit, places), coin, percent_text(r.profit_percent)) +
                QLatin1Char('\n') +
                tr("Largest unrealised loss %1 %2 (%3)")
                    .arg(figure_text(r.max_drawdown, places), coin,
                         percent_text(r.max_drawdown_percent));
        }
        cells_.push_back(cell);
    }
    updateGeometry();
    update();
}

int SweepHeatMap::index_of(int column, int row) const {
    if (column < 0 || row < 0 || column >= columns_ || row >= rows_) {
        return -1;
    }
    return column * rows_ + row;
}

int SweepHeatMap::variant_at(int column, int row) const {
    return index_of(column, row);
}

QString SweepHeatMap::cell_text(int column, int row) const {
    const int i = index_of(column, row);
    return i < 0 ? QString() : cells_[static_cast<std::size_t>(i)].text;
}

QColor SweepHeatMap::cell_color(int column, int row) const {
    const int i = index_of(column, row);
    return i < 0 ? QColor() : cells_[static_cast<std::size_t>(i)].fill;
}

void SweepHeatMap::select(int variant) {
    selected_ = variant >= 0 && static_cast<std::size_t>(variant) < cells_.size() ? variant : -1;
    update();
}

int SweepHeatMap::cell_width() const {
    const QFontMetrics fm(font());
    int widest = 0;
    for (const auto& c : cells_) {
        widest = std::max(widest, fm.horizontalAdvance(c.text));
    }
    for (const auto& l : x_labels_) {
        widest = std::max(widest, fm.horizontalAdvance(l));
    }
    return std::max(52, widest + 16);
}

int SweepHeatMap::label_width() const {
    const QFontMetrics fm(font());
    int widest = 0;
    for (const auto& l : y_labels_) {
        widest = std::max(widest, fm.horizontalAdvance(l));
    }
    return widest;
}

SweepHeatMap::Layout SweepHeatMap::layout() const {
    const QFontMetrics fm(font());
    Layout l;
    l.left = y_labels_.empty() ? 8 : fm.height() + 14 + label_width() + 8;
    l.top = 6;
    const int bottom = 2 * fm.height() + 14;
    const int min_w = cell_width();
    const int min_h = fm.height() + 14;
    const int room_w = width() - l.left - 8;
    const int room_h = height() - l.top - bottom;
    l.cell_w = columns_ > 0 ? std::clamp(room_w / columns_, min_w, std::max(min_w, 150)) : min_w;
    l.cell_h = rows_ > 0 ? std::clamp(room_h / rows_, min_h, std::max(min_h, 52)) : min_h;
    return l;
}

QRect SweepHeatMap::cell_rect(int column, int row) const {
    const Layout l = layout();
    return QRect(l.left + column * l.cell_w, l.top + (rows_ - 1 - row) * l.cell_h, l.cell_w,
                 l.cell_h);
}

QSize SweepHeatMap::minimumSizeHint() const {
    const QFontMetrics fm(font());
    const Layout l = layout();
    return QSize(l.left + std::max(1, columns_) * cell_width() + 8,
                 l.top + std::max(1, rows_) * (fm.height() + 14) + 2 * fm.height() + 14);
}

QSize SweepHeatMap::sizeHint() const {
    const QFontMetrics fm(font());
    const Layout l = layout();
    return QSize(l.left + std::max(1, columns_) * std::max(cell_width(), 90) + 8,
                 l.top + std::max(1, rows_) * (fm.height() + 22) + 2 * fm.height() + 14);
}

void SweepHeatMap::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm(font());
    if (cells_.empty()) {
        p.setPen(kLabelInk);
        p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap,
                   tr("Pick one or two settings and their ranges, then run the sweep"));
        return;
    }
    const Layout l = layout();
    for (int c = 0; c < columns_; ++c) {
        for (int r = 0; r < rows_; ++r) {
            const int i = index_of(c, r);
            const Cell& cell = cells_[static_cast<std::size_t>(i)];
            const QRectF box = QRectF(cell_rect(c, r)).adjusted(1.5, 1.5, -1.5, -1.5);
            p.setPen(Qt::NoPen);
            p.setBrush(cell.fill);
            p.drawRoundedRect(box, 3, 3);
            if (i == selected_) {
                p.setPen(QPen(kSelected, 2));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 3, 3);
            }
            p.setPen(cell.ink);
            p.drawText(box, Qt::AlignCenter, cell.text);
        }
    }
    const int grid_bottom = l.top + rows_ * l.cell_h;
    p.setPen(kLabelInk);
    // Every value under its column where they fit, else every second or third one.
    int widest = 0;
    for (const auto& label : x_labels_) {
        widest = std::max(widest, fm.horizontalAdvance(label));
    }
    const int every = std::max(1, (widest + 8 + l.cell_w - 1) / l.cell_w);
    for (int c = 0; c < columns_; c += every) {
        p.drawText(QRect(l.left + c * l.cell_w, grid_bottom + 3, l.cell_w, fm.height()),
                   Qt::AlignHCenter | Qt::AlignTop, x_labels_[static_cast<std::size_t>(c)]);
    }
    p.drawText(QRect(l.left, grid_bottom + fm.height() + 8, columns_ * l.cell_w, fm.height()),
               Qt::AlignHCenter | Qt::AlignTop, x_title_);
    if (!y_labels_.empty()) {
        const int label_right = l.left - 8;
        for (int r = 0; r < rows_; ++r) {
            const QRect row = cell_rect(0, r);
            p.drawText(QRect(label_right - label_width(), row.top(), label_width(), row.height()),
                       Qt::AlignRight | Qt::AlignVCenter, y_labels_[static_cast<std::size_t>(r)]);
        }
        p.save();
        const int middle = l.top + rows_ * l.cell_h / 2;
        p.translate(4 + fm.ascent(), middle);
        p.rotate(-90);
        const int span = std::max(rows_ * l.cell_h, fm.horizontalAdvance(y_title_) + 8);
        p.drawText(QRect(-span / 2, -fm.ascent(), span, fm.height()), Qt::AlignCenter, y_title_);
        p.restore();
    }
}

void SweepHeatMap::mousePressEvent(QMouseEvent* event) {
    for (int c = 0; c < columns_; ++c) {
        for (int r = 0; r < rows_; ++r) {
            if (cell_rect(c, r).contains(event->position().toPoint())) {
                select(index_of(c, r));
                emit variant_selected(selected_);
                return;
            }
        }
    }
    QWidget::mousePressEvent(event);
}

void SweepHeatMap::keyPressEvent(QKeyEvent* event) {
    if (cells_.empty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    int c = selected_ < 0 ? 0 : selected_ / rows_;
    int r = selected_ < 0 ? 0 : selected_ % rows_;
    switch (event->key()) {
        case Qt::Key_Left:
            c = std::max(0, c - 1);
            break;
        case Qt::Key_Right:
            c = std::min(columns_ - 1, c + 1);
            break;
        case Qt::Key_Up:
            r = std::min(rows_ - 1, r + 1);
            break;
        case Qt::Key_Down:
            r = std::max(0, r - 1);
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    select(index_of(c, r));
    emit variant_selected(selected_);
}

bool SweepHeatMap::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        for (int c = 0; c < columns_; ++c) {
            for (int r = 0; r < rows_; ++r) {
                if (cell_rect(c, r).contains(help->pos())) {
                    QToolTip::showText(help->globalPos(),
                                       cells_[static_cast<std::size_t>(index_of(c, r))].tip, this);
                    return true;
                }
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

// --- the panel ------------------------------------------------------------------------------

SweepPanel::SweepPanel(const SettingsInput& form, QWidget* parent) : QWidget(parent), form_(form) {
    setObjectName(QStringLiteral("sweep_panel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(6);

    const auto make_axis = [&](const QString& name, bool optional) {
        Axis a;
        a.key = new QComboBox(this);
        a.key->setObjectName(QStringLiteral("sweep_%1_key").arg(name));
        if (optional) {
            a.key->addItem(tr("No second setting"), QString());
        }
        for (const auto& key : backtest::sweep_keys()) {
            a.key->addItem(label(key), QString::fromStdString(key));
        }
        a.from = new QDoubleSpinBox(this);
        a.to = new QDoubleSpinBox(this);
        a.step = new QDoubleSpinBox(this);
        a.from->setObjectName(QStringLiteral("sweep_%1_from").arg(name));
        a.to->setObjectName(QStringLiteral("sweep_%1_to").arg(name));
        a.step->setObjectName(QStringLiteral("sweep_%1_step").arg(name));
        for (auto* box : {a.from, a.to, a.step}) {
            box->setMinimumWidth(90);
            box->setKeyboardTracking(false);
            connect(box, &QDoubleSpinBox::valueChanged, this, &SweepPanel::update_count);
        }
        connect(a.key, &QComboBox::currentIndexChanged, this, [this, optional] {
            fit_axis(optional ? y_ : x_);
            update_count();
        });
        return a;
    };
    x_ = make_axis(QStringLiteral("x"), false);
    y_ = make_axis(QStringLiteral("y"), true);
    x_key = x_.key;
    x_from = x_.from;
    x_to = x_.to;
    x_step = x_.step;
    y_key = y_.key;
    y_from = y_.from;
    y_to = y_.to;
    y_step = y_.step;
    x_.key->setAccessibleName(tr("First setting to sweep"));
    y_.key->setAccessibleName(tr("Second setting to sweep"));

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    const auto add_row = [&](int row, const QString& lead, const Axis& a) {
        auto* lead_label = new QLabel(lead, this);
        lead_label->setBuddy(a.key);
        grid->addWidget(lead_label, row, 0);
        grid->addWidget(a.key, row, 1);
        auto* from = new QLabel(tr("from"), this);
        from->setBuddy(a.from);
        grid->addWidget(from, row, 2);
        grid->addWidget(a.from, row, 3);
        auto* to = new QLabel(tr("to"), this);
        to->setBuddy(a.to);
        grid->addWidget(to, row, 4);
        grid->addWidget(a.to, row, 5);
        auto* step = new QLabel(tr("in steps of"), this);
        step->setBuddy(a.step);
        grid->addWidget(step, row, 6);
        grid->addWidget(a.step, row, 7);
    };
    add_row(0, tr("Sweep"), x_);
    add_row(1, tr("and"), y_);
    count_line = new QLabel(this);
    count_line->setObjectName(QStringLiteral("sweep_count"));
    count_line->setWordWrap(true);
    grid->addWidget(count_line, 0, 8, 2, 1);
    grid->setColumnStretch(8, 1);
    layout->addLayout(grid);

    auto* split = new QSplitter(Qt::Vertical, this);
    split->setChildrenCollapsible(false);
    auto* upper = new QWidget(split);
    auto* upper_layout = new QVBoxLayout(upper);
    upper_layout->setContentsMargins(0, 4, 0, 0);
    map_title = new QLabel(upper);
    map_title->setObjectName(QStringLiteral("sweep_map_title"));
    map_title->setWordWrap(true);
    heat_map = new SweepHeatMap(upper);
    auto* scroll = new QScrollArea(upper);
    scroll->setWidget(heat_map);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                       "{ background: transparent; }"));
    upper_layout->addWidget(map_title);
    upper_layout->addWidget(scroll, 1);

    auto* lower = new QWidget(split);
    auto* lower_layout = new QVBoxLayout(lower);
    lower_layout->setContentsMargins(0, 4, 0, 0);
    auto* bar = new QHBoxLayout();
    rank_by = new QComboBox(lower);
    rank_by->setObjectName(QStringLiteral("sweep_rank_by"));
    rank_by->addItem(tr("Ranked by profit, best first"));
    rank_by->addItem(tr("Ranked by the largest unrealised loss, smallest first"));
    rank_by->setAccessibleName(tr("Rank the variants by"));
    btn_use = new QPushButton(tr("Use these settings"), lower);
    btn_use->setObjectName(QStringLiteral("btn_sweep_use"));
    btn_use->setToolTip(tr("Put the selected variant's values on the bot's form"));
    btn_use->setEnabled(false);
    bar->addWidget(rank_by);
    bar->addStretch(1);
    bar->addWidget(btn_use);
    ranked = figure_table(QStringLiteral("sweep_ranked"), {}, lower);
    ranked->setAccessibleName(tr("Variants ranked"));
    refused_line = new QLabel(lower);
    refused_line->setObjectName(QStringLiteral("sweep_refused"));
    refused_line->setWordWrap(true);
    refused_line->hide();
    lower_layout->addLayout(bar);
    lower_layout->addWidget(ranked, 1);
    lower_layout->addWidget(refused_line);
    split->addWidget(upper);
    split->addWidget(lower);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    layout->addWidget(split, 1);

    connect(rank_by, &QComboBox::currentIndexChanged, this, [this] {
        const int keep = heat_map->selected();
        fill_ranking();
        select(keep);
    });
    connect(heat_map, &SweepHeatMap::variant_selected, this, &SweepPanel::select);
    connect(ranked, &QTableWidget::itemSelectionChanged, this, [this] {
        const auto rows = ranked->selectionModel()->selectedRows();
        if (rows.isEmpty()) {
            return;
        }
        const auto* item = ranked->item(rows.front().row(), 0);
        if (item != nullptr && item->data(Qt::UserRole).toInt() != heat_map->selected()) {
            heat_map->select(item->data(Qt::UserRole).toInt());
            sync_use();
        }
    });

    // What a trader sweeps first: the profit per round against how far apart the rows stand.
    x_.key->setCurrentIndex(x_.key->findData(QStringLiteral("profit")));
    y_.key->setCurrentIndex(y_.key->findData(QStringLiteral("order_step")));
    fit_axis(x_);
    fit_axis(y_);
    update_count();
}

QString SweepPanel::label(const std::string& key) const {
    const QString coin = QString::fromStdString(form_.is_long ? form_.stake : form_.base);
    return sweep_setting_label(key, form_.limit_in_percent, coin);
}

void SweepPanel::set_form(const SettingsInput& form) {
    form_ = form;
    fit_axis(x_);
    fit_axis(y_);
    update_count();
}

void SweepPanel::fit_axis(const Axis& axis) {
    const std::string key = axis.key->currentData().toString().toStdString();
    const bool none = key.empty();
    for (auto* box : {axis.from, axis.to, axis.step}) {
        box->setEnabled(!none);
    }
    if (none) {
        return;
    }
    const SettingField field = backtest::setting_field(key);
    const SettingRange range = setting_range(field, form_.limit_in_percent);
    const int places = key == "open_orders" ? 0 : range.decimals;
    const double value = std::clamp(backtest::setting_value(form_, key), range.min, range.max);
    const double step = key == "open_orders" ? 1.0 : nice_step(value, places);
    const auto reach = [&](double room) { return std::min(2.0, std::floor(room / step + 1e-9)); };
    const double from = value - reach(value - range.min) * step;
    const double to = value + reach(range.max - value) * step;
    for (auto* box : {axis.from, axis.to, axis.step}) {
        const QSignalBlocker block(box);
        box->setDecimals(places);
        box->setRange(box == axis.step ? 0.0 : range.min, range.max);
        box->setSingleStep(step);
    }
    const QSignalBlocker b1(axis.from);
    const QSignalBlocker b2(axis.to);
    const QSignalBlocker b3(axis.step);
    axis.from->setValue(from);
    axis.to->setValue(to);
    axis.step->setValue(step);
}

std::optional<backtest::SweepAxis> SweepPanel::axis_of(const Axis& axis) const {
    const std::string key = axis.key->currentData().toString().toStdString();
    if (key.empty()) {
        return std::nullopt;
    }
    backtest::SweepAxis a;
    a.key = key;
    a.from = axis.from->value();
    a.to = axis.to->value();
    a.step = axis.step->value();
    return a;
}

std::vector<backtest::SweepAxis> SweepPanel::axes() const {
    std::vector<backtest::SweepAxis> out;
    for (const Axis* a : {&x_, &y_}) {
        if (auto axis = axis_of(*a)) {
            out.push_back(*axis);
        }
    }
    return out;
}

QString SweepPanel::problem() const {
    const auto picked = axes();
    for (const auto& a : picked) {
        const QString name = label(a.key);
        if (!(a.step > 0.0)) {
            return tr("%1: the step must be above 0").arg(name);
        }
        if (a.to < a.from) {
            return tr("%1: the range runs backwards, from %2 down to %3")
                .arg(name, QString::number(a.from), QString::number(a.to));
        }
    }
    if (picked.size() == 2 && picked[0].key == picked[1].key) {
        return tr("Pick two different settings, or no second one");
    }
    // Counted without building the values, so that a tiny step cannot make a long list first.
    double count = 1.0;
    for (const auto& a : picked) {
        count *= std::floor((a.to - a.from) / a.step + 1e-9) + 1.0;
    }
    if (count > static_cast<double>(kMostVariants)) {
        return tr("%1 variants are too many: at most %2 run from here. Take a larger step or a "
                  "narrower range")
            .arg(QString::number(count, 'f', 0))
            .arg(kMostVariants);
    }
    return {};
}

void SweepPanel::update_count() {
    const QString why = problem();
    if (!why.isEmpty()) {
        count_line->setText(why);
        count_line->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(kLossColor)));
    } else {
        const std::size_t count = backtest::variant_count(axes());
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        count_line->setText(count == 1 ? tr("1 variant")
                                       : tr("%1 variants, %2 at a time")
                                             .arg(count)
                                             .arg(std::min<std::size_t>(count, cores)));
        count_line->setStyleSheet(QString());
    }
    emit axes_changed();
}

void SweepPanel::show_variants(std::vector<backtest::SweepVariant> variants,
                               std::vector<backtest::SweepAxis> axes, const QString& coin,
                               int places) {
    variants_ = std::move(variants);
    shown_axes_ = std::move(axes);
    coin_ = coin;
    places_ = places;
    std::vector<QString> titles;
    for (const auto& a : shown_axes_) {
        titles.push_back(label(a.key));
    }
    heat_map->show_variants(variants_, shown_axes_, titles, coin_, places_);
    if (titles.size() == 2) {
        map_title->setText(tr("Realised profit in %1 over the range: %2 across, %3 up. Select a "
                              "cell for its figures below.")
                               .arg(coin_, titles[0], titles[1]));
    } else if (titles.size() == 1) {
        map_title->setText(
            tr("Realised profit in %1 over the range for each value of %2. Select a cell for "
               "its figures below.")
                .arg(coin_, titles[0]));
    }
    fill_ranking();
    std::size_t refused = 0;
    const backtest::SweepVariant* first = nullptr;
    for (const auto& v : variants_) {
        if (!v.error.empty()) {
            ++refused;
            if (first == nullptr) {
                first = &v;
            }
        }
    }
    refused_line->setVisible(refused > 0);
    if (first != nullptr) {
        refused_line->setText(tr("%1 of %2 variants did not run. %3")
                                  .arg(refused)
                                  .arg(variants_.size())
                                  .arg(first_line(first->error)));
    }
    // The best variant selected, as the ranking leads with it.
    const auto* top = ranked->rowCount() > 0 ? ranked->item(0, 0) : nullptr;
    const int best = top != nullptr ? top->data(Qt::UserRole).toInt() : -1;
    select(best >= 0 && variants_[static_cast<std::size_t>(best)].error.empty() ? best : -1);
}

void SweepPanel::fill_ranking() {
    QStringList headers{tr("#")};
    for (const auto& a : shown_axes_) {
        headers << label(a.key);
    }
    headers << tr("Rounds") << tr("Profit, %1").arg(coin_) << tr("Profit, % of capital")
            << tr("Largest unrealised loss, %1").arg(coin_) << tr("Loss, % of capital");
    ranked->clear();
    ranked->setColumnCount(static_cast<int>(headers.size()));
    ranked->setHorizontalHeaderLabels(headers);
    std::vector<int> order(variants_.size());
    std::iota(order.begin(), order.end(), 0);
    const bool by_profit = rank_by->currentIndex() == 0;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const auto& va = variants_[static_cast<std::size_t>(a)];
        const auto& vb = variants_[static_cast<std::size_t>(b)];
        if (va.error.empty() != vb.error.empty()) {
            return va.error.empty();  // those that ran first
        }
        if (!va.error.empty()) {
            return false;
        }
        if (by_profit || va.result.max_drawdown == vb.result.max_drawdown) {
            return va.result.profit > vb.result.profit;
        }
        return va.result.max_drawdown < vb.result.max_drawdown;
    });
    ranked->setRowCount(static_cast<int>(order.size()));
    int row = 0;
    for (const int i : order) {
        const auto& v = variants_[static_cast<std::size_t>(i)];
        const bool ran = v.error.empty();
        int col = 0;
        auto* rank = new NumberItem(ran ? QString::number(row + 1) : QStringLiteral("–"), row);
        rank->setData(Qt::UserRole, i);
        ranked->setItem(row, col++, rank);
        for (const auto& a : shown_axes_) {
            const auto it = v.values.find(a.key);
            const double value = it == v.values.end() ? 0.0 : it->second;
            ranked->setItem(row, col++, new NumberItem(value_text(value, axis_places(a)), value));
        }
        if (!ran) {
            auto* why = new QTableWidgetItem(first_line(v.error));
            why->setToolTip(QString::fromStdString(v.error));
            ranked->setItem(row, col, why);
            ranked->setSpan(row, col, 1, ranked->columnCount() - col);
            ++row;
            continue;
        }
        const auto& r = v.result;
        ranked->setItem(row, col++,
                        new NumberItem(QString::number(r.rounds_completed), r.rounds_completed));
        auto* profit = new NumberItem(figure_text(r.profit, places_), r.profit);
        if (const auto color = profit_color(r.profit, places_)) {
            profit->setForeground(*color);
        }
        ranked->setItem(row, col++, profit);
        ranked->setItem(row, col++,
                        new NumberItem(percent_text(r.profit_percent), r.profit_percent));
        ranked->setItem(row, col++,
                        new NumberItem(figure_text(r.max_drawdown, places_), r.max_drawdown));
        ranked->setItem(
            row, col++,
            new NumberItem(percent_text(r.max_drawdown_percent), r.max_drawdown_percent));
        ++row;
    }
}

void SweepPanel::select(int variant) {
    heat_map->select(variant);
    const QSignalBlocker block(ranked);
    ranked->clearSelection();
    for (int row = 0; row < ranked->rowCount(); ++row) {
        const auto* item = ranked->item(row, 0);
        if (item != nullptr && item->data(Qt::UserRole).toInt() == variant) {
            ranked->selectRow(row);
            ranked->scrollToItem(item);
            break;
        }
    }
    ranked->viewport()->update();
    sync_use();
}

const backtest::SweepVariant* SweepPanel::chosen() const {
    const int i = heat_map->selected();
    if (i < 0 || static_cast<std::size_t>(i) >= variants_.size()) {
        return nullptr;
    }
    const auto& v = variants_[static_cast<std::size_t>(i)];
    return v.error.empty() ? &v : nullptr;
}

QString SweepPanel::chosen_text() const {
    const auto* v = chosen();
    QStringList parts;
    for (const auto& a : shown_axes_) {
        const auto it = v != nullptr ? v->values.find(a.key) : decltype(v->values.end()){};
        if (v != nullptr && it != v->values.end()) {
            parts << label(a.key) + QLatin1Char(' ') + value_text(it->second, axis_places(a));
        }
    }
    return parts.join(tr(" and "));
}

void SweepPanel::sync_use() {
    btn_use->setEnabled(chosen() != nullptr);
}

}  // namespace tarvel
