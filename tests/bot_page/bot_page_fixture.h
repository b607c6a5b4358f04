#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLocale>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <exchange_sim/simulator.h>

#include "app/bot_page/bot_page.h"
#include "app/confirm/confirm.h"
#include "app/main_window/resources.h"
#include "base/clock.h"
#include "base/display_number.h"
#include "core/bot.h"
#include "core/bots.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "repository/bot_model.h"
#include "repository/bot_settings_model.h"
#include "repository/db.h"
#include "repository/exchange_model.h"
#include "repository/unit_of_work.h"
#include "settings/settings.h"
#include "support/temp_dir.h"
#include "ui_bot_page.h"

// Failures show texts, not bytes.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace tarvel {

// A figure as the page writes it under the tests' English locale, with `places` digits: the test
// market's tick is 1, its lot step 0.001, and USDT values are in cents.
inline QString shown(double v, int places) {
    return QString::fromStdString(group_digits(display_fixed(v, places), ",", "."));
}

inline QString q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace tarvel

namespace tarvel::testing {

// The market of the worked grid example: BTC/USDT at 1000, prices on whole units, amounts on
// 0.001, a minimum cost of 10. The account holds 100000 USDT and 100 BTC.
inline exchange_sim::Config page_market_config(const std::string& fee = "0") {
    auto config = exchange_sim::default_config();
    exchange_sim::Market m;
    m.symbol = "BTCUSDT";
    m.base = "BTC";
    m.quote = "USDT";
    m.tick_size = "1";
    m.step_size = "0.001";
    m.min_qty = "0.001";
    m.max_qty = "9000";
    m.min_notional = "10";
    m.price = "1000";
    config.binance_markets = {m};
    m.symbol = "BTC-USDT";
    m.min_notional = "0";
    config.okx_markets = {m};
    config.fees.maker = fee;
    config.fees.taker = fee;
    for (auto& account : config.accounts) {
        account.balances = {{"USDT", "100000"}, {"BTC", "100"}, {"BNB", "1000"}};
    }
    return config;
}

// The worked example's steps: the first row 1 % below the price, then gaps of 2 % growing by
// 1, martingale 50 %, a first order of 10 % of the limit, 1 % profit; the limit is 1 % of the
// balance (1000 USDT of 100000) or a fixed number.
inline void worked_example(BotSettingsModel& s) {
    s.first_step = 1;
    s.order_step = 2;
    s.step_plus = 1;
    s.martingale = 50;
    s.order_size = 10;
    s.profit = 1;
    s.reload = 0.5;
    s.open_orders = 2;
    s.interval = 2;
    s.limit_in_percent = 1;
    s.balance_limit_p = 1;
    s.balance_limit_n = 0;
}

// A bot page over a real trade.db in a temporary folder, a real settings store whose Binance
// credentials are the simulator's, the exchange registry opened against the simulator, and the
// process clock faked (manual: time moves only when the test moves it, so every pause of the
// engine and of the registry is under the test's control).
class BotPageTest : public ::testing::Test {
  public:
    // What the file holds, read by a thread of its own (with a unit of work of its own).
    template <typename F>
    static auto from_file(F&& read) {
        decltype(read()) result{};
        std::thread([&] { result = read(); }).join();
        return result;
    }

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
        db::init_db("sqlite:///" + (dir.path() / "trade.db").string());
        Settings::reset_shared_state();
        Exchange::reset_shared_state();
        Exchanges::reset_shared_state();
        store = std::make_unique<Settings>();
        store->set("secret_key", "bot page test installation secret");
        store->set("full_log", "False");
        sim = std::make_unique<exchange_sim::Simulator>(make_config());
        sim->start();
        Exchanges::set_connection(
            {{"base_url", sim->url()}, {"connect_timeout_ms", 2000}, {"request_timeout_ms", 4000}});
        const auto account = sim->binance_account();
        api_key = account.api_key;
        configure("binance", account.api_key, account.secret, binance_works());
        if (okx_works()) {
            const auto okx = sim->okx_account();
            configure("okx", okx.api_key, okx.secret, true, okx.passphrase);
        } else {
            configure("okx", "", "", false);
        }
        exchanges = std::make_shared<Exchanges>();
        if (init_registry()) {
            exchanges->init(*store);
        }
        bots = std::make_unique<Bots>(*store, exchanges);
    }

