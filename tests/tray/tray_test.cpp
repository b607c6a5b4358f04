// The tray's decisions: which notices a look at the bots and the adapters gives, when they go
// out, and what its menu holds. The bots are live bots loaded from a real trade.db, without a
// worker: the tests write their fields and short logs as a worker would, and poll themselves.
// The adapters are real ones on the exchange simulator. Offscreen there is no tray, so nothing
// reaches a desktop; what goes out is seen through `notified`.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <exchange_sim/simulator.h>

#include "app/tray/tray.h"
#include "base/clock.h"
#include "core/bot.h"
#include "core/bots.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "repository/bot_model.h"
#include "repository/db.h"
#include "repository/unit_of_work.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvel {

void PrintTo(const TrayNotice& n, std::ostream* os) {
    *os << '{' << n.title.toStdString() << ": " << n.text.toStdString() << '}';
}

namespace {

using testing::ScopedCwd;
using testing::TempDir;

const std::string kDashes(156, '-');

struct StoredBot {
    std::string base = "BTC";
    Strategies strategy = Strategies::LONG;
    double profit = 0.0;
};

class TrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cwd = std::make_unique<ScopedCwd>(dir.path());
        // Noon, so that a day's move is a move of the local date wherever the machine is.
        clock = std::make_shared<FakeClock>(1'750'075'200'000, FakeClock::Mode::kManual);
        scoped_clock = std::make_unique<ScopedClock>(clock);
        db_url = "sqlite:///" + (dir / "trade.db").string();
        db::init_db(db_url);
        Settings::reset_shared_state();
        Exchange::reset_shared_state();
        Exchanges::reset_shared_state();
        settings = std::make_unique<Settings>();
        settings->set_full_log(false);
        // The tests that look at what goes out switch it on; offscreen the default is off.
        settings->set(Tray::kNotifySetting, "True");
    }

    void TearDown() override {
        trays.clear();
        registry.reset();
        db::init_db("sqlite://");
        db::UnitOfWork::current();
        if (sim) {
            Exchanges::set_connection(Record::object());
            sim->stop();
        }
    }

    // Bots stored in the bots table and loaded back as the program loads them at start-up:
    // the registry's live bots, set up (named), stopped and without a worker.
    std::vector<std::shared_ptr<Bot>> live_bots(const std::vector<StoredBot>& stored) {
        db::init_db(db_url);
        std::vector<std::int64_t> ids;
        for (const auto& s : stored) {
            auto record = std::make_shared<BotModel>();
            record->exchange_name = "binance";
            record->base_currency = s.base;
            record->stake_currency = "USDT";
            record->strategy = s.strategy;
            record->profit = s.profit;
            record->last_activity = 1;
            auto uow = db::UnitOfWork::current();
            uow->add(record);
            uow->commit();
            ids.push_back(record->id);
        }
        db::init_db(db_url);
        registry = std::make_unique<Bots>(*settings, std::make_shared<Exchanges>());
        std::vector<std::shared_ptr<Bot>> out;
        for (auto id : ids) {
            out.push_back(registry->get_bot(id));
            EXPECT_NE(out.back(), nullptr);
        }
        return out;
    }

    // A tray over these bots and adapters, whose own timer is stopped so that only the test's
    // looks count.
    Tray& tray_over(std::vector<std::shared_ptr<Bot>> bots,
                    std::vector<std::shared_ptr<Exchange>> adapters = {}) {
        trays.push_back(std::make_unique<Tray>([bots] { return bots; }, *settings,
                                               [adapters] { return adapters; }));
        trays.back()->timer()->stop();
        return *trays.back();
    }

    TempDir dir;
    std::unique_ptr<ScopedCwd> cwd;
    std::shared_ptr<FakeClock> clock;
    std::unique_ptr<ScopedClock> scoped_clock;
    std::string db_url;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Bots> registry;
    std::vector<std::unique_ptr<Tray>> trays;
    std::unique_ptr<exchange_sim::Simulator> sim;
};

