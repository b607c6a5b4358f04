// The screenshot driver of scripts/screenshots: the program's own start-up and window, shown
// page by page and saved as PNGs into the directory named by its one argument.
//
// So that the bot pages have something to show, the driver first prepares the working
// directory's trade.db as a user would have: the simulator's demo Binance keys stored (enciphered,
// marked working) and one BTC/USDT long bot, which the driver starts from its page as a user
// would. The simulator runs in this process; once the bot has laid its grid, the driver fills
// its first entry order there, so that the live view has a filled row and a take-profit.
//
// Each picture is the window as a compositing desktop shows it (its rounded frame and shadow on a
// plain backdrop), since Xvfb has no compositor to draw the translucent edges.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QHostAddress>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <exchange_sim/simulator.h>

#include "app/app_main.h"
#include "app/backtest/backtest_dialog.h"
#include "app/backtest/sweep_view.h"
#include "app/bot_button/bot_button.h"
#include "app/bot_page/bot_page.h"
#include "app/bot_page/leftover_orders.h"
#include "app/confirm/confirm.h"
#include "app/exchange/exchange_keys.h"
#include "app/history/history_tab.h"
#include "app/main/main_window.h"
#include "app/main_window/functions.h"
#include "app/tray/tray.h"
#include "backtest/candle_store.h"
#include "backtest/sweep.h"
#include "base/clock.h"
#include "core/bot.h"
#include "exchange/exchanges.h"
#include "exchange/stream/stream_hub.h"
#include "gateway/gateway.h"
#include "repository/bot_model.h"
#include "repository/bot_settings_model.h"
#include "repository/db.h"
#include "repository/exchange_model.h"
#include "repository/unit_of_work.h"
#include "settings/installation_secret.h"
#include "settings/settings.h"
#include "ui_bot_page.h"
#include "ui_exchange_settings.h"

namespace {

using namespace tarvel;

void save(QWidget& window, const QString& path) {
    // At the screen's scale, so that a 200 % run shows what a high-density screen shows.
    const qreal ratio = window.devicePixelRatioF();
    QImage canvas(window.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(QColor(58, 63, 72));
    QPainter painter(&canvas);
    // Rendering (rather than grabbing) draws the widgets' graphics effects too: the window's
    // shadow falls on the backdrop around its rounded frame.
    window.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    // A list open over the window (the pair picker's completions) is a window of its own.
    if (QWidget* popup = QApplication::activePopupWidget();
        popup != nullptr && popup->isVisible()) {
        painter.drawPixmap(popup->mapToGlobal(QPoint()) - window.mapToGlobal(QPoint()),
                           popup->grab());
    }
    painter.end();
    if (!canvas.save(path)) {
        std::fprintf(stderr, "could not save %s\n", path.toLocal8Bit().constData());
    }
}

// A popup on the same backdrop, with room around it as a desktop leaves.
void save_popup(QWidget& popup, const QString& path) {
    constexpr int kMargin = 24;
    const QPixmap drawn = popup.grab();
    QImage canvas(drawn.size() + QSize(2 * kMargin, 2 * kMargin),
                  QImage::Format_ARGB32_Premultiplied);
    canvas.fill(QColor(58, 63, 72));
    QPainter painter(&canvas);
    painter.drawPixmap(kMargin, kMargin, drawn);
    painter.end();
    if (!canvas.save(path)) {
        std::fprintf(stderr, "could not save %s\n", path.toLocal8Bit().constData());
    }
}

// The working directory's trade.db as a user leaves it: working demo keys and one bot.
// A month of BTC/USDT minutes in the candle store, a seeded walk around the demo's price, so that
// the backtest pictured has weeks of prices to replay (the simulator's own begin at its start).
void store_demo_candles(const std::string& dir) {
    backtest::CandleStore store(std::filesystem::path(dir) / backtest::CandleStore::kFileName);
    const std::int64_t minute = 60'000;
    const std::int64_t now = clock::utc_ms() / minute * minute;
    const std::int64_t from = (now / 86'400'000 - 32) * 86'400'000;
    const std::int64_t to = now + 30 * minute;
    std::mt19937_64 random(20270104);
    std::normal_distribution<double> step(0.0, 0.0009);
    std::vector<backtest::Candle> candles;
    double price = 42'000.0;
    for (std::int64_t t = from; t < to; t += minute) {
        backtest::Candle c;
        c.open_ms = t;
        c.open = price;
        // A walk that comes back towards where it began, as a ranging market does.
        price *= 1.0 + step(random) - 0.00002 * (price / 42'000.0 - 1.0) * 100.0;
        c.close = std::round(price * 100.0) / 100.0;
        c.high = std::max(c.open, c.close) * (1.0 + std::abs(step(random)) / 3.0);
        c.low = std::min(c.open, c.close) * (1.0 - std::abs(step(random)) / 3.0);
        c.high = std::round(c.high * 100.0) / 100.0;
        c.low = std::round(c.low * 100.0) / 100.0;
        c.volume = 1.0;
        price = c.close;
        candles.push_back(c);
    }
    store.store("binance", "BTC/USDT", "1m", candles, from, to);
}

void prepare(const std::string& dir, const exchange_sim::Account& account, const std::string& url,
             const std::string& streams_url, bool first_start) {
    db::init_db("sqlite:///" + dir + "/trade.db");
    // Both exchanges on the simulator, as the demo leaves the setting, with its streams.
    Settings::save(
        kConnectionSetting,
        R"({"binance":{"base_url":")" + url + R"(","stream_url":")" + streams_url +
            R"(","streams":true,"stream_timing":{"probe_after_ms":2000,"dead_after_ms":1000}},)" +
            R"("okx":{"base_url":")" + url + R"(","stream_url":")" + streams_url + R"("}})");
    Settings settings;
    settings.set("secret_key", InstallationSecret::load_or_create(dir));
    Gateway(settings).update_exchanges();
    if (first_start) {
        return;
    }
    auto row = ExchangeModel::get_key("binance");
    row->public_key = account.api_key;
    row->secret_key = settings.encrypt_exchange_secret(account.secret);
    row->password = settings.encrypt_exchange_secret("");
    row->good_key = true;
    ExchangeModel::commit();
    settings.set_exchange(*row);

