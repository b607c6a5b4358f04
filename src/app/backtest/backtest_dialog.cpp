#include "app/backtest/backtest_dialog.h"

#include <QChart>
#include <QDateEdit>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <thread>

#include "app/backtest/sweep_view.h"
#include "app/charts/charts.h"
#include "app/figures.h"
#include "app/gui_inbox.h"
#include "app/history/history_tab.h"
#include "backtest/candle_import.h"
#include "backtest/candle_store.h"
#include "backtest/replay.h"
#include "backtest/sweep.h"
#include "base/clock.h"
#include "base/display_number.h"
#include "exchange/exchange.h"

namespace tarvel {

struct BacktestOutcome {
    bool ok = false;
    std::string failure;
    bool sweep = false;
    backtest::BacktestResult result;
    std::vector<backtest::SweepAxis> axes;
    std::vector<backtest::SweepVariant> variants;
    double seconds = 0.0;
    std::vector<ChartCandle> candles;  // the range in at most a few hundred candles, for the chart
    int price_places = 2;
    int amount_places = 6;
};

namespace {

QString bt_text(const std::string& s) {
    return QString::fromStdString(s);
}

std::int64_t utc_midnight(const QDate& day) {
    return QDateTime(day, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
}

// The range's candles merged into about `most` of them, so that the chart shows months whole.
std::vector<ChartCandle> chart_candles(const std::vector<backtest::Candle>& candles,
                                       std::size_t most) {
    std::vector<ChartCandle> out;
    if (candles.empty()) {
        return out;
    }
    const std::size_t per = std::max<std::size_t>(1, (candles.size() + most - 1) / most);
    for (std::size_t i = 0; i < candles.size(); i += per) {
        const std::size_t end = std::min(candles.size(), i + per);
        ChartCandle c{candles[i].open_ms, candles[i].open, candles[i].high, candles[i].low,
                      candles[end - 1].close};
        for (std::size_t j = i; j < end; ++j) {
            c.high = std::max(c.high, candles[j].high);
            c.low = std::min(c.low, candles[j].low);
        }
        out.push_back(c);
    }
    return out;
}

QString figure_line(const QString& name, const QString& value) {
    return QStringLiteral(
               "<tr><td style=\"padding-right: 16px;\">%1</td><td align=\"right\">%2</td></tr>")
        .arg(name, value);
}

// What candles.db lacks of a range, when no exchange can fill it.
std::string missing_text(const std::vector<std::pair<std::int64_t, std::int64_t>>& missing) {
    std::string text = "candles.db lacks the candles from " +
                       backtest::utc_text(missing.front().first) + " to " +
                       backtest::utc_text(missing.front().second);
    if (missing.size() > 1) {
        text += " (and " + std::to_string(missing.size() - 1) + " more spans)";
    }
    return text +
           " and the exchange is not connected: import Binance's kline files of those days "
           "(Import kline files…), or connect the exchange";
}

QString duration_text(std::int64_t ms) {
    const std::int64_t minutes = ms / 60'000;
    if (minutes < 120) {
        return QStringLiteral("%1 min").arg(minutes);
    }
    const std::int64_t hours = minutes / 60;
    return hours < 48 ? QStringLiteral("%1 h").arg(hours)
                      : QStringLiteral("%1 days").arg(static_cast<double>(hours) / 24.0, 0, 'f', 1);
}

}  // namespace

BacktestDialog::BacktestDialog(std::shared_ptr<Exchange> adapter, std::string exchange,
                               std::string pair, SettingsInput settings, QWidget* parent)
    : QDialog(parent),
      adapter_(std::move(adapter)),
      // A bot whose exchange is not picked yet backtests Binance's prices, as its kline files hold.
      exchange_(exchange.empty() ? std::string("binance") : std::move(exchange)),
      pair_(std::move(pair)),
      settings_(std::move(settings)),
      cancel_(std::make_shared<std::atomic<bool>>(false)) {
    // The inbox lives on the thread that first asks for it: this one, before a worker posts.
    GuiInbox::instance();
    setObjectName(QStringLiteral("backtest_dialog"));
    setWindowTitle(tr("Backtest · %1").arg(bt_text(pair_)));
    setStyleSheet(QStringLiteral(
        "#backtest_dialog { background-color: rgb(17, 24, 39); }"
        "#backtest_dialog QLabel { color: rgb(200, 204, 210); }"
        "#backtest_dialog QPushButton { background-color: #2c3644; color: rgb(220, 224, 230); "
        "border: none; border-radius: 5px; padding: 5px 14px; }"
        "#backtest_dialog QPushButton:hover { background-color: rgb(59, 130, 246); }"
        "#backtest_dialog QPushButton:disabled { color: rgb(110, 116, 126); }"
        "#backtest_dialog QDateEdit, #backtest_dialog QDoubleSpinBox, #backtest_dialog QComboBox "
        "{ color: rgb(27, 29, 35); background-color: #D1D5DB; border: none; border-radius: 5px; "
        "padding: 3px; }"
        "#backtest_dialog QDoubleSpinBox:disabled { color: rgb(110, 116, 126); "
        "background-color: #4b5563; }"
        "#backtest_dialog QTabWidget::pane { border: none; }"
        "#backtest_dialog QTabBar::tab { min-width: 90px; padding: 4px 14px; margin-right: 10px; "
        "border-radius: 5px; color: rgb(179, 179, 179); background-color: rgba(70, 70, 70, 0.3); }"
        "#backtest_dialog QTabBar::tab:hover { background-color: #2c3644; }"
        "#backtest_dialog QTabBar::tab:selected { color: #fff; background-color: "
        "qlineargradient(spread:pad, x1:0, y1:0, x2:1, y2:0, stop:0 rgb(59, 130, 246), "
        "stop:1 rgb(139, 92, 246)); }"
        "#backtest_dialog QTableWidget { background-color: transparent; gridline-color: #2c3644; "
        "alternate-background-color: rgba(70, 70, 70, 0.3); color: rgb(179, 179, 179); }"
        "#backtest_dialog QTableWidget::item:selected { background-color: #3b4a5e; }"
        "#backtest_dialog QHeaderView::section { background-color: #2c3644; "
        "color: rgb(179, 179, 179); border: none; padding: 5px; }"));
    resize(1100, 760);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout();
    const QDate today = QDateTime::fromMSecsSinceEpoch(clock::utc_ms(), Qt::UTC).date();
    from_edit = new QDateEdit(today.addDays(-30), this);
    from_edit->setObjectName(QStringLiteral("backtest_from"));
    from_edit->setCalendarPopup(true);
    from_edit->setAccessibleName(tr("From (UTC)"));
    to_edit = new QDateEdit(today, this);
    to_edit->setObjectName(QStringLiteral("backtest_to"));
    to_edit->setCalendarPopup(true);
    to_edit->setAccessibleName(tr("To (UTC, included)"));
    btn_run = new QPushButton(tr("Run"), this);
    btn_run->setObjectName(QStringLiteral("btn_backtest_run"));
    btn_cancel = new QPushButton(tr("Cancel"), this);
    btn_cancel->setObjectName(QStringLiteral("btn_backtest_cancel"));
    btn_cancel->setEnabled(false);
    progress = new QProgressBar(this);
    progress->setRange(0, 1000);
    progress->setTextVisible(false);
    progress->setMaximumHeight(8);
    bar->addWidget(new QLabel(tr("1-minute candles from"), this));
    bar->addWidget(from_edit);
    bar->addWidget(new QLabel(tr("to"), this));
    bar->addWidget(to_edit);
    bar->addWidget(new QLabel(tr("(UTC days, up to now)"), this));
    btn_import = new QPushButton(tr("Import kline files…"), this);
    btn_import->setObjectName(QStringLiteral("btn_backtest_import"));
    btn_import->setToolTip(
        tr("Add Binance's monthly or daily kline files of %1 (data.binance.vision, "
           "CSV or zip) to the candles kept here, for a backtest without the "
           "network")
            .arg(bt_text(pair_)));
    bar->addStretch(1);
    bar->addWidget(btn_import);
    bar->addWidget(btn_run);
    bar->addWidget(btn_cancel);
    layout->addLayout(bar);
    layout->addWidget(progress);
    status = new QLabel(this);
    status->setObjectName(QStringLiteral("backtest_status"));
    status->setWordWrap(true);
    layout->addWidget(status);

    auto* split = new QSplitter(Qt::Vertical, this);
    auto* top = new QWidget(split);
    auto* top_layout = new QHBoxLayout(top);
    top_layout->setContentsMargins(0, 0, 0, 0);
    summary = new QLabel(top);
    summary->setObjectName(QStringLiteral("backtest_summary"));
    summary->setTextFormat(Qt::RichText);
    summary->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    summary->setMinimumWidth(300);
    chart = new PriceChart(top);
    top_layout->addWidget(summary);
    top_layout->addWidget(chart, 1);
    const QString base = bt_text(pair_.substr(0, pair_.find('/')));
    const QString quote = bt_text(pair_.substr(pair_.find('/') + 1));
    rounds = new HistoryTab(base, quote, settings_.is_long ? quote : base, split);
    // Nothing of a replay is on the exchange or in the file: no audit, no export here.
    rounds->hide_commands();
    split->addWidget(top);
    split->addWidget(rounds);
    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("backtest_tabs"));
    tabs->addTab(split, tr("Result"));
    sweep = new SweepPanel(settings_, tabs);
    sweep->btn_use->hide();  // until the page says how to change its form
    tabs->addTab(sweep, tr("Sweep"));
    layout->addWidget(tabs, 1);

