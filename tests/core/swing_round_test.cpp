// The demonstration market: a bot with the default settings on the simulator's swing completes a
// round, from its first entry to its profit booked, within two minutes of its start, whatever
// moment of the swing it starts at. The clock is faked and driven here: each time the worker
// pauses, the time moves to the end of its pause, and the simulator's prices follow the clock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <exchange_sim/simulator.h>

#include "base/clock.h"
#include "core/bot.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "repository/bot_settings_model.h"
#include "repository/db.h"
#include "repository/unit_of_work.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

struct SwingCase {
    exchange_sim::Exchange exchange;
    // Seconds into the swing's period at which the bot starts.
    double phase_s;
};

std::string swing_case_name(const ::testing::TestParamInfo<SwingCase>& info) {
    return exchange_sim::exchange_name(info.param.exchange) + "At" +
           std::to_string(static_cast<int>(info.param.phase_s)) + "s";
}

class SwingRound : public ::testing::TestWithParam<SwingCase> {
  protected:
    static constexpr double kPeriodS = 60;
    static constexpr double kLimitS = 120;

    void SetUp() override {
        cwd = std::make_unique<testing::ScopedCwd>(dir.path());
        clock = std::make_shared<FakeClock>(1'750'000'000'000, FakeClock::Mode::kManual);
        scoped_clock = std::make_unique<ScopedClock>(clock);
        db::init_db("sqlite://");
        Settings::reset_shared_state();
        Exchange::reset_shared_state();
        Exchanges::reset_shared_state();
        settings_store = std::make_unique<Settings>();
        settings_store->set("full_log", "False");
        settings_store->set("send_profit", "False");
        // The simulator as the demo starts it: its own markets, accounts and real fees of 0.1 %.
        sim = std::make_unique<exchange_sim::Simulator>(exchange_sim::default_config());
        sim->start();
        sim->start_swing({.percent = 1.5, .period_s = kPeriodS});
        Exchanges::set_connection({{"base_url", sim->url()}});
        const auto account = GetParam().exchange == exchange_sim::Exchange::kOkx
                                 ? sim->okx_account()
                                 : sim->binance_account();
        adapter = Exchanges::exchange_init(exchange_sim::exchange_name(GetParam().exchange),
                                           account.api_key, account.secret, account.passphrase);
    }

    void TearDown() override {
        adapter.reset();
        db::init_db("sqlite://");
        db::UnitOfWork::current();
        sim->stop();
    }

    // A BTC/USDT long bot as the new-bot page makes it: every setting at its default.
    std::shared_ptr<Bot> make_bot() {
        auto bot = std::make_shared<Bot>();
        bot->exchange_name = exchange_sim::exchange_name(GetParam().exchange);
        bot->base_currency = "BTC";
        bot->stake_currency = "USDT";
        bot->strategy = Strategies::LONG;
        bot->last_activity = 1;
        auto uow = db::UnitOfWork::current();
        uow->add(bot);
        uow->commit();
        auto s = std::make_shared<BotSettingsModel>();
        s->bot_id = bot->id;
        uow->add(s);
        uow->commit();
        bot->set_settings(s);
        bot->set(nullptr, settings_store.get());
        bot->attach_exchange(adapter);
        return bot;
    }

    double seconds_since(std::int64_t ms) const {
        return static_cast<double>(clock->now_ms() - ms) / 1000.0;
    }

    testing::TempDir dir;
    std::unique_ptr<testing::ScopedCwd> cwd;
    std::shared_ptr<FakeClock> clock;
    std::unique_ptr<ScopedClock> scoped_clock;
    std::unique_ptr<Settings> settings_store;
    std::unique_ptr<exchange_sim::Simulator> sim;
    std::shared_ptr<Exchange> adapter;
};

TEST_P(SwingRound, ADefaultBotBooksARoundWithinTwoMinutes) {
    clock->advance(GetParam().phase_s);
    auto bot = make_bot();
    const std::int64_t started = clock->now_ms();
    std::atomic<bool> done{false};
    std::thread worker([bot, &done] {
        bot->work();
        done = true;
    });

    // One pause at a time: the worker is the only thread that sleeps on the clock.
    bool booked = false;
    while (seconds_since(started) <= kLimitS) {
        ASSERT_TRUE(clock->wait_for_sleepers(1)) << "the worker neither paused nor ended";
        if (bot->profit.load() != 0.0) {
            booked = true;
            break;
        }
        clock->advance_to_next_deadline();
    }
    const double took = seconds_since(started);
    bot->state = State::FORCED_STOP;
    while (!done) {
        if (clock->wait_for_sleepers(1, std::chrono::milliseconds(20))) {
            clock->advance_to_next_deadline();
        }
    }
    worker.join();

    ASSERT_TRUE(booked) << "no round booked within " << kLimitS << " s of the start";
    RecordProperty("seconds_to_profit", std::to_string(took));
    // The take-profit sells what the entries bought, 0.5 % above their average, and the fees of
    // 0.1 % on either side leave a gain.
    EXPECT_GT(bot->last_profit.load(), 0.0);
    EXPECT_EQ(bot->profit.load(), bot->last_profit.load());
}

INSTANTIATE_TEST_SUITE_P(FromEveryPhase, SwingRound,
                         ::testing::Values(SwingCase{exchange_sim::Exchange::kBinance, 0},
                                           SwingCase{exchange_sim::Exchange::kBinance, 5},
                                           SwingCase{exchange_sim::Exchange::kBinance, 10},
                                           SwingCase{exchange_sim::Exchange::kBinance, 14},
                                           SwingCase{exchange_sim::Exchange::kBinance, 16},
                                           SwingCase{exchange_sim::Exchange::kBinance, 20},
                                           SwingCase{exchange_sim::Exchange::kBinance, 25},
                                           SwingCase{exchange_sim::Exchange::kBinance, 30},
                                           SwingCase{exchange_sim::Exchange::kBinance, 35},
                                           SwingCase{exchange_sim::Exchange::kBinance, 40},
                                           SwingCase{exchange_sim::Exchange::kBinance, 44},
                                           SwingCase{exchange_sim::Exchange::kBinance, 46},
                                           SwingCase{exchange_sim::Exchange::kBinance, 50},
                                           SwingCase{exchange_sim::Exchange::kBinance, 55},
                                           SwingCase{exchange_sim::Exchange::kOkx, 13},
                                           SwingCase{exchange_sim::Exchange::kOkx, 47}),
                         swing_case_name);

}  // namespace
}  // namespace tarvel