    store_demo_candles(dir);

    auto bot = std::make_shared<BotModel>();
    bot->exchange_name = "binance";
    bot->base_currency = "BTC";
    bot->stake_currency = "USDT";
    bot->strategy = Strategies::LONG;
    bot->state = State::STOPPED;
    bot->last_activity = 1;
    auto uow = db::UnitOfWork::current();
    uow->add(bot);
    uow->commit();
    auto s = std::make_shared<BotSettingsModel>();
    s->bot_id = bot->id;
    // The new-bot page's defaults, on a tenth of the demo account's USDT.
    s->first_step = 0.1;
    s->order_step = 0.2;
    s->step_plus = 0.4;
    s->martingale = 18;
    s->order_size = 3.4;
    s->profit = 0.5;
    s->reload = 0.5;
    s->open_orders = 2;
    s->interval = 1;
    s->limit_in_percent = 1;
    s->balance_limit_p = 10;
    uow->add(s);
    uow->commit();
    db::checkpoint();
}

// A loopback port no one listens on now.
int free_port() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) {
        return 0;
    }
    const int port = probe.serverPort();
    probe.close();
    return port;
}

// The simulator the program trades on, in this process.
exchange_sim::Simulator& simulator() {
    static exchange_sim::Simulator instance;
    return instance;
}

void sell_at_a_loss(MainWindow* w, const QString& out, const exchange_sim::Account& account);

// The open entry orders of the bot's second round, by the round its client order ids name.
std::vector<exchange_sim::OrderInfo> round_two_entries(const exchange_sim::Account& account) {
    std::vector<exchange_sim::OrderInfo> out;
    for (auto& order : simulator().orders(account.api_key, "BTCUSDT", true)) {
        if (order.client_order_id.rfind("tv1r2e", 0) == 0) {
            out.push_back(std::move(order));
        }
    }
    return out;
}

