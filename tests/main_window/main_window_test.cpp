// The main window over a real trade.db in a temporary folder, its registry opening the
// exchanges against the simulator, on a manual fake clock: the bot list and its order, the
// flows that add, open and delete bots, and the settings page.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <chrono>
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
#include "app/exchange/exchange_keys.h"
#include "app/main/main_window.h"
#include "app/main_window/resources.h"
#include "base/clock.h"
#include "core/bot.h"
#include "core/bots.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "gateway/gateway.h"
#include "repository/bot_model.h"
#include "repository/bot_settings_model.h"
#include "repository/db.h"
#include "repository/exchange_model.h"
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
    EXPECT_NE(panels["binance"]->ui->exchange_info->styleSheet(),
              panels["okx"]->ui->exchange_info->styleSheet());
    EXPECT_EQ(panels["okx"]->ui->exchange_info->text(), "");
    Exchanges::set_connection(
        {{"base_url", sim->url()}, {"connect_timeout_ms", 2000}, {"request_timeout_ms", 4000}});
}

// "Add new bot", create, then the new entry is listed, selected and its page shown; another
// bot's page replaces it; deleting the bot empties the list and its rows leave every table.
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
    window->select_bot(window->buttons[0] == created ? window->buttons[1] : window->buttons[0]);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->ui->trade_page_layout->count(), 1);
    EXPECT_FALSE(created->is_active());

    // A bot whose worker still runs is not deleted.
    created->bot()->state = State::RUNNING;
    window->delete_bot(id);
    EXPECT_EQ(window->buttons.size(), 2u);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM bots"), 2);
    created->bot()->state = State::STOPPED;

    window->delete_bot(id);
    window->delete_bot(other);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window->buttons.empty());
    EXPECT_EQ(page(), window->ui->home);
    for (const char* table : {"bots", "bot_settings", "grids", "orders"}) {
        EXPECT_EQ(rows(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    }
}

// The page shows the stored values, binds its controls once, and stores each change at once.
TEST_F(MainWindowTest, TheSettingsPageStoresEachChangeAtOnceAndBindsOnce) {
    store->set_time_last_profit(100);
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

class WholeProgram : public MainWindowTest {
  protected:
    bool keys_stored() const override { return false; }

    int open_orders(const std::string& side) const {
        int n = 0;
        for (const auto& o : sim->orders(sim->binance_account().api_key, "BTCUSDT", true)) {
            n += o.side == side ? 1 : 0;
        }
        return n;
    }
};

// A user's first session and the next one: keys entered and saved, a new BTC/USDT long bot, its
// preview, Start, a round that the market takes through its take-profit, the window closed while
// the next round runs, and a new window that finds the running bot and its orders again.
TEST_F(WholeProgram, KeysBotRoundAndRestart) {
    open_window();
    // No working keys yet: the home page says what to do first.
    ASSERT_TRUE(window->home_hint->isVisible());
    EXPECT_EQ(window->home_hint->text(),
              "Add your API keys, or run scripts/run --demo to try it on a simulated exchange");
    window->btn_api_keys_clicked();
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

    page.ui->btn_start->click();
    ASSERT_TRUE(drive([&] { return open_orders("BUY") >= 2; }));
    EXPECT_EQ(bot->state.load(), State::RUNNING);

    // The price falls through the first entries and comes back over the take-profit.
    sim->set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", "41500");
    ASSERT_TRUE(drive([&] { return open_orders("SELL") == 1; }));
    sim->set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", "43000");
    ASSERT_TRUE(drive([&] { return bot->profit.load() > 0.0; }));
    EXPECT_TRUE(drive([&] {
        page.updater();
        card.updater();
        return page.ui->profit_value_label->text() != "-" &&
               page.ui->profit_value_label->text() != "0.0";
    }));
    EXPECT_TRUE(card.last_profit_counter() > 0);

    // The next round lays its entries; the window closes while it runs.
    ASSERT_TRUE(drive([&] { return open_orders("BUY") >= 2; }));
    const int buys = open_orders("BUY");
    const std::int64_t id = bot->id;
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM bots WHERE state = 'RUNNING'"), 1);

    // The worker of the closed window goes the way a process's end takes it: its bot stops
    // without touching the exchange, so the orders stay as the next start finds them.
    bot->state = State::FORCED_STOP;
    ASSERT_TRUE(drive([&] { return bot->state == State::STOPPED && !bot->grid(); }));
    BotModel::update_state(id, "RUNNING");
    bot.reset();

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
    std::set<std::string> prices;
    for (const auto& o : sim->orders(account.api_key, "BTCUSDT", true)) {
        EXPECT_TRUE(prices.insert(o.side + o.price).second) << "placed twice: " << o.price;
    }
}

}  // namespace
}  // namespace tarvel::testing
