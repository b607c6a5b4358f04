#include "app/dashboard/dashboard_controller.h"

#include <QDateTime>
#include <QDir>
#include <QPushButton>
#include <QTimeZone>
#include <QTimer>
#include <filesystem>
#include <set>
#include <thread>

#include "app/dashboard/dashboard.h"
#include "app/gui_inbox.h"
#include "app/history/history_controller.h"
#include "base/clock.h"
#include "base/text.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "history/history.h"
#include "settings/settings.h"

namespace tarvel {

namespace {

constexpr const char* kCoinSetting = "dashboard_coin";

// The last prices every adapter's cache holds, by pair.
history::Prices cached_prices() {
    history::Prices prices;
    for (const auto& adapter : Exchanges::exchanges()) {
        const auto tickers = adapter ? adapter->tickers() : nullptr;
        if (!tickers || !tickers->is_object()) {
            continue;
        }
        for (auto it = tickers->begin(); it != tickers->end(); ++it) {
            const auto last = it->find("last");
            if (last != it->end() && last->is_number() && last->get<double>() > 0.0) {
                prices.emplace(it.key(), last->get<double>());
            }
        }
    }
    return prices;
}

PeriodFigures figures_of(const history::PeriodSums& s) {
    return {s.today, s.days7, s.days30, s.all};
}

struct Reading {
    std::vector<DashboardBot> bots;
    DashboardTotals totals;
    std::vector<ChartPoint> days;
    QStringList coins;
    std::string failure;
};

Reading read(const std::string& path, const std::string& coin, history::Prices prices) {
    Reading out;
    history::History h(path);
    history::DashboardQuery query;
    query.now_ms = clock::utc_ms();
    query.utc_offset_s = QDateTime::currentDateTime().offsetFromUtc();
    query.value_coin = coin;
    query.prices = std::move(prices);
    const auto board = h.dashboard(query);
    std::set<QString> coins = {QStringLiteral("USDT"), QStringLiteral("USDC"),
                               QStringLiteral("BTC"), QStringLiteral("ETH"), QStringLiteral("EUR")};
    double rounds30 = 0.0;
    for (const auto& b : board.bots) {
        DashboardBot v;
        v.id = b.id;
        v.name = b.name;
        v.pair = b.pair;
        v.exchange = exchange_title(b.exchange);
        v.strategy = b.strategy;
        v.state = b.state;
        v.booked_in = b.profit_coin;
        v.quote = b.quote;
        v.position = b.position;
        v.position_value = b.position_value;
        v.unrealised = b.unrealised;
        v.realised = figures_of(b.realised);
        v.rounds_per_day = b.realised.rounds30 / 30.0;
        rounds30 += b.realised.rounds30;
        coins.insert(QString::fromStdString(b.profit_coin));
        coins.insert(QString::fromStdString(b.quote));
        out.bots.push_back(std::move(v));
    }
    for (const auto& [c, sums] : board.realised) {
        out.totals.per_coin[c] = figures_of(sums);
    }
    out.totals.valued_in = board.value_coin;
    out.totals.valued = figures_of(board.realised_valued);
    out.totals.position_valued = board.position_value;
    out.totals.unrealised_valued = board.unrealised_valued;
    out.totals.rounds_per_day = rounds30 / 30.0;
    out.totals.unvalued = board.not_valued;
    for (const auto& d : board.days) {
        const QDate day = QDate::fromString(QString::fromStdString(d.day), Qt::ISODate);
        out.days.push_back({QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch(), d.profit_valued});
    }
    for (const auto& c : coins) {
        if (!c.isEmpty()) {
            out.coins << c;
        }
    }
    return out;
}

}  // namespace

DashboardController::DashboardController(Dashboard* board, Settings& settings, QObject* parent)
    : QObject(parent),
      board_(board),
      settings_(settings),
      timer_(new QTimer(this)),
      db_path_((std::filesystem::current_path() / "trade.db").string()) {
    GuiInbox::instance();
    timer_->setInterval(kIntervalMs);
    connect(timer_, &QTimer::timeout, this, &DashboardController::refresh);
    std::string coin = settings_.get_setting(kCoinSetting);
    board_->set_coins({QStringLiteral("USDT")},
                      QString::fromStdString(coin.empty() ? std::string("USDT") : coin));
    const auto export_all = [this](bool rounds) {
        const QString path = choose_export_path(
            board_, rounds ? tr("Export every bot's rounds") : tr("Export every bot's fills"),
            QDir::current().filePath(rounds ? QStringLiteral("tarvel-rounds.csv")
                                            : QStringLiteral("tarvel-fills.csv")));
        if (path.isEmpty()) {
            return;
        }
        board_->btn_export_rounds->setEnabled(false);
        board_->btn_export_fills->setEnabled(false);
        board_->show_status(tr("Writing %1…").arg(path));
        ++pending_;
        export_to_file(this, db_path_, 0, rounds, path, [this](const QString& outcome, bool) {
            --pending_;
            if (board_) {
                board_->btn_export_rounds->setEnabled(true);
                board_->btn_export_fills->setEnabled(true);
                board_->show_status(outcome);
            }
        });
    };
    connect(board_, &Dashboard::export_rounds, this, [export_all] { export_all(true); });
    connect(board_, &Dashboard::export_fills, this, [export_all] { export_all(false); });
    connect(board_, &Dashboard::coin_changed, this, [this](const QString& chosen) {
        const std::string c = chosen.toStdString();
        if (c.empty() || c == settings_.get_setting(kCoinSetting)) {
            return;
        }
        try {
            Settings::save(kCoinSetting, c);
            settings_.set(kCoinSetting, c);
        } catch (const std::exception&) {
            // Not kept for the next start; shown in it now all the same.
        }
        refresh();
    });
}

void DashboardController::set_active(bool shown) {
    if (shown) {
        refresh();
        timer_->start();
    } else {
        timer_->stop();
    }
}

void DashboardController::refresh() {
    if (pending_ > 0) {
        again_ = true;
        return;
    }
    ++pending_;
    const std::string coin =
        board_->valued_in().isEmpty() ? std::string("USDT") : board_->valued_in().toStdString();
    QPointer<DashboardController> self(this);
    std::thread([self, path = db_path_, coin, prices = cached_prices()]() mutable {
        Reading r;
        try {
            r = read(path, coin, std::move(prices));
        } catch (const std::exception& e) {
            r.failure = e.what();
        }
        GuiInbox::instance().post([self, r = std::move(r)] {
            if (!self) {
                return;
            }
            --self->pending_;
            if (self->board_) {
                if (r.failure.empty()) {
                    const QString chosen = self->board_->valued_in();
                    self->board_->set_coins(r.coins, chosen);
                    self->board_->show_bots(r.bots, r.totals, r.days);
                    self->board_->show_status(
                        QStringLiteral("Updated ") +
                        QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")) +
                        (r.totals.unvalued.empty()
                             ? QString()
                             : QStringLiteral(" · some coins have no price")));
                } else {
                    self->board_->show_status(QStringLiteral("Not updated: ") +
                                              QString::fromStdString(r.failure));
                }
            }
            if (self->again_) {
                self->again_ = false;
                self->refresh();
            }
        });
    }).detach();
}

}  // namespace tarvel