// Polls every 200 ms until `ready` holds, then runs `then` once.
void when(QWidget* w, std::function<bool()> ready, std::function<void()> then) {
    auto* poll = new QTimer(w);
    QObject::connect(poll, &QTimer::timeout, w, [poll, ready, then] {
        if (!ready()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        then();
    });
    poll->start(200);
}

// The second round: its highest entry fills and its take-profit stands; then the user forces a
// stop (the question pictured as it is asked), and the page lists what the stop left standing.
// Then the bot starts again on its round, the price falls and the user sells all: a loss, red on
// the card and the page. The window closes after that.
void forced_stop_and_loss(MainWindow* w, const QString& out, const exchange_sim::Account& account) {
    const auto bot = w->buttons.front()->bot();
    const auto page = [w] { return w->bot_page.data(); };
    const auto answer_and_picture = [w, out](const QString& name) {
        return [w, out, name](const Question& question) {
            auto box = question_box(w, question);
            box->show();
            box->move(w->geometry().center() - box->rect().center());
            QCoreApplication::processEvents();
            save_popup(*box, QDir(out).filePath(name));
            return true;
        };
    };
    when(
        w, [account] { return !round_two_entries(account).empty(); },
        [=] {
            auto open = round_two_entries(account);
            std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) {
                return std::stod(a.price) > std::stod(b.price);
            });
            simulator().fill_order(account.api_key, open.front().order_id);
            when(
                w,
                [bot, account] {
                    const auto grid = bot->grid_snapshot();
                    return grid && !grid->take_profit_order_id.empty() &&
                           simulator().orders(account.api_key, "BTCUSDT", true).size() >= 2;
                },
                [=] {
                    if (page() == nullptr) {
                        w->close();
                        return;
                    }
                    if (auto* tabs = page()->findChild<QTabWidget*>("tabWidget")) {
                        tabs->setCurrentIndex(0);  // where the orders left will be listed
                    }
                    {
                        const ScopedAnswer yes(answer_and_picture("confirm_forced_stop.png"));
                        page()->sub_menu_clicked(QStringLiteral("forced_stop"));
                    }
                    when(
                        w,
                        [bot, page] {
                            return bot->state == State::STOPPED && !bot->worker_alive() &&
                                   page() != nullptr && !page()->leftovers->isHidden();
                        },
                        [=] {
                            QTimer::singleShot(1200, w, [=] {
                                save(*w, QDir(out).filePath("forced_stop_leftovers.png"));
                                sell_at_a_loss(w, out, account);
                            });
                        });
                });
        });
}

// The sweep of the dialog's two settings around the form's values, over the same month.
void backtest_sweep(MainWindow* w, const QString& out, const QPointer<BacktestDialog>& dialog) {
    if (!dialog) {
        w->close();
        return;
    }
    dialog->tabs->setCurrentIndex(BacktestDialog::kSweepTab);
    // The profit per round against the number of orders kept open, wide enough to show gains
    // beside losses.
    auto& panel = *dialog->sweep;
    panel.x_key->setCurrentIndex(panel.x_key->findData(QStringLiteral("profit")));
    panel.x_from->setValue(0.3);
    panel.x_to->setValue(2.1);
    panel.x_step->setValue(0.3);
    panel.y_key->setCurrentIndex(panel.y_key->findData(QStringLiteral("open_orders")));
    panel.y_from->setValue(1);
    panel.y_to->setValue(5);
    panel.y_step->setValue(1);
    dialog->run_sweep();
    when(
        w, [dialog] { return !dialog || !dialog->running(); },
        [w, out, dialog] {
            QTimer::singleShot(800, w, [w, out, dialog] {
                if (dialog) {
                    save(*dialog, QDir(out).filePath("backtest_sweep.png"));
                    dialog->close();
                }
                w->close();
            });
        });
}

// The bot's settings replayed over the month of candles in the store: the result dialog.
void backtest_result(MainWindow* w, const QString& out) {
    if (w->buttons.empty()) {
        w->close();
        return;
    }
    w->select_bot(w->buttons.front());
    QTimer::singleShot(1500, w, [w, out] {
        if (w->bot_page == nullptr) {
            w->close();
            return;
        }
        w->bot_page->btn_backtest->click();
        const QPointer<BacktestDialog> dialog = w->bot_page->backtest_dialog;
        when(
            w, [dialog] { return !dialog || !dialog->running(); },
            [w, out, dialog] {
                QTimer::singleShot(800, w, [w, out, dialog] {
                    if (dialog) {
                        save(*dialog, QDir(out).filePath("backtest.png"));
                    }
                    backtest_sweep(w, out, dialog);
                });
            });
    });
}