    void TearDown() override {
        pages.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const auto& bot : bots->bots()) {
            stop_worker(bot);
        }
        // Work the pages handed to other threads comes back, or is dropped, before the parts it
        // used go.
        drive([] { return false; }, std::chrono::milliseconds(50));
        end_refreshers();
        bots.reset();
        exchanges.reset();
        Exchange::reset_shared_state();
        Exchanges::reset_shared_state();
        Exchanges::set_connection(Record::object());
        db::init_db("sqlite://");
        db::UnitOfWork::current();
        sim->stop();
        answers.reset();
    }

    virtual exchange_sim::Config make_config() { return page_market_config(); }
    virtual bool binance_works() const { return true; }
    virtual bool okx_works() const { return false; }
    virtual bool init_registry() const { return true; }

    void configure(const std::string& name, const std::string& key, const std::string& secret,
                   bool good, const std::string& passphrase = "") {
        auto row = std::make_shared<ExchangeModel>();
        row->name = name;
        row->public_key = key;
        row->secret_key = secret.empty() ? "" : store->encrypt_exchange_secret(secret);
        row->password = passphrase.empty() ? "" : store->encrypt_exchange_secret(passphrase);
        row->good_key = good;
        db::UnitOfWork::current()->add(row);
        ExchangeModel::commit();
        store->set_exchange(*row);
    }

    // A stored bot with its settings, as the registry gives it to the window.
    std::shared_ptr<Bot> make_bot(Strategies strategy = Strategies::LONG,
                                  const std::function<void(BotSettingsModel&)>& edit = {},
                                  const std::string& exchange_name = "binance",
                                  const std::string& base = "BTC",
                                  const std::string& stake = "USDT") {
        auto record = std::make_shared<Bot>();
        record->exchange_name = exchange_name;
        record->base_currency = base;
        record->stake_currency = stake;
        record->strategy = strategy;
        record->last_activity = 1'700'000'000;
        auto uow = db::UnitOfWork::current();
        uow->add(record);
        uow->commit();
        auto s = std::make_shared<BotSettingsModel>();
        s->bot_id = record->id;
        worked_example(*s);
        if (edit) {
            edit(*s);
        }
        uow->add(s);
        uow->commit();
        return bots->get_bot(record->id);
    }

    BotPage& open_page(const std::shared_ptr<Bot>& bot) {
        pages.push_back(std::make_unique<BotPage>(*bots, bot, *store));
        auto& page = *pages.back();
        page.setLocale(QLocale::c());
        page.resize(1000, 760);
        return page;
    }

    // Lets the threads under test go on until the condition holds: the events of the GUI thread
    // are processed and the fake time moves on by a quarter second per pass. Bounded in real
    // time; never a fixed sleep.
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

    // Waits for the page's work on other threads to come back.
    bool settle(BotPage& page) {
        return drive([&] { return page.pending_work() == 0; });
    }

    // Ends a worker that may still run: a forced stop, then the worker's own end.
    void stop_worker(const std::shared_ptr<Bot>& bot) {
        if (bot->state == State::STOPPED && !bot->grid()) {
            return;
        }
        bot->state = State::FORCED_STOP;
        EXPECT_TRUE(drive([&] { return bot->state == State::STOPPED && !bot->grid(); }))
            << bot->name;
    }

    // The refreshers of the registry's adapters end as an adapter's life ends them: its
    // credentials rejected. Otherwise they would hold the simulator's connections open.
    void end_refreshers() {
        auto adapters = Exchanges::exchanges();
        Exchanges::reset_shared_state();
        for (const auto& adapter : adapters) {
            exchange_sim::Fault f;
            f.kind = exchange_sim::FaultKind::kAuthError;
            f.endpoint = adapter->id() == "okx" ? "/api/v5/account/balance" : "/api/v3/account";
            sim->inject_fault(f);
            adapter->balance_refresh();
        }
        for (int i = 0; i < 8; ++i) {
            clock->advance(1);
        }
        sim->clear_faults();
    }

    static std::int64_t stored_bots() {
        return from_file([] { return static_cast<std::int64_t>(BotModel::get_all().size()); });
    }

    TempDir dir;
    std::unique_ptr<ScopedCwd> cwd;
    std::shared_ptr<FakeClock> clock;
    std::unique_ptr<ScopedClock> scoped_clock;
    std::unique_ptr<Settings> store;
    std::unique_ptr<exchange_sim::Simulator> sim;
    std::shared_ptr<Exchanges> exchanges;
    std::unique_ptr<Bots> bots;
    std::string api_key;
    std::vector<std::unique_ptr<BotPage>> pages;
    std::vector<Question> asked;
    bool answer = true;
    std::unique_ptr<ScopedAnswer> answers;
};

}  // namespace tarvel::testing
