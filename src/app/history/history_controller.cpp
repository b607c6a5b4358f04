#include "app/history/history_controller.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "app/figures.h"
#include "app/gui_inbox.h"
#include "app/history/history_tab.h"
#include "base/logging.h"
#include "core/bot.h"
#include "exchange/exchange.h"
#include "history/audit.h"
#include "history/csv_export.h"
#include "history/history.h"

namespace tarvel {

namespace {

HistoryController::PathChooser& chooser() {
    static HistoryController::PathChooser hook;
    return hook;
}

std::string end_text(const std::string& kind) {
    if (kind == "take_profit") {
        return "take-profit";
    }
    if (kind == "sell_all") {
        return "sell all";
    }
    if (kind == "forced_stop") {
        return "forced stop";
    }
    if (kind == "summary") {
        return "earlier rounds";
    }
    return kind;  // "carried", "abandoned", "" while it runs
}

RoundView view_of(const history::Round& r) {
    RoundView v;
    v.round = r.round;
    v.started_ms = r.started_at;
    v.ended_ms = r.ended_at;
    v.rows_filled = static_cast<int>(r.entries_filled);
    v.bought = r.bought;
    v.buy_price = r.bought_price;
    v.sold = r.sold;
    v.sell_price = r.sold_price;
    v.fees = r.fees;
    v.fee_value = r.fees_value;
    v.profit = r.profit;
    v.profit_percent = r.profit_percent;
    v.ended = end_text(r.end_kind);
    return v;
}

FillView view_of(const history::Fill& f) {
    FillView v;
    v.at_ms = f.updated_at != 0 ? f.updated_at : f.created_at;
    v.role = f.role;
    v.side = f.side;
    v.price = f.average != 0.0 ? f.average : f.price;
    v.amount = f.filled;
    v.cost = f.cost;
    v.fees = f.fees;
    v.order_id = f.exchange_id;
    return v;
}

std::int64_t local_midnight(const QDate& day) {
    return QDateTime(day, QTime(0, 0)).toMSecsSinceEpoch();
}

}  // namespace

void HistoryController::set_path_chooser(PathChooser c) {
    chooser() = std::move(c);
}

HistoryController::HistoryController(std::shared_ptr<Bot> bot, HistoryTab* tab, QObject* parent)
    : QObject(parent),
      bot_(std::move(bot)),
      tab_(tab),
      db_path_((std::filesystem::current_path() / "trade.db").string()) {
    GuiInbox::instance();
    tab_->set_figures(Figures::of(*bot_));
    connect(tab_, &HistoryTab::round_selected, this, &HistoryController::load_fills);
    connect(tab_, &HistoryTab::export_rounds, this, [this] { export_csv(true); });
    connect(tab_, &HistoryTab::export_fills, this, [this] { export_csv(false); });
    connect(tab_, &HistoryTab::audit, this, [this](QDate from, QDate to) {
        run_audit(local_midnight(from), local_midnight(to.addDays(1)));
    });
}

void HistoryController::off_gui(std::function<std::function<void()>()> work) {
    ++pending_;
    QPointer<HistoryController> self(this);
    std::thread([work = std::move(work), self]() mutable {
        std::function<void()> done;
        try {
            done = work();
        } catch (const std::exception& e) {
            console_line(std::string("History: ") + e.what());
        }
        GuiInbox::instance().post([self, done = std::move(done)] {
            if (!self) {
                return;
            }
            --self->pending_;
            if (done && self->tab_) {
                done();
            }
        });
    }).detach();
}

void HistoryController::refresh() {
    if (loading_) {
        again_ = true;
        return;
    }
    loading_ = true;
    const std::string path = db_path_;
    const std::int64_t id = bot_->id;
    off_gui([this, path, id]() -> std::function<void()> {
        std::vector<RoundView> rounds;
        std::string failure;
        try {
            history::History h(path);
            for (const auto& r : h.rounds(id).rounds) {
                rounds.push_back(view_of(r));
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
        return [this, rounds = std::move(rounds), failure] {
            loading_ = false;
            if (failure.empty()) {
                tab_->set_figures(Figures::of(*bot_));
                tab_->show_rounds(rounds);
            } else {
                tab_->show_audit(QString::fromStdString("The rounds could not be read: " + failure),
                                 false);
            }
            if (again_) {
                again_ = false;
                refresh();
            }
        };
    });
}

void HistoryController::load_fills(std::int64_t round) {
    const std::string path = db_path_;
    const std::int64_t id = bot_->id;
    off_gui([this, path, id, round]() -> std::function<void()> {
        std::vector<FillView> fills;
        history::History h(path);
        for (const auto& f : h.fills(id, round)) {
            if (f.filled > 0.0) {
                fills.push_back(view_of(f));
            }
        }
        return [this, round, fills = std::move(fills)] { tab_->show_fills(round, fills); };
    });
}

QString choose_export_path(QWidget* parent, const QString& title, const QString& suggested) {
    return chooser() ? chooser()(suggested)
                     : QFileDialog::getSaveFileName(parent, title, suggested,
                                                    HistoryController::tr("CSV files (*.csv)"));
}

void export_to_file(QObject* owner, const std::string& db_path, std::int64_t bot_id, bool rounds,
                    const QString& path, std::function<void(const QString&, bool)> done) {
    QPointer<QObject> self(owner);
    std::thread([self, db_path, bot_id, rounds, path, done = std::move(done)] {
        QString outcome;
        bool written = false;
        try {
            history::History h(db_path);
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                throw std::runtime_error(file.errorString().toStdString());
            }
            const auto rows = history::export_csv(
                h, rounds ? history::ExportKind::kRounds : history::ExportKind::kFills,
                {bot_id, 0, 0}, file);
            file.close();
            written = true;
            outcome = (rounds ? HistoryController::tr("%n round(s) written to %1", nullptr,
                                                      static_cast<int>(rows))
                              : HistoryController::tr("%n fill(s) written to %1", nullptr,
                                                      static_cast<int>(rows)))
                          .arg(path);
        } catch (const std::exception& e) {
            outcome =
                HistoryController::tr("Not written: %1").arg(QString::fromStdString(e.what()));
        }
        GuiInbox::instance().post([self, done, outcome, written] {
            if (self) {
                done(outcome, written);
            }
        });
    }).detach();
}

void HistoryController::export_csv(bool rounds) {
    const QString suggested = QDir::current().filePath(
        QString::fromStdString(bot_->name) +
        (rounds ? QStringLiteral("-rounds.csv") : QStringLiteral("-fills.csv")));
    const QString path =
        choose_export_path(tab_, rounds ? tr("Export rounds") : tr("Export fills"), suggested);
    if (path.isEmpty()) {
        return;  // the user chose no file
    }
    tab_->set_busy(tr("Writing %1…").arg(path));
    ++pending_;
    export_to_file(this, db_path_, bot_->id, rounds, path, [this](const QString& outcome, bool ok) {
        --pending_;
        if (tab_) {
            tab_->set_busy(QString());
            tab_->show_audit(outcome, ok);
        }
    });
}

void HistoryController::run_audit(std::int64_t from_ms, std::int64_t to_ms) {
    auto adapter = bot_->exchange();
    if (!adapter) {
        tab_->show_audit(tr("The exchange is not connected: check the keys of %1 on the keys page")
                             .arg(QString::fromStdString(bot_->exchange_name.value_or(""))),
                         false);
        return;
    }
    tab_->set_busy(tr("Reading the exchange's fills of the bot's orders…"));
    const std::string db = db_path_;
    const std::int64_t id = bot_->id;
    off_gui([this, db, id, adapter, from_ms, to_ms]() -> std::function<void()> {
        QString text;
        bool matches = false;
        try {
            history::History h(db);
            const auto result = history::audit(h, *adapter, id, from_ms, to_ms);
            matches = result.matches();
            text = QString::fromStdString(result.summary());
        } catch (const std::exception& e) {
            text = tr("The audit could not finish: %1").arg(QString::fromStdString(e.what()));
        }
        return [this, text, matches] {
            tab_->set_busy(QString());
            tab_->show_audit(text, matches);
        };
    });
}

}  // namespace tarvel
