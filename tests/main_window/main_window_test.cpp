// The main window over a real trade.db in a temporary folder, its registry opening the
// exchanges against the simulator, on a manual fake clock: the bot list and its order, the
// flows that add, open and delete bots, the window's own resize and press handlers, the keys
// page's reload, and the settings page.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRect>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSize>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <exchange_sim/simulator.h>
#include <sqlite3.h>

#include "app/bot_button/bot_button.h"
#include "app/bot_page/bot_page.h"
#include "app/bot_page/more_sub_menu.h"
#include "app/confirm/confirm.h"
#include "app/dashboard/dashboard.h"
#include "app/exchange/exchange_keys.h"
#include "app/history/history_controller.h"
#include "app/main/main_window.h"
#include "app/main_window/custom_grips.h"
#include "app/main_window/resources.h"
#include "app/stream_mode.h"
#include "app/tray/tray.h"
#include "base/clock.h"
#include "base/display_number.h"
#include "core/bot.h"
#include "core/bots.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "exchange/stream/stream_hub.h"
#include "gateway/gateway.h"
#include "repository/bot_model.h"
#include "repository/bot_settings_model.h"
#include "repository/db.h"
#include "repository/exchange_model.h"
#include "repository/grid_model.h"
#include "repository/unit_of_work.h"
#include "settings/settings.h"
#include "support/temp_dir.h"
#include "ui_bot_page.h"
#include "ui_exchange_settings.h"
#include "ui_main_window.h"

namespace tarvel::testing {
namespace {

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        init_resources();
        // The user's answers: every question is kept, and answered with `answer`.
        answers = std::make_unique<ScopedAnswer>([this](const Question& question) {
            asked.push_back(question);
            return answer;
        });
        cwd = std::make_unique<ScopedCwd>(dir.path());
        clock = std::make_shared<FakeClock>(1'750'000'000'000, FakeClock::Mode::kManual);
        scoped_clock = std::make_unique<ScopedClock>(clock);
        db_file = (dir.path() / "trade.db").string();
        db::init_db("sqlite:///" + db_file);
        Settings::reset_shared_state();
        Exchange::reset_shared_state();
        Exchanges::reset_shared_state();
        store = std::make_unique<Settings>();
        store->set("secret_key", "main window test installation secret");
        store->set("full_log", "False");
        store->set("send_profit", "False");
        sim = std::make_unique<exchange_sim::Simulator>();
        sim->start();
        Exchanges::set_connection(
            {{"base_url", sim->url()}, {"connect_timeout_ms", 2000}, {"request_timeout_ms", 4000}});
        gateway = std::make_unique<Gateway>(*store);
        gateway->update_exchanges();
        if (!keys_stored()) {
            return;
        }
        const auto account = sim->binance_account();
        auto row = ExchangeModel::get_key("binance");
        row->public_key = account.api_key;
        row->secret_key = store->encrypt_exchange_secret(account.secret);
        row->good_key = true;
        ExchangeModel::commit();
        store->set_exchange(*row);
    }