    connect(btn_run, &QPushButton::clicked, this, [this] {
        if (tabs->currentIndex() == kSweepTab) {
            run_sweep();
        } else {
            run();
        }
    });
    connect(btn_import, &QPushButton::clicked, this, &BacktestDialog::choose_files);
    connect(tabs, &QTabWidget::currentChanged, this, &BacktestDialog::sync_run);
    connect(sweep, &SweepPanel::axes_changed, this, &BacktestDialog::sync_run);
    connect(sweep->btn_use, &QPushButton::clicked, this, &BacktestDialog::use_chosen);
    connect(btn_cancel, &QPushButton::clicked, this, [this] {
        cancel_->store(true);
        status->setText(tr("Cancelling…"));
    });
    connect(rounds, &HistoryTab::round_selected, this, [this](std::int64_t round) {
        std::vector<FillView> fills;
        for (const auto& f : fills_) {
            if (f.round == round) {
                FillView v;
                v.at_ms = f.time_ms;
                v.role = f.role;
                v.side = f.side;
                v.price = f.price;
                v.amount = f.amount;
                v.cost = f.price * f.amount;
                fills.push_back(v);
            }
        }
        rounds->show_fills(round, fills);
    });
}

BacktestDialog::~BacktestDialog() {
    cancel_->store(true);
}

void BacktestDialog::set_form_setter(std::function<void(SettingField, double)> setter) {
    form_setter_ = std::move(setter);
    sweep->btn_use->setVisible(static_cast<bool>(form_setter_));
}

void BacktestDialog::sync_run() {
    const bool on_sweep = tabs->currentIndex() == kSweepTab;
    btn_run->setText(on_sweep ? tr("Run the sweep") : tr("Run"));
    btn_run->setEnabled(!running_ && (!on_sweep || sweep->problem().isEmpty()));
    btn_import->setEnabled(!running_);
}

void BacktestDialog::choose_files() {
    const QStringList names =
        QFileDialog::getOpenFileNames(this, tr("Binance kline files of %1").arg(bt_text(pair_)),
                                      QString(), tr("Kline files (*.zip *.csv);;All files (*)"));
    std::vector<std::filesystem::path> paths;
    for (const QString& name : names) {
        paths.emplace_back(name.toStdWString());
    }
    if (!paths.empty()) {
        import_files(paths);
    }
}

void BacktestDialog::import_files(const std::vector<std::filesystem::path>& paths) {
    if (running_ || paths.empty()) {
        return;
    }
    running_ = true;
    sync_run();
    progress->setValue(0);
    status->setText(
        paths.size() == 1
            ? tr("Importing the kline file…")
            : tr("Importing %1 kline files…").arg(static_cast<qulonglong>(paths.size())));
    QPointer<BacktestDialog> self(this);
    std::thread([self, paths, exchange = exchange_, pair = pair_] {
        backtest::KlineImport imported;
        std::string failure;
        try {
            backtest::CandleStore store;
            imported = backtest::import_kline_files(store, exchange, pair, "1m", paths);
            if (imported.candles == 0) {
                failure = "The files hold no candles";
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
        GuiInbox::instance().post([self, imported, failure, pair] {
            if (!self) {
                return;
            }
            self->running_ = false;
            self->sync_run();
            if (!failure.empty()) {
                self->progress->setValue(0);
                self->status->setText(bt_text(failure));
                return;
            }
            self->progress->setValue(1000);
            const QDate first = QDateTime::fromMSecsSinceEpoch(imported.from_ms, Qt::UTC).date();
            const QDate last = QDateTime::fromMSecsSinceEpoch(imported.to_ms - 1, Qt::UTC).date();
            self->from_edit->setDate(first);
            self->to_edit->setDate(last);
            self->status->setText(
                tr("Imported %1 candles of %2 from %3 to %4 into candles.db: the range is set to "
                   "their days")
                    .arg(static_cast<qulonglong>(imported.candles))
                    .arg(bt_text(pair), bt_text(backtest::utc_text(imported.from_ms)),
                         bt_text(backtest::utc_text(imported.to_ms))));
        });
    }).detach();
}

void BacktestDialog::run() {
    start(false);
}

void BacktestDialog::run_sweep() {
    start(true);
}

void BacktestDialog::use_chosen() {
    const backtest::SweepVariant* chosen = sweep->chosen();
    if (chosen == nullptr || !form_setter_) {
        return;
    }
    for (const auto& [key, value] : chosen->values) {
        form_setter_(backtest::setting_field(key), value);
        backtest::set_setting(settings_, key, value);
    }
    status->setText(tr("The bot's form holds %1 now: save the bot to keep them, or run the "
                       "Result tab for the rounds of these settings")
                        .arg(sweep->chosen_text()));
}

void BacktestDialog::start(bool sweeping) {
    if (running_) {
        return;
    }
    // Whole days, the last one included, up to the last whole minute before now.
    const std::int64_t from_ms = utc_midnight(from_edit->date());
    const std::int64_t now = clock::utc_ms();
    const std::int64_t to_ms =
        std::min(utc_midnight(to_edit->date().addDays(1)), now - now % 60'000);
    if (from_ms >= to_ms) {
        status->setText(
            tr("The range is empty: its first day lies after its last or in the future"));
        return;
    }
    std::vector<backtest::SweepAxis> axes;
    if (sweeping) {
        const QString why = sweep->problem();
        if (!why.isEmpty()) {
            status->setText(why);
            return;
        }
        axes = sweep->axes();
    }
    running_ = true;
    cancel_->store(false);
    btn_run->setEnabled(false);
    btn_import->setEnabled(false);
    btn_cancel->setEnabled(true);
    progress->setValue(0);
    status->setText(tr("Reading the candles…"));
    QPointer<BacktestDialog> self(this);
    std::thread([self, cancel = cancel_, adapter = adapter_, exchange = exchange_, pair = pair_,
                 settings = settings_, from_ms, to_ms, sweeping, axes = std::move(axes)] {
        BacktestOutcome out;
        out.sweep = sweeping;
        out.axes = axes;
        const auto report = [self](double fraction, QString text) {
            GuiInbox::instance().post([self, fraction, text] {
                if (self) {
                    self->progress->setValue(static_cast<int>(fraction * 1000));
                    if (!text.isEmpty()) {
                        self->status->setText(text);
                    }
                }
            });
        };
        try {
            backtest::CandleStore store;
            // Reading the candles is the first fifth of the bar, the replay the rest. What
            // candles.db holds (from the exchange before, or from kline files) needs no network.
            const auto missing = store.missing(exchange, pair, "1m", from_ms, to_ms);
            std::vector<backtest::Candle> candles;
            if (!missing.empty() && !adapter) {
                throw backtest::BacktestError(missing_text(missing));
            }
            if (missing.empty()) {
                candles = store.load(exchange, pair, "1m", from_ms, to_ms);
            } else {
                candles = backtest::cached_candle_range(
                    store, *adapter, pair, "1m", from_ms, to_ms,
                    [&](std::int64_t covered, std::int64_t total) {
                        report(total > 0 ? 0.2 * static_cast<double>(covered) / total : 0.0, {});
                        return !cancel->load();
                    });
            }
            backtest::check_candles(candles, "1m", from_ms, to_ms);
            // The exchange's rules, kept in candles.db for a backtest without it.
            std::optional<backtest::MarketRulesValues> rules_values;
            const auto rules = adapter ? adapter->market_rules(pair) : nullptr;
            if (rules && rules->record) {
                rules_values = backtest::market_rules_values(*rules->record);
                try {
                    store.store_rules(exchange, pair, *rules_values);
                } catch (const backtest::StoreError&) {
                    // Only a later backtest without the exchange misses them.
                }
            } else {
                rules_values = store.rules(exchange, pair);
            }
            if (!rules_values) {
                throw backtest::BacktestError(
                    adapter && adapter->good()
                        ? pair + " is not traded on " + exchange
                        : "The market's rules of " + pair +
                              " (price tick, amount step, minimum order) are not known without "
                              "the exchange: connect it once, and candles.db keeps them");
            }
            backtest::BacktestRequest request;
            request.exchange = exchange;
            request.pair = pair;
            request.settings = settings;
            request.candles = std::move(candles);
            request.rules = *rules_values;
            request.fees = backtest::default_fees(exchange);
            request.balance = settings.balance.value_or(0.0);
            if (sweeping) {
                const std::size_t total = backtest::variant_count(axes);
                report(0.2, QObject::tr("Replaying %1 candles for each of %2 variants…")
                                .arg(static_cast<qulonglong>(request.candles.size()))
                                .arg(static_cast<qulonglong>(total)));
                const auto began = std::chrono::steady_clock::now();
                // All cores: each variant a replay of its own; Cancel stops those under way too.
                out.variants = backtest::run_sweep(
                    request, axes, 0,
                    [&](std::size_t done, std::size_t all) {
                        report(0.2 + 0.8 * static_cast<double>(done) / static_cast<double>(all),
                               QObject::tr("%1 of %2 variants done…")
                                   .arg(static_cast<qulonglong>(done))
                                   .arg(static_cast<qulonglong>(all)));
                        return !cancel->load();
                    },
                    cancel.get());
                out.seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                out.price_places = step_decimals(request.rules.tick);
                out.ok = true;
                GuiInbox::instance().post([self, out = std::move(out)] {
                    if (self) {
                        self->finish(out);
                    }
                });
                return;
            }
            report(0.2, QObject::tr("Replaying %1 candles through the engine…")
                            .arg(static_cast<qulonglong>(request.candles.size())));
            out.result = backtest::run_backtest(request, [&](double fraction) {
                report(0.2 + 0.8 * fraction, {});
                return !cancel->load();
            });
            out.candles = chart_candles(request.candles, 240);
            out.price_places = step_decimals(request.rules.tick);
            out.amount_places = step_decimals(request.rules.step);
            out.ok = true;
        } catch (const std::exception& e) {
            out.failure = e.what();
        }
        GuiInbox::instance().post([self, out = std::move(out)] {
            if (self) {
                self->finish(out);
            }
        });
    }).detach();
}

void BacktestDialog::finish(const BacktestOutcome& outcome) {
    running_ = false;
    btn_cancel->setEnabled(false);
    sync_run();
    if (!outcome.ok) {
        progress->setValue(0);
        status->setText(cancel_->load() ? tr("Cancelled") : bt_text(outcome.failure));
        return;
    }
    if (outcome.sweep) {
        finish_sweep(outcome);
        return;
    }
    const auto& r = outcome.result;
    progress->setValue(1000);
    status->setText(r.cancelled ? tr("Cancelled: the figures of what ran")
                                : tr("Done in %1 s").arg(r.seconds, 0, 'f', 1));
    const QString coin = bt_text(r.profit_currency);
    const int places = coin_decimals(r.profit_currency);
    const auto money = [&](double v) { return figure_text(v, places) + QLatin1Char(' ') + coin; };
    const auto coloured = [&](double v) {
        const auto color = profit_color(v, places);
        return color ? QStringLiteral("<span style=\"color: %1;\">%2</span>")
                           .arg(color->name(), money(v))
                     : money(v);
    };
    QString fees;
    for (const auto& [c, amount] : r.fees_paid) {
        fees += (fees.isEmpty() ? QString() : QStringLiteral(", ")) +
                figure_text(amount, fitting_decimals(amount)) + QLatin1Char(' ') + bt_text(c);
    }
    QString table = QStringLiteral("<table>");
    table += figure_line(tr("Candles"), QString::number(static_cast<qulonglong>(r.candles)));
    table += figure_line(tr("Rounds completed"), QString::number(r.rounds_completed));
    table += figure_line(tr("Profit"), coloured(r.profit) + QStringLiteral(" (") +
                                           percent_text(r.profit_percent) + QLatin1Char(')'));
    table += figure_line(tr("Profit per day"), coloured(r.profit_per_day));
    table += figure_line(tr("Fees"), (fees.isEmpty() ? QStringLiteral("-") : fees) +
                                         QStringLiteral(" (") + figure_text(r.fees_quote, 2) +
                                         QLatin1Char(')'));
    table += figure_line(tr("Deepest row"),
                         tr("%1, using %2").arg(r.deepest_row).arg(money(r.deepest_row_capital)));
    table += figure_line(tr("Time in position"), percent_text(r.time_in_position_percent));
    table += figure_line(tr("Longest round"), duration_text(r.longest_round_ms));
    table += figure_line(tr("Largest unrealised loss"),
                         coloured(-r.max_drawdown) + QStringLiteral(" (") +
                             percent_text(r.max_drawdown_percent) + QLatin1Char(')'));
    table += figure_line(tr("Open at the end"),
                         r.open_position > 0.0
                             ? figure_text(r.open_position, fitting_decimals(r.open_position)) +
                                   tr(" worth %1").arg(figure_text(r.open_position_value, 2))
                             : QStringLiteral("-"));
    table += figure_line(tr("Buy and hold"), coloured(r.buy_and_hold) + QStringLiteral(" (") +
                                                 percent_text(r.buy_and_hold_percent) +
                                                 QLatin1Char(')'));
    table += QStringLiteral("</table>");
    summary->setText(table);

    std::vector<RoundView> views;
    for (const auto& round : r.rounds) {
        RoundView v;
        v.round = round.number;
        v.started_ms = round.start_ms;
        v.ended_ms = round.end_ms;
        v.rows_filled = round.entry_rows;
        v.bought = round.bought;
        v.buy_price = round.bought_avg;
        v.sold = round.sold;
        v.sell_price = round.sold_avg;
        v.fees = round.fees;
        v.fee_value = round.fees_quote;
        v.profit = round.profit;
        v.profit_percent = round.profit_percent;
        v.ended = round.ended == "open" ? std::string() : round.ended;
        views.push_back(v);
    }
    fills_ = r.fills;
    Figures figures;
    figures.price = outcome.price_places;
    figures.amount = outcome.amount_places;
    rounds->set_figures(figures);
    rounds->show_rounds(views);
    // The account's value over the range in place of the realised profit alone: what holding
    // the grid's position cost on the way, as well as what it booked.
    std::vector<ChartPoint> equity;
    for (const auto& e : r.equity) {
        equity.push_back({e.time_ms, e.equity});
    }
    const QString quote = bt_text(pair_.substr(pair_.find('/') + 1));
    rounds->profit_chart->chart()->setTitle(tr("Equity (%1)").arg(quote));
    rounds->profit_chart->show_points(equity, quote, 2);
    chart->show_candles(outcome.candles, outcome.price_places);
    std::vector<ChartFill> fills;
    for (const auto& f : r.fills) {
        fills.push_back({f.time_ms, f.price, f.side == "buy"});
    }
    chart->show_fills(fills);
}

void BacktestDialog::finish_sweep(const BacktestOutcome& outcome) {
    std::size_t ran = 0;
    std::string coin;
    for (const auto& v : outcome.variants) {
        if (v.error.empty()) {
            ++ran;
            coin = v.result.profit_currency;
        }
    }
    if (coin.empty()) {
        coin = settings_.is_long ? pair_.substr(pair_.find('/') + 1)
                                 : pair_.substr(0, pair_.find('/'));
    }
    if (ran == 0 && !cancel_->load() && !outcome.variants.empty()) {
        // Most often the same reason for all: say it once, on the status line.
        const QStringList why =
            bt_text(outcome.variants.front().error).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        progress->setValue(0);
        status->setText(tr("None of the %1 variants could run. %2")
                            .arg(outcome.variants.size())
                            .arg(why.mid(0, 2).join(QLatin1Char(' ')).simplified()));
        sweep->show_variants(outcome.variants, outcome.axes, bt_text(coin), coin_decimals(coin));
        return;
    }
    progress->setValue(cancel_->load() ? 0 : 1000);
    status->setText(
        cancel_->load()
            ? tr("Cancelled: %1 of %2 variants ran").arg(ran).arg(outcome.variants.size())
            : tr("Done: %1 variants in %2 s")
                  .arg(outcome.variants.size())
                  .arg(outcome.seconds, 0, 'f', 1));
    sweep->show_variants(outcome.variants, outcome.axes, bt_text(coin), coin_decimals(coin));
}

}  // namespace tarvel