// What a running bot with a profit of 10 USDT gives at the next look, after what its worker did
// meanwhile; and at the look after that, nothing more: an event is told once.
TEST_F(TrayTest, WhatABotDidMeanwhileGivesOneNoticeEach) {
    struct Case {
        const char* what;
        std::function<void(Bot&)> act;
        std::vector<QString> expected;
    };
    const std::vector<Case> cases = {
        {"a round booked with a profit",
         [](Bot& b) {
             b.profit = 11.5;
             b.last_profit = 1.5;
             b.log_info("Profit round BTC/USDT: 1.5000000000 \n" + kDashes);
         },
         {"Round booked: +1.50 USDT"}},
        {"a round booked at a loss",
         [](Bot& b) {
             b.profit = 9.75;
             b.last_profit = -0.25;
             b.log_info("Profit round BTC/USDT: -0.2500000000 \n" + kDashes);
         },
         {"Round booked at a loss: -0.25 USDT"}},
        {"two rounds within one look",
         [](Bot& b) {
             b.log_info("Profit round BTC/USDT: 0.5000000000 \n" + kDashes);
             b.log_info("Take profit order placed");
             b.log_info("Profit round BTC/USDT: 0.2500000000 \n" + kDashes);
             b.profit = 10.75;
         },
         {"Round booked: +0.50 USDT", "Round booked: +0.25 USDT"}},
        {"a sell-all",
         [](Bot& b) {
             b.profit = 10.75;
             b.last_profit = 0.75;
             b.log_info("Profit: 0.75 USDT");
             b.state = State::STOPPED;
         },
         {"Sold everything and stopped: +0.75 USDT"}},
        {"an error that escaped a round",
         [](Bot& b) {
             b.log_info("Bot error. Exit");
             b.set_error("Exit with error");
             b.state = State::STOPPED;
         },
         {"Stopped on an error: see the bot's log"}},
        {"a write the database refused, seen before the state",
         [](Bot& b) { b.set_error("Exit with error: the database refused a write: disk full"); },
         {"Stopped on an error: the database refused a write: disk full"}},
        {"a stopped bot whose grid cannot be laid",
         [](Bot& b) {
             b.set_error("Calculated rows < 2");
             b.state = State::STOPPED;
         },
         {"Stopped: The balance limit is too small for two orders of this grid: raise \"Balance "
          "limit\" or lower \"Order size, %\""}},
        {"a stop while it waited for the exchange",
         [](Bot& b) {
             b.set_error("Waiting for the exchange until 12:00:10: timed out");
             b.state = State::STOPPED;
         },
         {}},
        {"an ordinary stop, other log lines",
         [](Bot& b) {
             b.log_info("Entry order placed");
             b.state = State::STOPPED;
         },
         {}},
        {"nothing changed", [](Bot&) {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bot = live_bots({{"BTC", Strategies::LONG, 10.0}}).front();
        bot->state = State::RUNNING;
        bot->log_info("Bot RUNNING");
        Tray& tray = tray_over({bot});
        EXPECT_TRUE(tray.poll().empty()) << "the first look only notes";
        c.act(*bot);
        std::vector<TrayNotice> expected;
        for (const QString& text : c.expected) {
            expected.push_back({QStringLiteral("BTC_USDT_LONG_BINANCE"), text});
        }
        EXPECT_EQ(tray.poll(), expected);
        EXPECT_TRUE(tray.poll().empty()) << "seen twice";
    }
}

// An error stop is told again only after the bot ran and failed anew; a bot already failed
// at the first look (before this start) is not told.
TEST_F(TrayTest, AnErrorStopIsToldOncePerFailure) {
    auto bots = live_bots({{"BTC"}, {"ETH"}});
    bots[1]->set_error("Exit with error");
    Tray& tray = tray_over(bots);
    EXPECT_TRUE(tray.poll().empty());
    bots[0]->set_error("Exit with error");
    ASSERT_EQ(tray.poll().size(), 1U);
    // The user starts it again: the worker clears the text, then fails once more.
    bots[0]->set_error("");
    bots[0]->state = State::RUNNING;
    EXPECT_TRUE(tray.poll().empty());
    bots[0]->set_error("Exit with error");
    bots[0]->state = State::STOPPED;
    EXPECT_EQ(
        tray.poll(),
        (std::vector<TrayNotice>{{QStringLiteral("BTC_USDT_LONG_BINANCE"),
                                  QStringLiteral("Stopped on an error: see the bot's log")}}));
}

// Keys refused: an adapter that turns not good is told once, and one that was refused before
// the first look (while it opened) is told at that look.
TEST_F(TrayTest, AnExchangeThatRefusesTheKeysIsToldOnce) {
    sim = std::make_unique<exchange_sim::Simulator>();
    sim->start();
    Exchanges::set_connection(
        {{"base_url", sim->url()}, {"connect_timeout_ms", 2000}, {"request_timeout_ms", 4000}});
    const auto account = sim->binance_account();
    auto open = [&] {
        return Exchanges::exchange_init("binance", account.api_key, account.secret, "");
    };
    auto refuse = [&](Exchange& adapter) {
        exchange_sim::Fault f;
        f.kind = exchange_sim::FaultKind::kAuthError;
        f.endpoint = "/api/v3/account";
        sim->inject_fault(f);
        adapter.balance_refresh();
        ASSERT_FALSE(adapter.good());
    };
    const std::vector<TrayNotice> refused = {
        {QStringLiteral("Binance"),
         QStringLiteral("The exchange refused the API keys. Its bots cannot trade until working "
                        "keys are saved on the API keys page.")}};

    auto adapter = open();
    ASSERT_TRUE(adapter->good());
    Tray& tray = tray_over({}, {adapter});
    EXPECT_TRUE(tray.poll().empty());
    refuse(*adapter);
    EXPECT_EQ(tray.poll(), refused);
    EXPECT_TRUE(tray.poll().empty()) << "seen twice";

    Tray& later = tray_over({}, {adapter});
    EXPECT_EQ(later.poll(), refused) << "refused before the first look";
    EXPECT_TRUE(later.poll().empty());
}

// Notices go out only while switched on; the switch's default follows whether a tray exists.
TEST_F(TrayTest, NoticesGoOutOnlyWhileSwitchedOn) {
    auto bot = live_bots({{"BTC"}}).front();
    Tray& tray = tray_over({bot});
    QSignalSpy out(&tray, &Tray::notified);
    const auto book = [&] { bot->log_info("Profit round BTC/USDT: 1.0000000000 \n" + kDashes); };

    tray.set_notifications(false);
    book();
    tray.tick();
    EXPECT_EQ(out.count(), 0);
    tray.set_notifications(true);
    tray.tick();
    EXPECT_EQ(out.count(), 0) << "an event seen while off is not told later";
    book();
    tray.tick();
    ASSERT_EQ(out.count(), 1);
    EXPECT_EQ(out.front().at(1).toString(), "Round booked: +1.00 USDT");

    const struct {
        const char* stored;
        bool tray;
        bool on;
    } defaults[] = {{"", false, false},
                    {"", true, true},
                    {"False", true, false},
                    {"True", true, true},
                    {"True", false, true}};
    for (const auto& d : defaults) {
        settings->set(Tray::kNotifySetting, d.stored);
        tray.set_available(d.tray);
        EXPECT_EQ(tray.notifications(), d.on) << '"' << d.stored << "\" tray " << d.tray;
    }
    // The switches are stored at once, as the other settings are.
    tray.set_keep_setting(true);
    tray.set_notifications(false);
    Settings::reset_shared_state();
    Settings reloaded;
    EXPECT_EQ(reloaded.get_setting(Tray::kKeepSetting), "True");
    EXPECT_EQ(reloaded.get_setting(Tray::kNotifySetting), "False");
    tray.set_available(true);
    EXPECT_TRUE(tray.keeps_running()) << "a tray to come back from";
    tray.set_available(false);
    EXPECT_FALSE(tray.keeps_running()) << "no tray: closing the window ends the program";
}

// The menu: what each coin booked today (the profit since the day began, or since the start),
// the bots that run with their state, and the window's two commands.
TEST_F(TrayTest, TheMenuHoldsTodaysProfitPerCoinAndTheRunningBots) {
    auto bots = live_bots({{"BTC", Strategies::LONG, 10.0},
                           {"ETH", Strategies::LONG, 0.0},
                           {"BTC", Strategies::SHORT, 0.5}});
    Tray& tray = tray_over(bots);
    tray.tick();
    const QStringList tail = {QString(), QStringLiteral("Show window"), QStringLiteral("Quit")};
    EXPECT_EQ(tray.menu_texts(), QStringList({"Booked today", "Nothing booked yet today", "",
                                              "Running bots", "No bot is running"}) +
                                     tail);

    bots[0]->state = State::RUNNING;
    bots[2]->state = State::STOPPING;
    bots[0]->profit = 11.5;
    bots[0]->log_info("Profit round BTC/USDT: 1.5000000000 \n" + kDashes);
    bots[1]->profit = -0.5;
    bots[1]->log_info("Profit round ETH/USDT: -0.5000000000 \n" + kDashes);
    bots[2]->profit = 0.501;
    bots[2]->log_info("Profit round BTC/USDT: 0.0010000000 \n" + kDashes);
    tray.tick();
    const QStringList booked = {"Booked today", "+0.00100000 BTC", "+1.00 USDT"};
    EXPECT_EQ(tray.menu_texts(),
              booked +
                  QStringList({"", "Running bots", "BTC_USDT_LONG_BINANCE  \u00b7  RUNNING",
                               "BTC_USDT_SHORT_BINANCE  \u00b7  STOPPING"}) +
                  tail);

    // A profit reset on the bot page keeps what the day booked; the next day starts over.
    bots[0]->profit = 0.0;
    bots[2]->state = State::STOPPED;
    tray.tick();
    EXPECT_EQ(tray.menu_texts(),
              booked + QStringList({"", "Running bots", "BTC_USDT_LONG_BINANCE  \u00b7  RUNNING"}) +
                  tail);
    clock->advance(24 * 3600);
    bots[0]->profit = 0.25;
    bots[0]->log_info("Profit round BTC/USDT: 0.2500000000 \n" + kDashes);
    tray.tick();
    EXPECT_EQ(tray.menu_texts().mid(0, 3), QStringList({"Booked today", "+0.25 USDT", ""}));

    // Its commands: a running bot's line opens that bot, then the window and Quit.
    QSignalSpy shown(&tray, &Tray::show_window);
    QSignalSpy opened(&tray, &Tray::open_bot);
    QSignalSpy quit(&tray, &Tray::quit);
    const auto action = [&](const QString& text) -> QAction* {
        for (QAction* a : tray.menu()->actions()) {
            if (a->text() == text) {
                return a;
            }
        }
        ADD_FAILURE() << text.toStdString();
        return nullptr;
    };
    EXPECT_FALSE(action("Booked today")->isEnabled());
    action("BTC_USDT_LONG_BINANCE  \u00b7  RUNNING")->trigger();
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.front().at(0).toLongLong(), bots[0]->id);
    action("Show window")->trigger();
    EXPECT_EQ(shown.count(), 2);
    EXPECT_EQ(quit.count(), 0);
    action("Quit")->trigger();
    EXPECT_EQ(quit.count(), 1);
}

}  // namespace
}  // namespace tarvel