    void TearDown() override {
        if (window) {
            for (const auto& bot : window->bots->bots()) {
                bot->state = State::FORCED_STOP;
            }
            drive([&] {
                for (const auto& bot : window->bots->bots()) {
                    if (bot->grid()) {
                        return false;
                    }
                }
                return true;
            });
            window.reset();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Exchange::reset_shared_state();
        Exchanges::reset_shared_state();
        Exchanges::set_connection(Record::object());
        db::init_db("sqlite://");
        db::UnitOfWork::current();
        sim->stop();
    }

    // The Binance demo keys stored as a user's save leaves them; a test of the whole program
    // enters them itself.
    virtual bool keys_stored() const { return true; }

    std::int64_t stored_bot(std::int64_t last_activity, const std::string& base) {
        auto bot = std::make_shared<BotModel>();
        bot->exchange_name = "binance";
        bot->base_currency = base;
        bot->stake_currency = "USDT";
        bot->strategy = Strategies::LONG;
        bot->last_activity = last_activity;
        auto uow = db::UnitOfWork::current();
        uow->add(bot);
        uow->commit();
        auto s = std::make_shared<BotSettingsModel>();
        s->bot_id = bot->id;
        uow->add(s);
        uow->commit();
        return bot->id;
    }

    void open_window() {
        window = std::make_unique<MainWindow>(*gateway, *store);
        window->show();
        QCoreApplication::processEvents();
    }

    std::vector<std::int64_t> listed() const {
        std::vector<std::int64_t> out;
        for (int i = 0; i < window->ui->trades_list_layout->count(); ++i) {
            if (auto* card =
                    qobject_cast<BotButton*>(window->ui->trades_list_layout->itemAt(i)->widget())) {
                out.push_back(card->bot()->last_activity);
            }
        }
        return out;
    }

    QWidget* page() const { return window->ui->app_pages->currentWidget(); }

    // The simulator's orders of the Binance account on BTC/USDT: the open ones of a side, or
    // all of them whatever their status.
    int open_orders(const std::string& side) const {
        int n = 0;
        for (const auto& o : sim->orders(sim->binance_account().api_key, "BTCUSDT", true)) {
            n += o.side == side ? 1 : 0;
        }
        return n;
    }
    std::size_t all_orders() const {
        return sim->orders(sim->binance_account().api_key, "BTCUSDT").size();
    }

    // The rows a bot has in each table the delete clears.
    std::map<std::string, std::int64_t> rows_of(std::int64_t bot_id) const {
        const std::string id = std::to_string(bot_id);
        return {{"bots", rows("SELECT COUNT(*) FROM bots WHERE id = " + id)},
                {"bot_settings", rows("SELECT COUNT(*) FROM bot_settings WHERE bot_id = " + id)},
                {"grids", rows("SELECT COUNT(*) FROM grids WHERE bot_id = " + id)},
                {"orders", rows("SELECT COUNT(*) FROM orders WHERE bot_id = " + id)}};
    }

    // Events processed and the fake time moved on a quarter second per pass, until the
    // condition holds; bounded in real time.
    bool drive(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            if (condition()) {
                return true;
            }
            clock->advance(0.25);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        QCoreApplication::processEvents();
        return condition();
    }

    // SQL run on the file through a connection of its own.
    void exec(const std::string& sql) const {
        sqlite3* h = nullptr;
        sqlite3_open(db_file.c_str(), &h);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(h);
    }

    // A count of the file's rows, read through a connection of its own.
    std::int64_t rows(const std::string& sql) const {
        sqlite3* h = nullptr;
        sqlite3_open(db_file.c_str(), &h);
        sqlite3_stmt* stmt = nullptr;
        std::int64_t n = -1;
        if (sqlite3_prepare_v2(h, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            n = sqlite3_column_int64(stmt, 0);
        }
        sqlite3_finalize(stmt);
        sqlite3_close(h);
        return n;
    }

    TempDir dir;
    std::string db_file;
    std::unique_ptr<ScopedCwd> cwd;
    std::shared_ptr<FakeClock> clock;
    std::unique_ptr<ScopedClock> scoped_clock;
    std::unique_ptr<Settings> store;
    std::unique_ptr<Gateway> gateway;
    std::unique_ptr<exchange_sim::Simulator> sim;
    std::unique_ptr<MainWindow> window;
    std::vector<Question> asked;
    bool answer = true;
    bool closed = false;
    std::unique_ptr<ScopedAnswer> answers;
};

// The first listing follows the last activity alone; a re-sort puts running bots first, and a
// card that sees its bot start moves it up at its next tick.
TEST_F(MainWindowTest, TheListIsOrderedByActivityThenRunningBotsComeFirst) {
    stored_bot(100, "BTC");
    stored_bot(300, "ETH");
    stored_bot(200, "LTC");
    open_window();
    EXPECT_EQ(page(), window->ui->home);
    EXPECT_EQ(listed(), (std::vector<std::int64_t>{300, 200, 100}));

    BotButton* b200 = window->buttons[1];
    b200->bot()->state = State::RUNNING;  // as its worker would
    window->reload_bots_menu();
    EXPECT_EQ(listed(), (std::vector<std::int64_t>{200, 300, 100}));

    BotButton* b100 = nullptr;
    for (BotButton* b : window->buttons) {
        if (b->bot()->last_activity == 100) {
            b100 = b;
        }
    }
    ASSERT_NE(b100, nullptr);
    b100->updater();  // it has seen its bot stopped
    b100->bot()->state = State::RUNNING;
    b100->updater();
    EXPECT_EQ(listed(), (std::vector<std::int64_t>{200, 100, 300}));
    for (BotButton* b : window->buttons) {
        b->bot()->state = State::STOPPED;
    }
}

TEST_F(MainWindowTest, WithoutBotsTheListIsEmptyAndHomeShows) {
    open_window();
    EXPECT_TRUE(window->buttons.empty());
    EXPECT_EQ(window->ui->trades_list_layout->count(), 0);
    EXPECT_EQ(page(), window->ui->home);
    EXPECT_EQ(window->windowTitle(), "Tarvel - crypto robot DCA");
    EXPECT_EQ(window->size(), QSize(1020, 800));
    // Working keys are stored: the home page shows its logo alone.
    EXPECT_FALSE(window->home_hint->isVisible());
}

// The window's own handlers: a resize lays the edge grips along the new size, and a press keeps
// where it was, from which a drag of the title strip moves the window.
TEST_F(MainWindowTest, AResizeMovesTheGripsAndAPressKeepsTheDragStart) {
    open_window();
    for (const QSize size : {QSize(1100, 700), QSize(1500, 1000)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        ASSERT_TRUE(drive([&] { return window->size() == size; }));
        const int w = size.width();
        const int h = size.height();
        EXPECT_EQ(window->left_grip->geometry(), QRect(0, 10, 10, h));
        EXPECT_EQ(window->right_grip->geometry(), QRect(w - 10, 10, 10, h));
        EXPECT_EQ(window->top_grip->geometry(), QRect(0, 0, w, 10));
        EXPECT_EQ(window->bottom_grip->geometry(), QRect(0, h - 10, w, 10));
    }

    QWidget* title = window->ui->title_bar;
    const auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButton button,
                          Qt::MouseButtons buttons) {
        QMouseEvent event(type, title->mapFromGlobal(QPointF(global)), QPointF(global), button,
                          buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(title, &event);
    };
    const QPoint start = window->pos();
    const QPoint press = title->mapToGlobal(QPoint(30, 10));
    send(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(window->dragPos, press);
    send(QEvent::MouseMove, press + QPoint(40, 25), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(drive([&] { return window->pos() == start + QPoint(40, 25); }))
        << window->pos().x() << "," << window->pos().y();
    send(QEvent::MouseButtonRelease, press + QPoint(40, 25), Qt::LeftButton, Qt::NoButton);
}

// Where the program trades shows in the version line and the title whenever that is not the
// production hosts; a wrong setting leaves its exchange's keys panel saying why, in the bad look.
TEST_F(MainWindowTest, TheWindowNamesWhereItTradesAndAWrongSettingShowsOnTheKeysPage) {
    const std::string url = sim->url();
    struct Case {
        std::string setting, version, title;
    };
    const std::vector<Case> cases = {
        {"", "Version 2.0", "Tarvel - crypto robot DCA"},
        {R"({"binance":{"base_url":")" + url + R"("},"okx":{"base_url":")" + url + R"("}})",
         "Version 2.0 \u00b7 SIMULATOR", "Tarvel - crypto robot DCA \u00b7 SIMULATOR"},
        {R"({"binance":{"base_url":"https://testnet.binance.vision"},"okx":{"demo_trading":true}})",
         "Version 2.0 \u00b7 TESTNET", "Tarvel - crypto robot DCA \u00b7 TESTNET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        Exchanges::configure_connection(c.setting);
        open_window();
        EXPECT_EQ(window->ui->label_bottom->text().toStdString(), c.version);
        EXPECT_EQ(window->windowTitle().toStdString(), c.title);
        window.reset();
    }

    Exchanges::configure_connection(R"({"binance":{"base_url":"http://192.0.2.7"},"okx":{}})");
    open_window();
    window->btn_api_keys_clicked();
    std::map<std::string, ExchangeKeys*> panels;
    for (auto* panel : window->findChildren<ExchangeKeys*>()) {
        panels[panel->exchange->name()] = panel;
    }
    ASSERT_EQ(panels.size(), 2u);
    const QString shown = panels["binance"]->ui->exchange_info->text();
    EXPECT_EQ(shown.toStdString(), Exchanges::connection_problem("binance"));
    EXPECT_TRUE(shown.startsWith("Invalid connection setting: binance base_url"))
        << shown.toStdString();
    // OKX's part is fine, but a setting wrong anywhere opens nothing anywhere: its panel says so.
    EXPECT_EQ(panels["okx"]->ui->exchange_info->text(), shown);
    EXPECT_EQ(panels["binance"]->ui->exchange_info->styleSheet(),
              panels["okx"]->ui->exchange_info->styleSheet());
    Exchanges::set_connection(
        {{"base_url", sim->url()}, {"connect_timeout_ms", 2000}, {"request_timeout_ms", 4000}});
}

// Short stream timers, so that a silent connection is found dead within a test.
Record fast_stream_timing() {
    return {{"probe_after_ms", 300},
            {"dead_after_ms", 300},
            {"backoff_min_ms", 20},
            {"backoff_max_ms", 200}};
}

// The mode of real hubs on the simulator's streams, and its words: none is polling; a hub not yet
// started, or one whose connections went quiet, polls while it reconnects; a hub without keys
// has no user stream, so its live prices are all it has.
TEST(StreamMode, EachHubStateHasItsMode) {
    exchange_sim::Simulator sim;
    sim.start();
    sim.start_streams();
    const auto account = sim.binance_account();
    const auto options = [&](bool keys) {
        stream::StreamOptions o;
        o.exchange = "binance";
        o.market_url = o.user_url = sim.streams_url();
        if (keys) {
            o.api_key = account.api_key;
            o.secret = account.secret;
        }
        o.timing.probe_after_ms = 300;
        o.timing.dead_after_ms = 300;
        o.timing.backoff_min_ms = 20;
        o.timing.backoff_max_ms = 200;
        return o;
    };
    const auto within = [](const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    };

    EXPECT_EQ(stream_mode(static_cast<const stream::StreamHub*>(nullptr)), StreamMode::kPolling);
    EXPECT_EQ(stream_mode(static_cast<const Exchange*>(nullptr)), StreamMode::kPolling);
    stream::StreamHub keyed(options(true));
    EXPECT_EQ(stream_mode(&keyed), StreamMode::kReconnecting);  // not started yet
    stream::StreamHub keyless(options(false));
    keyed.start();
    keyless.start();
    keyed.watch({"BTC/USDT"});
    keyless.watch({"BTC/USDT"});
    EXPECT_TRUE(within([&] { return stream_mode(&keyed) == StreamMode::kLive; }));
    EXPECT_TRUE(within([&] { return stream_mode(&keyless, false) == StreamMode::kPricesOnly; }));
    // Live prices without the user stream an account with keys should have are not live.
    EXPECT_EQ(stream_mode(&keyless, true), StreamMode::kReconnecting);

    sim.set_streams_silent(true);
    EXPECT_TRUE(within([&] { return stream_mode(&keyed) == StreamMode::kReconnecting; }));
    EXPECT_TRUE(within([&] { return stream_mode(&keyless, false) == StreamMode::kReconnecting; }));
    sim.set_streams_silent(false);
    sim.drop_streams();  // as in the window's test below
    EXPECT_TRUE(within([&] { return stream_mode(&keyed) == StreamMode::kLive; }));
    keyed.stop();
    keyless.stop();
    EXPECT_EQ(stream_mode(&keyed), StreamMode::kReconnecting);
    sim.stop();

    const std::vector<std::pair<StreamMode, QString>> words = {
        {StreamMode::kLive, "Streams live"},
        {StreamMode::kReconnecting, "Streams reconnecting \u2014 polling meanwhile"},
        {StreamMode::kPricesOnly, "Prices streamed \u00b7 orders polled (no keys)"},
        {StreamMode::kPolling, "Polling (streams off)"},
    };
    for (const auto& [mode, text] : words) {
        EXPECT_EQ(stream_mode_text(mode).toStdString(), text.toStdString());
        EXPECT_FALSE(stream_mode_tip(mode).isEmpty());
    }
}

// How the account hears of its fills, in the status line and beside the exchange on its bot's
// page, as its streams come and go; and the keys page's switch, changed while the connection is
// open, says that the change waits for the next start, while the connection keeps its way.
TEST_F(MainWindowTest, TheStatusLineAndTheBotPageSayHowTheAccountHearsOfItsFills) {
    sim->start_streams();
    Exchanges::set_connection({{"base_url", sim->url()},
                               {"connect_timeout_ms", 2000},
                               {"request_timeout_ms", 4000},
                               {"streams", true},
                               {"stream_url", sim->streams_url()},
                               {"stream_timing", fast_stream_timing()}});
    stored_bot(1, "BTC");
    open_window();
    ASSERT_EQ(window->buttons.size(), 1u);
    const auto status = [&] { return window->stream_status->text().toStdString(); };
    // The streams' subscriptions are signed with the time of the process's clock, which drive()
    // runs fast: once the connection is open they are waited for with the clock standing.
    const auto streams = [&](const std::function<bool()>& condition) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!condition() && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return condition();
    };
    ASSERT_TRUE(drive([&] { return !Exchanges::exchanges().empty(); }));
    EXPECT_TRUE(streams([&] { return status() == "Binance: Streams live"; })) << status();
    EXPECT_FALSE(window->stream_status->isHidden());
    EXPECT_EQ(window->ui->label_bottom->text().toStdString(), "Version 2.0");

    window->select_bot(window->buttons.front());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(window->bot_page);
    // The mode as the page names it (the label's text may be a shorter form of it).
    const auto mode = [&] {
        const QLabel* label = window->bot_page->stream_mode;
        return label->isHidden() ? std::string() : label->accessibleName().toStdString();
    };
    ASSERT_TRUE(drive([&] { return !mode().empty(); }));
    EXPECT_TRUE(streams([&] { return mode() == "Streams live"; })) << mode();
    EXPECT_EQ(window->bot_page->stream_mode->text().toStdString(), "\u00b7 Streams live");
    EXPECT_EQ(window->bot_page->ui->trade_exchange->text().toStdString(), "Binance");
    window->resize(window->minimumSize());
    QCoreApplication::processEvents();
    const int least_width = window->bot_page->minimumSizeHint().width();

    const std::string reconnecting = "Streams reconnecting \u2014 polling meanwhile";
    sim->set_streams_silent(true);
    EXPECT_TRUE(streams([&] {
        return status() == "Binance: " + reconnecting && mode() == reconnecting;
    })) << status()
        << " / " << mode();
    // In the narrow window the page's header takes a shorter form, whole, rather than widen the
    // page or cut the text; the status line wraps within its strip.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    EXPECT_EQ(window->bot_page->minimumSizeHint().width(), least_width);
    const QLabel* label = window->bot_page->stream_mode;
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("\u00b7 Reconnecting")))
        << label->text().toStdString();
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
    EXPECT_TRUE(label->toolTip().startsWith(QString::fromStdString(reconnecting)));
    const QLabel* line = window->stream_status;
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
    // With room, the whole text.
    window->resize(1400, 900);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    EXPECT_EQ(label->text().toStdString(), "\u00b7 " + reconnecting);
    // Back: the connections opened while it was silent are cut too, since a subscription whose
    // answer the silence swallowed is not asked again on a connection that stays up.
    sim->set_streams_silent(false);
    sim->drop_streams();
    EXPECT_TRUE(streams([&] { return status() == "Binance: Streams live"; })) << status();

    window->btn_api_keys_clicked();
    ExchangeKeys* binance = nullptr;
    for (auto* panel : window->findChildren<ExchangeKeys*>()) {
        if (panel->exchange->name() == "binance") {
            binance = panel;
        }
    }
    ASSERT_NE(binance, nullptr);
    ASSERT_TRUE(binance->streams_check->isChecked());
    binance->streams_check->click();
    EXPECT_EQ(store->get_setting(kConnectionSetting), R"({"binance":{"streams":false}})");
    EXPECT_TRUE(binance->streams_hint->text().endsWith("Takes effect when Tarvel starts again."))
        << binance->streams_hint->text().toStdString();
    // The open connection keeps streaming.
    QSignalSpy ticks(window->stream_timer, &QTimer::timeout);
    EXPECT_TRUE(streams([&] { return ticks.count() >= 2; }));
    EXPECT_EQ(status(), "Binance: Streams live");
    binance->streams_check->click();  // back to what the connection does
    EXPECT_FALSE(binance->streams_hint->text().contains("Takes effect"));
}

// "Reload keys" brings the exchanges table in line with the supported exchanges and rebuilds the
// page: a stray row goes, one panel each for Binance and OKX, none left from before.
TEST_F(MainWindowTest, ReloadKeysDropsAStrayExchangeRowAndRebuildsThePanels) {
    open_window();
    window->btn_api_keys_clicked();
    for (int reload = 1; reload <= 2; ++reload) {
        SCOPED_TRACE(reload);
        exec(
            "INSERT INTO exchanges (name, public_key, secret_key, password, good_key) "
            "VALUES ('kraken', 'k', '', '', 1)");
        const auto before = window->findChildren<ExchangeKeys*>();
        ASSERT_EQ(before.size(), 2u);
        window->ui->btn_reload_keys->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(rows("SELECT COUNT(*) FROM exchanges WHERE name = 'kraken'"), 0);
        EXPECT_EQ(rows("SELECT COUNT(*) FROM exchanges"), 2);
        std::vector<std::string> shown;
        for (int i = 0; i < window->ui->exchanges_layout->count(); ++i) {
            auto* panel =
                qobject_cast<ExchangeKeys*>(window->ui->exchanges_layout->itemAt(i)->widget());
            ASSERT_NE(panel, nullptr);
            EXPECT_FALSE(before.contains(panel));
            shown.push_back(panel->exchange->name());
        }
        EXPECT_EQ(shown, (std::vector<std::string>{"binance", "okx"}));
        EXPECT_EQ(window->findChildren<ExchangeKeys*>().size(), 2u);
        EXPECT_EQ(page(), window->ui->page_api_keys);
    }
}

// "Add new bot", create, then the new entry is listed, selected and its page shown; another
// bot's page replaces it; deleting the bots empties the list and their rows leave the tables
// (those of a bot that has traded, grid and orders too, in the test below).
TEST_F(MainWindowTest, AddingOpeningAndDeletingBots) {
    const std::int64_t other = stored_bot(50, "ETH");
    open_window();
    ASSERT_EQ(window->buttons.size(), 1u);

    window->btn_add_bot_clicked();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(page(), window->ui->trade_page_widget);
    ASSERT_TRUE(window->bot_page);
    auto& form = *window->bot_page->ui;
    // The registry has opened Binance once the page lists it.
    ASSERT_TRUE(drive([&] { return form.exchange_comboBox->count() > 0; }));
    form.base_currency_lineEdit->setText("BTC");
    form.stake_currency_lineEdit->setText("USDT");
    form.btn_save->click();
    ASSERT_TRUE(drive([&] { return window->buttons.size() == 2; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    BotButton* created = nullptr;
    for (BotButton* b : window->buttons) {
        if (b->bot()->id != other) {
            created = b;
        }
    }
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->is_active());
    ASSERT_TRUE(window->bot_page);
    EXPECT_EQ(window->ui->trade_page_layout->count(), 1);
    EXPECT_EQ(page(), window->ui->trade_page_widget);
    const std::int64_t id = created->bot()->id;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM bots"), 2);

    // Another bot's page replaces it.
    BotButton* other_card = window->buttons[0] == created ? window->buttons[1] : window->buttons[0];
    window->select_bot(other_card);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->ui->trade_page_layout->count(), 1);
    ASSERT_TRUE(window->bot_page);
    // In the scroll area that holds the page.
    auto* scroll = qobject_cast<QScrollArea*>(window->ui->trade_page_layout->itemAt(0)->widget());
    ASSERT_NE(scroll, nullptr);
    EXPECT_EQ(scroll->widget(), window->bot_page.data());
    EXPECT_EQ(window->bot_page->bot, other_card->bot());
    EXPECT_EQ(window->bot_page->bot->id, other);
    EXPECT_TRUE(other_card->is_active());
    EXPECT_FALSE(created->is_active());

    // A bot whose worker still holds its grid is not deleted (a running worker is refused in
    // the next test; a state without a worker reads as stopped).
    created->bot()->set_grid(std::make_shared<GridModel>());
    window->delete_bot(id);
    EXPECT_EQ(window->buttons.size(), 2u);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM bots"), 2);
    created->bot()->set_grid(nullptr);

    window->delete_bot(id);
    window->delete_bot(other);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window->buttons.empty());
    EXPECT_EQ(page(), window->ui->home);
    for (const char* table : {"bots", "bot_settings", "grids", "orders"}) {
        EXPECT_EQ(rows(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
}

// Clearing the keys a running bot trades with, and closing the window while it runs, ask first
// and say what follows; "no" keeps the keys stored and the window open, "yes" goes ahead.
TEST_F(MainWindowTest, ClearingTheKeysOfARunningBotAndClosingWithItAskFirst) {
    stored_bot(100, "BTC");
    open_window();
    window->select_bot(window->buttons.front());
    auto bot = window->buttons.front()->bot();
    window->bot_page->ui->btn_start->click();
    ASSERT_TRUE(drive([&] { return bot->state == State::RUNNING && open_orders("BUY") >= 2; }));

    window->btn_api_keys_clicked();
    ExchangeKeys* panel = nullptr;
    for (auto* p : window->ui->page_api_keys->findChildren<ExchangeKeys*>()) {
        if (p->exchange->name() == "binance") {
            panel = p;
        }
    }
    ASSERT_NE(panel, nullptr);
    const auto good_key = [&] {
        return rows("SELECT good_key FROM exchanges WHERE name = 'binance'");
    };
    struct Case {
        const char* what;
        std::function<void()> command;
        const char* text;
        std::vector<const char*> details;
        std::function<bool()> unchanged;
        std::function<bool()> done;
    };
    const std::vector<Case> cases = {
        {"clear the keys",
         [&] {
             panel->ui->secret_key->clear();
             panel->ui->btn_save->click();
         },
         "Clear the keys of Binance?",
         {"1 bot trades on Binance: BTC_USDT_LONG_BINANCE (running).",
          "A running bot goes on with the connection it has until Tarvel closes.",
          "none of them can start or resume until working keys are saved again"},
         [&] { return good_key() == 1 && panel->ui->btn_save->isEnabled(); },
         [&] { return good_key() == 0 && panel->ui->exchange_info->text() == "Saved!"; }},
        {"close the window",
         [&] { closed = window->close(); },
         "Close Tarvel while 1 bot is running?",
         {"1 bot is running: BTC_USDT_LONG_BINANCE.", "Their orders stay on the exchange",
          "The next start resumes each of them where its round stands."},
         [&] { return !closed; },
         [&] { return closed; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool yes : {false, true}) {
            answer = yes;
            asked.clear();
            c.command();
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].text, QString::fromUtf8(c.text));
            for (const char* part : c.details) {
                EXPECT_TRUE(asked[0].details.contains(QString::fromUtf8(part)))
                    << part << "\nin: " << asked[0].details.toStdString();
            }
            EXPECT_TRUE(yes ? c.done() : c.unchanged());
        }
    }
    // Keys already cleared, or a window with no bot working, ask nothing.
    asked.clear();
    panel->ui->public_key->setText("another");
    panel->ui->btn_save->click();
    EXPECT_TRUE(asked.empty());
}

// A bot that has traded goes only once its worker has let go of it: while it runs, and while it
// reads STOPPED but its worker still holds the grid, neither the page's command nor the window
// deletes anything; then the page's delete clears its rows from every table, and nothing writes
// them back once its worker's thread is gone.
TEST_F(MainWindowTest, ABotThatHasRunIsDeletedOnlyOnceItsWorkerHasLetGo) {
    const std::int64_t id = stored_bot(100, "BTC");
    // The program stores no orders; a row that an earlier version left goes with its bot.
    exec(
        "INSERT INTO orders (id, bot_id, symbol, type, price, amount, cost, side, timestamp, "
        "status) VALUES (7, " +
        std::to_string(id) + ", 'BTC/USDT', 'limit', 41000, 0.01, 410, 'buy', 0, 'open')");
    open_window();
    ASSERT_EQ(window->buttons.size(), 1u);
    window->select_bot(window->buttons.front());
    ASSERT_TRUE(window->bot_page);
    BotPage* shown = window->bot_page;
    auto bot = window->buttons.front()->bot();
    ASSERT_EQ(shown->bot, bot);

    shown->ui->btn_start->click();
    ASSERT_TRUE(drive([&] {
        return bot->state == State::RUNNING && open_orders("BUY") >= 2 && rows_of(id)["grids"] == 1;
    }));
    const std::map<std::string, std::int64_t> kept = {
        {"bots", 1}, {"bot_settings", 1}, {"grids", 1}, {"orders", 1}};
    ASSERT_EQ(rows_of(id), kept);
    const auto refused = [&](const char* when) {
        SCOPED_TRACE(when);
        shown->sub_menu_clicked("delete");  // a menu opened earlier, when the bot was stopped
        window->delete_bot(id);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(rows_of(id), kept);
        EXPECT_EQ(window->buttons.size(), 1u);
        EXPECT_EQ(window->bots->bots().size(), 1u);
        EXPECT_EQ(page(), window->ui->trade_page_widget);
    };
    refused("running");

    shown->ui->btn_more->click();
    shown->status_box->btn_forced_stop->click();
    ASSERT_TRUE(drive([&] { return bot->state == State::STOPPED && !bot->grid(); }));
    // The worker marks the bot stopped just before it lets go of the grid.
    bot->set_grid(std::make_shared<GridModel>());
    refused("stopped, the grid still held");
    bot->set_grid(nullptr);

    shown->ui->btn_more->click();
    ASSERT_TRUE(shown->status_box->btn_delete->isEnabled());
    shown->status_box->btn_delete->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window->buttons.empty());
    EXPECT_TRUE(window->bots->bots().empty());
    EXPECT_EQ(page(), window->ui->home);
    const std::map<std::string, std::int64_t> none = {
        {"bots", 0}, {"bot_settings", 0}, {"grids", 0}, {"orders", 0}};
    EXPECT_EQ(rows_of(id), none);

    // The user goes on, which replaces the page; once nothing holds the bot, its worker's thread
    // has ended too. Some more time on the clock writes nothing back.
    window->btn_add_bot_clicked();
    const std::weak_ptr<Bot> gone = bot;
    bot.reset();
    ASSERT_TRUE(drive([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return gone.expired();
    }));
    int passes = 0;
    drive([&] { return ++passes > 40; });
    EXPECT_EQ(rows_of(id), none);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM bots"), 0);
}

// The page shows the stored values, binds its controls once, and stores each change at once.
TEST_F(MainWindowTest, TheSettingsPageStoresEachChangeAtOnceAndBindsOnce) {
    store->set_time_last_profit(100);
    Settings::save("profit_report_url", "https://reports.example.com");
    store->set("profit_report_url", "https://reports.example.com");
    open_window();
    for (int i = 0; i < 3; ++i) {
        window->btn_settings_clicked();
    }
    EXPECT_EQ(page(), window->ui->page_settings);
    EXPECT_EQ(window->ui->last_profit_time_spinBox->value(), 100);
    // Opening it three times bound each control once: one tick, one write.
    exec(
        "CREATE TABLE writes (name TEXT);"
        "CREATE TRIGGER count_updates AFTER UPDATE ON settings BEGIN "
        "INSERT INTO writes VALUES (new.name); END;"
        "CREATE TRIGGER count_inserts AFTER INSERT ON settings BEGIN "
        "INSERT INTO writes VALUES (new.name); END;");
    window->ui->full_log_checkBox->setChecked(true);
    window->ui->send_profit_checkBox->setChecked(true);
    window->ui->last_profit_time_spinBox->setValue(250);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM settings WHERE name = 'time_last_profit' AND value = "
                   "'250'"),
              1);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM settings WHERE name = 'full_log' AND value = 'True'"), 1);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM settings WHERE name = 'send_profit' AND value = 'True'"),
              1);
    for (const char* name : {"full_log", "send_profit", "time_last_profit"}) {
        EXPECT_EQ(rows(std::string("SELECT COUNT(*) FROM writes WHERE name = '") + name + "'"), 1)
            << name;
    }

    // A new window on the same file shows what was stored.
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Settings::reset_shared_state();
    store = std::make_unique<Settings>();
    store->set("secret_key", "main window test installation secret");
    gateway = std::make_unique<Gateway>(*store);
    open_window();
    window->btn_settings_clicked();
    EXPECT_EQ(window->ui->last_profit_time_spinBox->value(), 250);
    EXPECT_TRUE(window->ui->full_log_checkBox->isChecked());
    EXPECT_TRUE(window->ui->send_profit_checkBox->isChecked());
}

// With bots the home page is their dashboard: each bot's booked profit read from the file, and
// every bot's rounds exported where the user says.
TEST_F(MainWindowTest, TheHomePageIsTheBotsDashboardAndExportsTheirRounds) {
    const auto id = stored_bot(1'700'000'000, "BTC");
    exec(
        "INSERT INTO rounds (bot_id, round, pair, strategy, started_at, ended_at, end_kind, "
        "bought, bought_cost, sold, sold_cost, fees, profit, profit_coin, orders) VALUES (" +
        std::to_string(id) +
        ", 1, 'BTC/USDT', 'LONG', 1749999000000, 1750000000000, 'take_profit', 0.101, 99.99, "
        "0.101, 101, '{}', 1.01, 'USDT', '[]')");
    open_window();
    ASSERT_EQ(page(), window->ui->home);
    auto* board = window->findChild<Dashboard*>();
    ASSERT_NE(board, nullptr);
    EXPECT_TRUE(board->isVisible());
    ASSERT_TRUE(drive([&] { return board->bots_table->rowCount() == 1; }));
    EXPECT_EQ(board->bots_table->item(0, 8)->text(), "1.01");  // all time

    const auto csv = dir.path() / "all-rounds.csv";
    HistoryController::set_path_chooser(
        [&](const QString&) { return QString::fromStdString(csv.string()); });
    board->btn_export_rounds->click();
    ASSERT_TRUE(drive(
        [&] { return board->btn_export_rounds->isEnabled() && std::filesystem::exists(csv); }));
    HistoryController::set_path_chooser({});
    EXPECT_EQ(board->status_line->text().toStdString(), "1 round(s) written to " + csv.string());

    // A bot's page, then the dashboard button brings the figures back.
    window->select_bot(window->buttons.front());
    EXPECT_NE(page(), window->ui->home);
    window->show_home();
    EXPECT_EQ(page(), window->ui->home);
}

// Profits are reported only to a server the user has set: without one the switch is off and
// greyed, whatever is stored; a server the report could not go to is named and not stored.
TEST_F(MainWindowTest, ProfitReportsAreOffUntilAServerIsSet) {
    store->set_send_profit(true);
    open_window();
    window->btn_settings_clicked();
    auto* box = window->ui->send_profit_checkBox;
    auto* server = window->findChild<QLineEdit*>("report_server_lineEdit");
    auto* hint = window->findChild<QLabel*>("report_server_hint");
    ASSERT_NE(server, nullptr);
    ASSERT_NE(hint, nullptr);
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(server->text().isEmpty());

    const struct {
        const char* text;
        bool taken;
    } cases[] = {
        {"http://reports.example.com", false},  // clear text off this machine
        {"ftp://reports.example.com", false},
        {"  https://reports.example.com  ", true},
        {"", true},  // cleared: reporting is off again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string before = store->get_setting("profit_report_url");
        server->setText(c.text);
        emit server->editingFinished();
        const std::string stored = store->get_setting("profit_report_url");
        if (c.taken) {
            EXPECT_EQ(stored, QString(c.text).trimmed().toStdString());
            EXPECT_TRUE(hint->text().isEmpty());
        } else {
            EXPECT_EQ(stored, before);
            EXPECT_TRUE(hint->text().startsWith("Not used: ")) << hint->text().toStdString();
        }
        EXPECT_EQ(box->isEnabled(), !stored.empty());
        // The stored wish to report comes back with a server to report to.
        EXPECT_EQ(box->isChecked(), !stored.empty());
    }
    EXPECT_EQ(rows("SELECT COUNT(*) FROM settings WHERE name = 'profit_report_url' AND value = ''"),
              1);
}

// The tray's two switches on the settings page. Without a tray they are off and greyed, a note
// says why, and closing the window ends the program. With one (offscreen there never is, so the
// window is told it has one) each change is stored at once, and closing only hides the window
// while the bots go on, until the switch is off again or the tray's Quit ends the program.
TEST_F(MainWindowTest, TheTraySwitchesAndWhatClosingTheWindowDoes) {
    for (const bool with_tray : {false, true}) {
        SCOPED_TRACE(with_tray ? "with a tray" : "without a tray");
        open_window();
        ASSERT_NE(window->tray, nullptr);
        window->tray->set_available(with_tray);
        window->btn_settings_clicked();
        EXPECT_EQ(window->ui->notify_checkBox->isEnabled(), with_tray);
        EXPECT_EQ(window->ui->keep_in_tray_checkBox->isEnabled(), with_tray);
        EXPECT_EQ(window->ui->notify_checkBox->isChecked(), with_tray) << "on by default";
        EXPECT_FALSE(window->ui->keep_in_tray_checkBox->isChecked()) << "off by default";
        EXPECT_EQ(window->ui->tray_note_label->isVisibleTo(window->ui->page_settings), !with_tray);
        EXPECT_EQ(rows("SELECT COUNT(*) FROM settings WHERE name LIKE '%tray%'"), 0)
            << "showing the page writes nothing";
        if (!with_tray) {
            store->set(Tray::kKeepSetting, "True");
            EXPECT_TRUE(window->close()) << "nothing to come back from";
            store->set(Tray::kKeepSetting, "False");
            continue;
        }
        window->ui->keep_in_tray_checkBox->setChecked(true);
        window->ui->notify_checkBox->setChecked(false);
        window->ui->notify_checkBox->setChecked(true);
        EXPECT_EQ(rows("SELECT COUNT(*) FROM settings WHERE name = 'keep_in_tray' AND value = "
                       "'True'"),
                  1);
        EXPECT_EQ(rows("SELECT COUNT(*) FROM settings WHERE name = 'tray_notifications' AND "
                       "value = 'True'"),
                  1);

        QSignalSpy told(window->tray, &Tray::notified);
        EXPECT_FALSE(window->close());
        EXPECT_FALSE(window->isVisible());
        window->tray->show_window();
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->close());
        EXPECT_EQ(told.count(), 1) << "the first hide says where the window went, once";
        for (QAction* action : window->tray->menu()->actions()) {
            if (action->text() == "Quit") {
                action->trigger();
            }
        }
        EXPECT_FALSE(window->isVisible()) << "Quit closes the window whatever the switch";
    }
}

class WholeProgram : public MainWindowTest {
  protected:
    bool keys_stored() const override { return false; }
};

// A user's first session and the next one: keys entered and saved, a new BTC/USDT long bot, its
// preview, Start, a round that the market takes through its take-profit, the window closed while
// the next round runs, and a new window that finds the running bot and its orders again.
TEST_F(WholeProgram, KeysBotRoundAndRestart) {
    open_window();
    // No working keys yet: the home page says what to do first.
    ASSERT_TRUE(window->home_hint->isVisible());
    EXPECT_TRUE(
        window->home_hint->text().contains(">enter the API keys</a> of your Binance or "
                                           "OKX account, made for spot trading only."))
        << window->home_hint->text().toStdString();
    // Its link opens the keys page.
    emit window->home_hint->linkActivated("keys");
    EXPECT_EQ(window->ui->app_pages->currentWidget(), window->ui->page_api_keys);
    ExchangeKeys* binance = nullptr;
    for (auto* panel : window->findChildren<ExchangeKeys*>()) {
        if (panel->exchange->name() == "binance") {
            binance = panel;
        }
    }
    ASSERT_NE(binance, nullptr);
    const auto account = sim->binance_account();
    binance->ui->public_key->setText(QString::fromStdString(account.api_key));
    binance->ui->secret_key->setText(QString::fromStdString(account.secret));
    binance->ui->btn_save->click();
    ASSERT_TRUE(drive([&] { return binance->ui->exchange_info->text() == "Success!"; }))
        << binance->ui->exchange_info->text().toStdString();
    window->ui->app_pages->setCurrentWidget(window->ui->home);
    EXPECT_FALSE(window->home_hint->isVisible());

    window->btn_add_bot_clicked();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(window->bot_page);
    {
        auto& form = *window->bot_page->ui;
        ASSERT_TRUE(drive([&] { return form.exchange_comboBox->count() > 0; }));
        form.base_currency_lineEdit->setText("BTC");
        form.stake_currency_lineEdit->setText("USDT");
        form.btn_save->click();
    }
    ASSERT_TRUE(drive([&] { return window->buttons.size() == 1; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(window->bot_page);
    BotPage& page = *window->bot_page;
    BotButton& card = *window->buttons.front();
    auto bot = card.bot();
    // The preview of the stored settings has rows.
    EXPECT_TRUE(drive([&] { return page.ui->grid_table->rowCount() >= 2; }));

    store->set(Tray::kNotifySetting, "True");
    QSignalSpy told(window->tray, &Tray::notified);
    window->tray->tick();
    page.ui->btn_start->click();
    ASSERT_TRUE(drive([&] { return open_orders("BUY") >= 2; }));
    EXPECT_EQ(bot->state.load(), State::RUNNING);

    // The price falls through the first entries and comes back over the take-profit.
    sim->set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", "41500");
    ASSERT_TRUE(drive([&] { return open_orders("SELL") == 1; }));
    sim->set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", "43000");
    ASSERT_TRUE(drive([&] { return bot->profit.load() > 0.0; }));
    // The first round's profit is all the profit: the card and the page show it as booked.
    const double booked = bot->profit.load();
    EXPECT_DOUBLE_EQ(bot->last_profit.load(), booked);
    // USDT in cents, grouped as the tests' English locale groups it.
    const QString amount = QString::fromStdString(group_digits(display_fixed(booked, 2), ",", "."));
    auto* card_profit = card.findChild<QLabel*>("label_profit");
    auto* card_last_profit = card.findChild<QLabel*>("label_last_profit");
    ASSERT_NE(card_profit, nullptr);
    ASSERT_NE(card_last_profit, nullptr);
    EXPECT_TRUE(drive([&] {
        page.updater();
        card.updater();
        return page.ui->profit_value_label->text() == amount &&
               page.ui->last_profit_value_label->text() == amount &&
               card_profit->text() == amount + " USDT";
    })) << page.ui->profit_value_label->text().toStdString()
        << " / " << page.ui->last_profit_value_label->text().toStdString() << " / "
        << card_profit->text().toStdString() << " for " << amount.toStdString();
    EXPECT_EQ(card_last_profit->text(), "Last round +" + amount + " USDT");
    EXPECT_TRUE(card.last_profit_counter() > 0);
    ASSERT_TRUE(bot->strategy);
    EXPECT_EQ(*bot->strategy, Strategies::LONG);
    EXPECT_EQ(card.findChild<QLabel*>("label_strategy")->text(), "LONG");
    // The tray saw the round in the bot's short log: one notice, and today's profit in its
    // menu, written as the card writes it.
    const QString line_amount = amount;
    EXPECT_TRUE(drive([&] {
        window->tray->tick();
        return told.count() > 0;
    }));
    ASSERT_EQ(told.count(), 1);
    EXPECT_EQ(told.front().at(0).toString(), "BTC_USDT_LONG_BINANCE");
    EXPECT_EQ(told.front().at(1).toString(), "Round booked: +" + line_amount + " USDT");
    EXPECT_EQ(window->tray->menu_texts().mid(0, 2),
              QStringList({"Booked today", "+" + line_amount + " USDT"}));

    // The next round lays its entries; the user closes the window while it runs.
    ASSERT_TRUE(drive([&] { return open_orders("BUY") >= 2; }));
    const int buys = open_orders("BUY");
    const std::int64_t id = bot->id;
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(rows("SELECT COUNT(*) FROM bots WHERE state = 'RUNNING'"), 1);

    // The process ends with the window's last close: its worker goes the way that takes it, its
    // bot stopping without touching the exchange, so the orders stay as the next start finds
    // them.
    bot->state = State::FORCED_STOP;
    ASSERT_TRUE(drive([&] { return bot->state == State::STOPPED && !bot->grid(); }));
    BotModel::update_state(id, "RUNNING");
    bot.reset();
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Every order of the pair, whatever its status: a resumed bot that cancelled its entries and
    // placed them again would add to it.
    const std::size_t placed = all_orders();

    Exchange::reset_shared_state();
    Exchanges::reset_shared_state();
    Settings::reset_shared_state();
    store = std::make_unique<Settings>();
    store->set("secret_key", "main window test installation secret");
    gateway = std::make_unique<Gateway>(*store);
    gateway->update_exchanges();
    open_window();
    ASSERT_EQ(window->buttons.size(), 1u);
    auto resumed = window->buttons.front()->bot();
    EXPECT_EQ(resumed->state.load(), State::RUNNING);
    // It finds its orders again: after some steps, no entry was placed twice.
    ASSERT_TRUE(drive([&] { return resumed->round_step.load() > 5; }));
    EXPECT_EQ(open_orders("BUY"), buys);
    EXPECT_EQ(all_orders(), placed);
    std::set<std::string> prices;
    for (const auto& o : sim->orders(account.api_key, "BTCUSDT", true)) {
        EXPECT_TRUE(prices.insert(o.side + o.price).second) << "placed twice: " << o.price;
    }
}

}  // namespace
}  // namespace tarvel::testing
