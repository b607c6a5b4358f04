// The screens' side of a running bot, as the window has it: a bot page and the bot's list card
// tick on the GUI thread, switch tabs, recompute the preview and save settings, while the bot's
// worker trades whole rounds against the simulator. Run under ThreadSanitizer this shows that
// every read of the screens meets the worker's writes in order, and that work the page hands to
// other threads comes back safely.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <chrono>
#include <functional>

#include "app/bot_button/bot_button.h"
#include "app/bot_page/more_sub_menu.h"
#include "app/log_text.h"
#include "base/clock.h"
#include "bot_page_fixture.h"

namespace tarvel {
namespace {

using testing::page_market_config;
using testing::worked_example;

// A fast fake clock (every pause passes at once), a real trade.db, and the bot's adapter opened
// directly on the simulator, without a refresher: the worker's own refreshes keep its caches.
class PageReader : public ::testing::Test {
  protected:
    void SetUp() override {
        init_resources();
        cwd = std::make_unique<testing::ScopedCwd>(dir.path());
        scoped_clock = std::make_unique<ScopedClock>(std::make_shared<FakeClock>());
        db::init_db("sqlite:///" + (dir.path() / "trade.db").string());
        Settings::reset_shared_state();
        Exchange::reset_shared_state();
        Exchanges::reset_shared_state();
        store = std::make_unique<Settings>();
        store->set("full_log", "False");
        store->set("time_last_profit", "3");
        sim = std::make_unique<exchange_sim::Simulator>(page_market_config());
        sim->start();
        Exchanges::set_connection({{"base_url", sim->url()}});
        const auto account = sim->binance_account();
        api_key = account.api_key;
        adapter = Exchanges::exchange_init("binance", account.api_key, account.secret, "");
        bots = std::make_unique<Bots>(*store, std::make_shared<Exchanges>());

        auto record = std::make_shared<Bot>();
        record->exchange_name = "binance";
        record->base_currency = "BTC";
        record->stake_currency = "USDT";
        record->strategy = Strategies::LONG;
        record->last_activity = 1;
        auto uow = db::UnitOfWork::current();
        uow->add(record);
        uow->commit();
        auto s = std::make_shared<BotSettingsModel>();
        s->bot_id = record->id;
        worked_example(*s);
        uow->add(s);
        uow->commit();
        bot = bots->get_bot(record->id);
        bot->attach_exchange(adapter);
    }

    void TearDown() override {
        bot.reset();
        bots.reset();
        adapter.reset();
        db::init_db("sqlite://");
        db::UnitOfWork::current();
        sim->stop();
    }

    bool open_at(const std::string& side, const std::string& price) const {
        for (const auto& o : sim->orders(api_key, "BTCUSDT", true)) {
            if (o.side == side && o.price == price) {
                return true;
            }
        }
        return false;
    }

    testing::TempDir dir;
    std::unique_ptr<testing::ScopedCwd> cwd;
    std::unique_ptr<ScopedClock> scoped_clock;
    std::unique_ptr<Settings> store;
    std::unique_ptr<exchange_sim::Simulator> sim;
    std::shared_ptr<Exchange> adapter;
    std::unique_ptr<Bots> bots;
    std::shared_ptr<Bot> bot;
    std::string api_key;
};

TEST_F(PageReader, APageAndACardTickWhileTheWorkerTradesRounds) {
    BotPage page(*bots, bot, *store);
    BotButton card(bot, *store);
    // Not shown: painting would hand image work to Qt's own thread pool, which the thread
    // sanitizer cannot follow (Qt carries no instrumentation); what is under test is the page's
    // reading of the engine.
    page.resize(1000, 760);
    int ticks = 0;
    // The user's edits stop with the bot, before the screens are read at the end: a save while
    // it stops would show its own word instead of the worker's.
    bool acting = true;
    // One pass of the GUI thread: events, both ticks, and now and then what a user does.
    auto pass = [&] {
        QCoreApplication::processEvents();
        page.updater();
        card.updater();
        ++ticks;
        if (!acting) {
            return;
        }
        if (ticks % 7 == 0) {
            page.ui->tabWidget->setCurrentIndex((ticks / 7) % 3);
        }
        if (ticks % 11 == 0) {
            page.ui->martingale_doubleSpinBox->setValue(ticks % 2 ? 50 : 49);
        }
        if (ticks % 29 == 0 && page.ui->btn_save->isEnabled()) {
            page.ui->btn_save->click();  // the worker reads the record the page writes
        }
    };
    auto until = [&](const std::function<bool()>& condition) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < limit) {
            pass();
            if (condition()) {
                return true;
            }
        }
        return condition();
    };
    auto set_price = [&](const char* price) {
        sim->set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", price);
    };

    page.ui->btn_start->click();
    // Two whole rounds: each fills a row and its take-profit.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const double profit = bot->profit.load();
        ASSERT_TRUE(until([&] { return open_at("BUY", "990") && open_at("BUY", "961"); }));
        set_price("990");
        ASSERT_TRUE(until([&] { return open_at("SELL", "1000"); }));
        set_price("1000");
        ASSERT_TRUE(until([&] { return bot->profit.load() > profit; }));
    }
    acting = false;
    const ScopedAnswer yes([](const Question&) { return true; });  // the stop's question
    page.show_submenu();
    page.status_box->btn_forced_stop->click();
    ASSERT_TRUE(until(
        [&] { return bot->state == State::STOPPED && !bot->grid() && page.pending_work() == 0; }));
    page.ui->tabWidget->setCurrentIndex(0);
    pass();
    pass();

    // What the screens show at the end is what the worker left.
    EXPECT_EQ(page.ui->bot_info->text(), "Stopped ");
    EXPECT_EQ(page.ui->current_grid_table->rowCount(), 0);
    EXPECT_EQ(page.ui->profit_value_label->text(), shown(bot->profit.load(), 2));
    EXPECT_EQ(card.shown_state(), State::STOPPED);
    page.ui->tabWidget->setCurrentIndex(2);
    // Each line as the worker wrote it, led by the local time it was written at, its figures
    // written for people.
    QStringList lines;
    const auto got = bot->log_lines_from(0);
    const LogFigures figures{Figures::of(*bot), QString::fromStdString(bot->base_currency),
                             QString::fromStdString(bot->stake_currency)};
    for (std::size_t i = 0; i < got.lines.size(); ++i) {
        lines << log_time_text(got.times[i], clock::utc_ms()) +
                     short_log_text(QString::fromStdString(got.lines[i]), figures);
    }
    EXPECT_EQ(page.ui->logs_text->toPlainText(), lines.join('\n'));
}

}  // namespace
}  // namespace tarvel