// The rounds booked so far on the bot's History tab, then every bot on the dashboard.
void history_and_dashboard(MainWindow* w, const QString& out) {
    if (w->bot_page == nullptr || w->bot_page->history_tab == nullptr) {
        w->close();
        return;
    }
    w->bot_page->ui->tabWidget->setCurrentIndex(BotPage::kHistoryTab);
    QTimer::singleShot(1500, w, [w, out] {
        if (w->bot_page != nullptr && w->bot_page->history_tab != nullptr &&
            w->bot_page->history_tab->rounds_table->rowCount() > 0) {
            w->bot_page->history_tab->rounds_table->selectRow(0);
        }
        QTimer::singleShot(1000, w, [w, out] {
            save(*w, QDir(out).filePath("history.png"));
            w->show_home();
            QTimer::singleShot(2000, w, [w, out] {
                save(*w, QDir(out).filePath("dashboard.png"));
                backtest_result(w, out);
            });
        });
    });
}

void sell_at_a_loss(MainWindow* w, const QString& out, const exchange_sim::Account& account) {
    const auto bot = w->buttons.front()->bot();
    const auto page = [w] { return w->bot_page.data(); };
    if (page() == nullptr) {
        w->close();
        return;
    }
    // The streams go quiet, as on a connection that died without closing: the page and the
    // status line say the bots poll until they are back.
    simulator().set_streams_silent(true);
    page()->start_bot();
    when(
        w,
        [bot] {
            const auto grid = bot->grid_snapshot();
            return bot->state == State::RUNNING && grid && !grid->take_profit_order_id.empty();
        },
        [=] {
            const auto grid = bot->grid_snapshot();
            double low = grid->start_price;
            for (const auto& row : grid->rows) {
                low = std::min(low, row->price);
            }
            // Below every row, so that the sale brings less than the rows cost.
            simulator().set_price(exchange_sim::Exchange::kBinance, "BTCUSDT",
                                  std::to_string(static_cast<long long>(low * 0.97)));
            (void)account;
            QTimer::singleShot(2500, w, [=] {
                if (page() == nullptr) {
                    w->close();
                    return;
                }
                page()->sub_menu_clicked(QStringLiteral("extra_stop"));
                when(
                    w,
                    [bot] {
                        const auto adapter = bot->exchange();
                        const auto* hub = adapter ? adapter->streams() : nullptr;
                        return bot->state == State::STOPPED && !bot->worker_alive() &&
                               (hub == nullptr || !hub->market_live());
                    },
                    [=] {
                        QTimer::singleShot(1500, w, [=] {
                            save(*w, QDir(out).filePath("bot_loss.png"));
                            history_and_dashboard(w, out);
                        });
                    });
            });
        });
}

}  // namespace

