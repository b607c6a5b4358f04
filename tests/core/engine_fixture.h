#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <exchange_sim/simulator.h>

#include "base/clock.h"
#include "core/bot.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "repository/db.h"
#include "repository/unit_of_work.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvel::testing {

// The market of the worked examples: prices on whole units, amounts on 0.001, a minimum cost of
// 10; the amount limits (0.001 to 9000) never bind there. No fees unless a test asks for them.
inline exchange_sim::Config worked_example_config(const std::string& usdt = "100000",
                                                  const std::string& btc = "100") {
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
    // The same market on OKX, which has no minimum cost.
    m.symbol = "BTC-USDT";
    m.min_notional = "0";
    config.okx_markets = {m};
    config.fees.maker = "0";
    config.fees.taker = "0";
    for (auto& account : config.accounts) {
        account.balances = {{"USDT", usdt}, {"BTC", btc}, {"BNB", "1000"}};
    }
    return config;
}

// The worked example's steps: first step 1 %, then 2 % growing by 1, martingale 50 %, a first
// order of 10 USDT, 1 % profit, reload at 0.5 %, two open entry orders, a fixed limit.
inline std::shared_ptr<BotSettingsModel> worked_example_settings(std::int64_t bot_id, double limit,
                                                                 double interval) {
    auto s = std::make_shared<BotSettingsModel>();
    s->bot_id = bot_id;
    s->first_step = 1;
    s->order_step = 2;
    s->step_plus = 1;
    s->martingale = 50;
    s->order_size = 10;
    s->profit = 1;
    s->reload = 0.5;
    s->open_orders = 2;
    s->interval = interval;
    s->limit_in_percent = 0;
    s->balance_limit_n = limit;
    return s;
}

// A live bot on the simulator's Binance, with its records in an in-memory database and the
// process clock faked. The adapter is opened directly, without a refresher thread.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cwd = std::make_unique<ScopedCwd>(dir.path());
        clock = std::make_shared<FakeClock>(1'750'000'000'000);
        scoped_clock = std::make_unique<ScopedClock>(clock);
        db::init_db("sqlite://");
        Settings::reset_shared_state();
        Exchange::reset_shared_state();
        Exchanges::reset_shared_state();
        settings_store = std::make_unique<Settings>();
        settings_store->set("full_log", "False");
        sim = std::make_unique<exchange_sim::Simulator>(make_config());
        sim->start();
        Exchanges::set_connection({{"base_url", sim->url()}});
        const auto account =
            venue() == exchange_sim::Exchange::kOkx ? sim->okx_account() : sim->binance_account();
        adapter = Exchanges::exchange_init(exchange_sim::exchange_name(venue()), account.api_key,
                                           account.secret, account.passphrase);
        api_key = account.api_key;
    }

    void TearDown() override {
        // Closing the client's kept-alive connections first lets the server stop at once. The
        // bots of the test hold the adapter too, and this thread's unit of work holds the bots:
        // a fresh database drops that unit of work with them.
        adapter.reset();
        db::init_db("sqlite://");
        db::UnitOfWork::current();
        sim->stop();
    }

    virtual exchange_sim::Config make_config() { return worked_example_config(); }
    // The exchange the bot trades on, and the pair's symbol there.
    virtual exchange_sim::Exchange venue() const { return exchange_sim::Exchange::kBinance; }
    std::string symbol() const {
        return venue() == exchange_sim::Exchange::kOkx ? "BTC-USDT" : "BTCUSDT";
    }

    // A stored bot with its settings: the worked example's long (or short) grid.
    std::shared_ptr<Bot> make_bot(Strategies strategy = Strategies::LONG, double limit = 1000) {
        auto bot = std::make_shared<Bot>();
        bot->exchange_name = exchange_sim::exchange_name(venue());
        bot->base_currency = "BTC";
        bot->stake_currency = "USDT";
        bot->strategy = strategy;
        bot->last_activity = 1;
        auto uow = db::UnitOfWork::current();
        uow->add(bot);
        uow->commit();
        auto s = worked_example_settings(bot->id, limit, 2);
        uow->add(s);
        uow->commit();
        bot->set_settings(s);
        bot->set(nullptr, settings_store.get());
        bot->attach_exchange(adapter);
        return bot;
    }

    // Waits in real time, with a generous bound, for a condition that another thread brings
    // about; never a fixed sleep.
    static bool eventually(const std::function<bool()>& condition,
                           std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return condition();
    }

    // An open order of the bot's account on the pair, by side ("BUY"/"SELL"), price and amount
    // as the exchange writes them.
    std::optional<exchange_sim::OrderInfo> open_at(const std::string& side,
                                                   const std::string& price,
                                                   const std::string& quantity) const {
        for (const auto& o : sim->orders(api_key, symbol(), true)) {
            if (o.side == side && o.price == price && o.quantity == quantity) {
                return o;
            }
        }
        return std::nullopt;
    }
    bool is_open(const std::string& side, const std::string& price,
                 const std::string& quantity) const {
        return open_at(side, price, quantity).has_value();
    }
    void set_price(const std::string& price) { sim->set_price(venue(), symbol(), price); }

    // The worked long round up to its first take-profit: both entry orders open, row 1 filled,
    // the take-profit sell of 0.101 at 1000 placed and its id kept, row 3's buy placed.
    bool reach_first_take_profit(const Bot& bot) {
        if (!eventually([&] { return is_open("BUY", "990", "0.101"); }) ||
            !eventually([&] { return is_open("BUY", "961", "0.151"); })) {
            return false;
        }
        set_price("990");
        return eventually([&] {
            const auto g = bot.grid_snapshot();
            return g && !g->take_profit_order_id.empty() && is_open("SELL", "1000", "0.101") &&
                   is_open("BUY", "923", "0.226");
        });
    }

    static bool has_line(const Bot& bot, const std::string& line) {
        const auto logs = bot.logs_from(0);
        return std::find(logs.begin(), logs.end(), line) != logs.end();
    }
    static std::vector<std::string> lines_starting(const Bot& bot, const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& line : bot.logs_from(0)) {
            if (line.rfind(prefix, 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }

    TempDir dir;
    std::unique_ptr<ScopedCwd> cwd;
    std::shared_ptr<FakeClock> clock;
    std::unique_ptr<ScopedClock> scoped_clock;
    std::unique_ptr<Settings> settings_store;
    std::unique_ptr<exchange_sim::Simulator> sim;
    std::shared_ptr<Exchange> adapter;
    std::string api_key;
};

// The bot's worker on a thread of its own. A test that ends before the worker does (a failed
// assertion) stops it at once, so that the thread never outlives the test's parts.
class Worker {
  public:
    explicit Worker(std::shared_ptr<Bot> bot)
        : bot_(std::move(bot)), thread_([b = bot_] { b->work(); }) {}
    ~Worker() {
        if (thread_.joinable()) {
            bot_->state = State::FORCED_STOP;
            thread_.join();
        }
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    void join() { thread_.join(); }

  private:
    std::shared_ptr<Bot> bot_;
    std::thread thread_;
};

}  // namespace tarvel::testing