int main(int argc, char** argv) {
    const bool first_start = argc == 3 && std::string(argv[2]) == "--first-start";
    if (argc < 2 || (argc == 3 && !first_start) || argc > 3) {
        std::fprintf(stderr, "usage: tarvel_screenshots DIR [--first-start]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const std::string dir = std::filesystem::absolute(std::filesystem::current_path()).string();
    backtest::prepare_parallel_replays();  // as the program does, before any database opens

    // The driver is a user who means every command it gives (closing with a bot running
    // included); the questions it pictures answer for themselves.
    const ScopedAnswer yes([](const Question&) { return true; });
    static exchange_sim::Simulator& sim = simulator();
    sim.start();
    // The simulator's streams need the application object, which app_main makes: they start
    // once the window is shown, on a port chosen now for the setting to name. The adapter
    // opened meanwhile finds them at its next attempt.
    const int streams_port = free_port();
    const auto account = sim.binance_account();
    prepare(dir, account, sim.url(), "ws://127.0.0.1:" + std::to_string(streams_port), first_start);

    char* program_args[] = {argv[0], nullptr};
    if (first_start) {
        // A new user's first look: no keys, no bots.
        app_main(1, program_args, [out](MainWindow& window) {
            auto* w = &window;
            QTimer::singleShot(1500, w, [w, out] {
                save(*w, QDir(out).filePath("first_start.png"));
                w->close();
            });
        });
    }
    app_main(1, program_args, [out, account, streams_port](MainWindow& window) {
        struct Shot {
            int at_ms;
            QString name;
            std::function<void()> open;
        };
        auto* w = &window;
        sim.start_streams(streams_port);
        // A run that looks at the pages in a maximised window (TARVEL_SHOTS_MAXIMISED=1).
        if (qEnvironmentVariableIntValue("TARVEL_SHOTS_MAXIMISED") == 1) {
            // As the title bar's button does it: the frameless window maximises itself.
            UiFunctions::maximize_restore(w->chrome());
            // Xvfb has no window manager to carry the maximising out: take the screen.
            if (QScreen* screen = w->screen()) {
                w->setGeometry(screen->availableGeometry());
            }
        }
        const auto tab = [w](int index) {
            if (auto* tabs = w->findChild<QTabWidget*>("tabWidget")) {
                tabs->setCurrentIndex(index);
            }
        };
        const std::vector<Shot> shots = {
            {1500, "home", [] {}},
            {2000, "api_keys", [w] { w->btn_api_keys_clicked(); }},
            // The user saves the Binance keys again: tested against the exchange, "Success!".
            {2500, "",
             [w, account] {
                 for (auto* panel : w->findChildren<ExchangeKeys*>()) {
                     if (panel->exchange->name() == "binance") {
                         // As typed: the field changes, which enables the save.
                         panel->ui->secret_key->clear();
                         panel->ui->secret_key->setText(QString::fromStdString(account.secret));
                         panel->ui->btn_save->click();
                     }
                 }
             }},
            {3100, "api_keys_saved", [] {}},
            {3700, "settings", [w] { w->btn_settings_clicked(); }},
            {4200, "new_bot", [w] { w->btn_add_bot_clicked(); }},
            // The user searches the markets: "eth" lists what the exchange trades with ETH.
            {4700, "new_bot_picker",
             [w] {
                 if (w->bot_page == nullptr || w->bot_page->pair_picker == nullptr) {
                     return;
                 }
                 auto* edit = w->bot_page->pair_picker->lineEdit();
                 edit->setFocus();
                 edit->clear();
                 for (const QChar c : QStringLiteral("eth")) {
                     QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                     QCoreApplication::sendEvent(edit, &press);
                 }
             }},
            // Picks ETH/USDT: the preview lays its grid on the account's balance before Create.
            {5500, "new_bot_preview",
             [w] {
                 if (auto* popup = w->findChild<QCompleter*>()) {
                     popup->popup()->hide();
                 }
                 if (w->bot_page != nullptr) {
                     w->bot_page->choose_pair(QStringLiteral("ETH/USDT"));
                 }
             }},
            // A profit under the fees and a limit over the balance: named beside their fields,
            // and Create held until they are mended.
            {6300, "setting_refused",
             [w] {
                 if (w->bot_page != nullptr) {
                     w->bot_page->ui->profit_doubleSpinBox->setValue(0.1);
                     w->bot_page->ui->balance_limit_doubleSpinBox->setValue(150);
                 }
             }},
            {7100, "",
             [w] {
                 if (!w->buttons.empty()) {
                     w->select_bot(w->buttons.front());
                 }
                 if (w->bot_page != nullptr) {
                     w->bot_page->start_bot();
                 }
             }},
            // Once the bot has placed its entry orders, the highest fills, and the bot's next
            // step places the take-profit.
            {7600, "",
             [w, account] {
                 auto* poll = new QTimer(w);
                 QObject::connect(poll, &QTimer::timeout, w, [poll, account] {
                     auto open = sim.orders(account.api_key, "BTCUSDT", true);
                     if (open.size() < 2) {
                         return;
                     }
                     std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) {
                         return std::stod(a.price) > std::stod(b.price);
                     });
                     sim.fill_order(account.api_key, open.front().order_id);
                     poll->stop();
                 });
                 poll->start(200);
             }},
        };
        // One after another: each shot's picture is saved before the next step runs, however
        // late a busy machine fires the timers, so that no page is pictured after the next
        // one has already replaced it.
        auto run = std::make_shared<std::function<void(std::size_t)>>();
        *run = [w, shots, out, run](std::size_t i) {
            if (i >= shots.size()) {
                return;
            }
            const auto& shot = shots[i];
            shot.open();
            const int gap = i + 1 < shots.size() ? std::max(0, shots[i + 1].at_ms - shot.at_ms) : 0;
            if (shot.name.isEmpty()) {
                QTimer::singleShot(gap, Qt::PreciseTimer, w, [run, i] { (*run)(i + 1); });
                return;
            }
            // Time for the page's own first tick and the layouts to settle.
            QTimer::singleShot(400, w, [w, shot, out, run, i, gap] {
                save(*w, QDir(out).filePath(shot.name + ".png"));
                QTimer::singleShot(std::max(0, gap - 400), Qt::PreciseTimer, w,
                                   [run, i] { (*run)(i + 1); });
            });
        };
        QTimer::singleShot(shots.front().at_ms, Qt::PreciseTimer, w, [run] { (*run)(0); });
        // The bot's tabs once its take-profit stands (the worker's step after the fill), with a
        // page tick between each switch and its picture; the window closes after the last.
        auto* wait = new QTimer(w);
        QObject::connect(wait, &QTimer::timeout, w, [w, wait, tab, out, account] {
            if (w->buttons.empty()) {
                return;
            }
            const auto grid = w->buttons.front()->bot()->grid_snapshot();
            if (!grid || grid->take_profit_order_id.empty()) {
                return;
            }
            wait->stop();
            // The last at the window's smallest size: the page scrolls rather than squeeze.
            const std::vector<std::pair<int, QString>> tabs = {{0, "live_trade"},
                                                               {2, "logs"},
                                                               {1, "test_trade"},
                                                               {0, "live_trade_small"},
                                                               {0, "price_chart"}};
            for (std::size_t i = 0; i < tabs.size(); ++i) {
                const int at = 1500 * static_cast<int>(i);
                const bool small = tabs[i].second.endsWith(QLatin1String("_small"));
                QTimer::singleShot(at, Qt::PreciseTimer, w, [w, tab, small, index = tabs[i].first] {
                    if (small) {
                        w->resize(w->minimumSize());
                    }
                    tab(index);
                });
                QTimer::singleShot(at + 1200, Qt::PreciseTimer, w,
                                   [w, out, small, name = tabs[i].second, size = w->size()] {
                                       save(*w, QDir(out).filePath(name + ".png"));
                                       if (small) {
                                           w->resize(size);
                                       }
                                   });
            }
            // Then the market takes the take-profit: the round is booked, and the tray's menu
            // (shown as a popup, since Xvfb has no tray) counts it in today's profit.
            QTimer::singleShot(1500 * static_cast<int>(tabs.size()), w, [w, account, out] {
                for (const auto& order : sim.orders(account.api_key, "BTCUSDT", true)) {
                    if (order.side == "SELL" || order.side == "sell") {
                        sim.fill_order(account.api_key, order.order_id);
                    }
                }
                auto* booked = new QTimer(w);
                QObject::connect(booked, &QTimer::timeout, w, [w, booked, out, account] {
                    if (w->buttons.empty() ||
                        w->buttons.front()->bot()->last_profit.load() == 0.0) {
                        return;
                    }
                    booked->stop();
                    w->tray->tick();
                    QMenu* menu = w->tray->menu();
                    menu->popup(w->mapToGlobal(QPoint(w->width() - 360, w->height() - 300)));
                    QTimer::singleShot(600, w, [w, menu, out, account] {
                        save_popup(*menu, QDir(out).filePath("tray_menu.png"));
                        menu->hide();
                        forced_stop_and_loss(w, out, account);
                    });
                });
                booked->start(200);
            });
        });
        wait->start(200);
        // A bot that never gets there still ends the run.
        QTimer::singleShot(180'000, w, [w] {
            std::fprintf(stderr, "screenshots: out of time\n");
            w->close();
        });
    });
}
