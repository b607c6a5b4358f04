// A bot's process killed in the middle of a round, and a new process on the same trade.db that
// finds the round again from what the exchange still holds. The process runs engine_probe; the
// exchange is the simulator hosted here. Both sides use the real clock (the bot pauses for 0 s),
// and every wait is on a condition with a generous bound.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <exchange_sim/simulator.h>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "engine_fixture.h"
#include "repository/bot_model.h"
#include "repository/bot_settings_model.h"
#include "repository/db.h"
#include "repository/unit_of_work.h"
#include "support/child_process.h"
#include "support/stored_value.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

using Json = nlohmann::json;

bool eventually(const std::function<bool()>& condition,
                std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

using Probe = testing::ChildProcess;

class RestartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A test that runs several cases makes a fresh file for each.
        db_file = (dir / ("trade" + std::to_string(++setups) + ".db")).string();
        sim = std::make_unique<exchange_sim::Simulator>(testing::worked_example_config());
        sim->start();
        account = sim->binance_account();
        // The bot as the bot page would leave it before Start: stored, stopped, no pause.
        db::init_db("sqlite:///" + db_file);
        auto bot = std::make_shared<BotModel>();
        bot->exchange_name = "binance";
        bot->base_currency = "BTC";
        bot->stake_currency = "USDT";
        bot->strategy = Strategies::LONG;
        bot->last_activity = 1;
        auto uow = db::UnitOfWork::current();
        uow->add(bot);
        uow->commit();
        bot_id = bot->id;
        uow->add(testing::worked_example_settings(bot->id, 1000, 0));
        uow->commit();
        // From here on only the probes hold the file.
        db::init_db("sqlite://");
    }

    void TearDown() override { sim->stop(); }

    std::unique_ptr<Probe> start_probe(const std::string& name, int exit_at_round = 0,
                                       const std::vector<std::string>& extra_env = {}) {
        std::vector<std::string> args = {db_file, sim->url(), std::to_string(bot_id)};
        if (exit_at_round > 0) {
            args.push_back(std::to_string(exit_at_round));
        }
        std::vector<std::string> env = {"TARVEL_PROBE_KEY=" + account.api_key,
                                        "TARVEL_PROBE_SECRET=" + account.secret};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        auto probe =
            std::make_unique<Probe>(ENGINE_PROBE_PATH, args, env, (dir / (name + ".out")).string());
        EXPECT_TRUE(probe->started());
        return probe;
    }

    std::vector<exchange_sim::OrderInfo> orders_at(const std::string& side,
                                                   const std::string& price) {
        std::vector<exchange_sim::OrderInfo> out;
        for (const auto& o : sim->orders(account.api_key, "BTCUSDT")) {
            if (o.side == side && o.price == price) {
                out.push_back(o);
            }
        }
        return out;
    }

    std::optional<exchange_sim::OrderInfo> open_at(const std::string& side,
                                                   const std::string& price,
                                                   const std::string& quantity) {
        for (const auto& o : sim->orders(account.api_key, "BTCUSDT", true)) {
            if (o.side == side && o.price == price && o.quantity == quantity) {
                return o;
            }
        }
        return std::nullopt;
    }

    // One text or number of the stored records, read straight from the file as another
    // process sees it.
    std::string stored(const std::string& sql) { return testing::stored_value(db_file, sql); }
    std::string stored_take_profit_id() {
        return stored("SELECT take_profit_order_id FROM grids WHERE bot_id = " +
                      std::to_string(bot_id));
    }
    // The bot's history rows: how many there are of an end kind, and the profit they booked.
    std::string stored_rounds(const std::string& what, const std::string& end_kind) {
        return stored("SELECT " + what + " FROM rounds WHERE bot_id = " + std::to_string(bot_id) +
                      " AND end_kind = '" + end_kind + "'");
    }
    double stored_profit() {
        const auto text = stored("SELECT profit FROM bots WHERE id = " + std::to_string(bot_id));
        return text.empty() ? -1.0 : std::stod(text);
    }

    // The first process lays the grid, row 1 fills, the take-profit sell is placed and its id
    // stored, row 3's buy joins row 2's: then the process dies without a word.
    void run_first_process_until_killed() {
        auto first = start_probe("first");
        ASSERT_TRUE(eventually([&] { return open_at("BUY", "990", "0.101").has_value(); }))
            << first->output();
        ASSERT_TRUE(eventually([&] { return open_at("BUY", "961", "0.151").has_value(); }));
        sim->set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", "990");
        ASSERT_TRUE(eventually([&] {
            const auto tp = open_at("SELL", "1000", "0.101");
            return tp && stored_take_profit_id() == tp->order_id &&
                   open_at("BUY", "923", "0.226").has_value();
        })) << first->output();
        first->kill_hard();
        take_profit_id = open_at("SELL", "1000", "0.101")->order_id;
        row2_id = open_at("BUY", "961", "0.151")->order_id;
        row3_id = open_at("BUY", "923", "0.226")->order_id;
        EXPECT_EQ(stored("SELECT state FROM bots WHERE id = " + std::to_string(bot_id)), "RUNNING");
    }

    static bool has_line(const Json& summary, const std::string& line) {
        const auto& logs = summary["logs"];
        return std::find(logs.begin(), logs.end(), line) != logs.end();
    }

    testing::TempDir dir;
    ScopedClock real_clock{std::make_shared<SystemClock>()};
    std::string db_file;
    std::unique_ptr<exchange_sim::Simulator> sim;
    exchange_sim::Account account;
    std::int64_t bot_id = 0;
    int setups = 0;
    std::string take_profit_id, row2_id, row3_id;
};

TEST_F(RestartTest, ANewProcessRecoversTheRowsByPriceAndAmountAndFinishesTheRound) {
    run_first_process_until_killed();
    if (HasFatalFailure()) {
        return;
    }
    auto second = start_probe("second", 2);
    // Row 2 fills under the new process: the take-profit it recovered moves to 0.252 at 983.
    sim->set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", "961");
    ASSERT_TRUE(eventually([&] { return open_at("SELL", "983", "0.252").has_value(); }))
        << second->output();
    sim->set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", "983");
    const auto code = second->wait_exit();
    ASSERT_EQ(code, 0) << second->output();

    const auto summary = second->summary();
    EXPECT_NEAR(summary["profit"].get<double>(), 2.615, 1e-9);
    EXPECT_TRUE(has_line(summary, "Recovery old trade")) << summary.dump(1);
    EXPECT_FALSE(has_line(summary, "Nothing recovery. Starting new round..."));
    EXPECT_TRUE(has_line(summary, "Profit round BTC/USDT: 2.6150000000 \n" + std::string(156, '-')))
        << summary.dump(1);
    EXPECT_NEAR(stored_profit(), 2.615, 1e-9);
    // One history row for the round the kill cut in two, with both its rows' buys.
    EXPECT_EQ(stored("SELECT COUNT(*) FROM rounds WHERE bot_id = " + std::to_string(bot_id)), "1");
    EXPECT_EQ(stored_rounds("COUNT(*)", "take_profit"), "1");
    EXPECT_NEAR(std::stod(stored_rounds("profit", "take_profit")), 2.615, 1e-9);
    EXPECT_EQ(std::stod(stored_rounds("bought", "take_profit")), 0.252);
    EXPECT_EQ(stored_rounds("entries_filled", "take_profit"), "2");
    // The rows found their orders again instead of placing new ones; the open buys of the
    // round were cancelled when its profit was booked.
    EXPECT_EQ(orders_at("BUY", "990").size(), 1u);
    EXPECT_EQ(orders_at("BUY", "961").size(), 1u);
    EXPECT_EQ(sim->order(account.api_key, row2_id).status, "FILLED");
    EXPECT_EQ(sim->order(account.api_key, row3_id).status, "CANCELED");
    ASSERT_EQ(orders_at("BUY", "877").size(), 1u);
    EXPECT_EQ(orders_at("BUY", "877")[0].status, "CANCELED");
    // The recovered take-profit was the one moved.
    EXPECT_EQ(sim->order(account.api_key, take_profit_id).status, "CANCELED");
}

TEST_F(RestartTest, ATakeProfitThatFilledWhileDownIsBookedOnceAtTheRestart) {
    run_first_process_until_killed();
    if (HasFatalFailure()) {
        return;
    }
    sim->set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", "1000");
    ASSERT_EQ(sim->order(account.api_key, take_profit_id).status, "FILLED");

    auto second = start_probe("second", 2);
    const auto code = second->wait_exit();
    ASSERT_EQ(code, 0) << second->output();
    const auto summary = second->summary();
    EXPECT_TRUE(has_line(summary, "Recovery old trade"));
    EXPECT_TRUE(has_line(summary, "Take profit order filled!!! Calculate profit."));
    // 0.101 sold at 1000 against 99.99 paid for it.
    EXPECT_NEAR(summary["profit"].get<double>(), 1.01, 1e-9);
    EXPECT_NEAR(stored_profit(), 1.01, 1e-9);
    // The round's open buys went with it; the next round starts from the new price.
    EXPECT_EQ(sim->order(account.api_key, row2_id).status, "CANCELED");
    EXPECT_EQ(sim->order(account.api_key, row3_id).status, "CANCELED");
}

// A process killed at each point of booking a round: the take-profit's fill is booked exactly
// once, by the process that was killed or by the one after it, and the round's open buys go.
TEST_F(RestartTest, AKillAtAnyPointOfTheBookingBooksTheFillExactlyOnce) {
    for (const char* point : {"take-profit filled", "round booked", "entries cancelled"}) {
        SCOPED_TRACE(point);
        SetUp();
        run_first_process_until_killed();
        if (HasFatalFailure()) {
            return;
        }
        auto dying = start_probe("dying", 0, {std::string("TARVEL_PROBE_DIE_AT=") + point});
        sim->set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", "1000");
        ASSERT_EQ(dying->wait_exit(), 128 + SIGKILL) << dying->output();
        ASSERT_NE(dying->output().find(std::string("PROBE DIES AT ") + point), std::string::npos);

        auto next = start_probe("next", 2);
        ASSERT_EQ(next->wait_exit(), 0) << next->output();
        EXPECT_NEAR(stored_profit(), 1.01, 1e-9);
        // The booked round is one history row, ended by its take-profit, whatever the kill cut.
        EXPECT_EQ(stored_rounds("COUNT(*)", "take_profit"), "1");
        EXPECT_NEAR(std::stod(stored_rounds("profit", "take_profit")), 1.01, 1e-9);
        EXPECT_EQ(stored("SELECT COUNT(*) FROM rounds WHERE bot_id = " + std::to_string(bot_id)),
                  "1");
        const auto row2 = sim->order(account.api_key, row2_id);
        const auto row3 = sim->order(account.api_key, row3_id);
        EXPECT_EQ(row2.status, "CANCELED");
        EXPECT_EQ(row3.status, "CANCELED");
        // No entry of the next round was placed while those of the booked round still stood.
        for (const auto& o : sim->orders(account.api_key, "BTCUSDT")) {
            if (o.side == "BUY" && o.time_ms > row3.time_ms && o.order_id != row2_id &&
                o.order_id != row3_id) {
                EXPECT_GE(o.time_ms, std::max(row2.update_ms, row3.update_ms)) << o.order_id;
            }
        }
        TearDown();
    }
}

// A process killed in the sell-all exit, before its market order or after it: the position is
// sold exactly once, its profit booked once, and the bot ends stopped.
TEST_F(RestartTest, AKillInTheSellAllExitSellsAndBooksExactlyOnce) {
    for (const char* point : {"sell-all marked", "sell-all sold", "sell-all booked"}) {
        SCOPED_TRACE(point);
        SetUp();
        run_first_process_until_killed();
        if (HasFatalFailure()) {
            return;
        }
        sim->set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", "995");
        auto dying = start_probe(
            "dying", 0, {std::string("TARVEL_PROBE_DIE_AT=") + point, "TARVEL_PROBE_SELL_ALL=1"});
        ASSERT_EQ(dying->wait_exit(), 128 + SIGKILL) << dying->output();
        EXPECT_EQ(stored("SELECT state FROM bots WHERE id = " + std::to_string(bot_id)),
                  std::string(point) == "sell-all booked" ? "STOPPED" : "EXTRA_STOP");

        if (std::string(point) != "sell-all booked") {
            // The stored state brings the worker back to settle the exit.
            auto next = start_probe("next");
            ASSERT_EQ(next->wait_exit(), 3) << next->output();  // "Bot STOPPED"
        }
        int market_sells = 0;
        for (const auto& o : sim->orders(account.api_key, "BTCUSDT")) {
            if (o.side == "SELL" && o.type == "MARKET") {
                ++market_sells;
                EXPECT_EQ(o.executed_quantity, "0.101");
            }
        }
        EXPECT_EQ(market_sells, 1);
        // 0.101 sold at 995 against 99.99 paid.
        EXPECT_NEAR(stored_profit(), 0.505, 1e-9);
        EXPECT_EQ(stored_rounds("COUNT(*)", "sell_all"), "1");
        EXPECT_NEAR(std::stod(stored_rounds("profit", "sell_all")), 0.505, 1e-9);
        EXPECT_EQ(stored("SELECT COUNT(*) FROM rounds WHERE bot_id = " + std::to_string(bot_id)),
                  "1");
        EXPECT_EQ(stored("SELECT state FROM bots WHERE id = " + std::to_string(bot_id)), "STOPPED");
        EXPECT_TRUE(sim->orders(account.api_key, "BTCUSDT", true).empty());
        TearDown();
    }
}

// A process killed after an order is entered in the ledger and before it is sent: the next one
// asks the exchange for it by its id, learns it was never placed, and places its row once.
TEST_F(RestartTest, AKillBetweenEnteringAnOrderAndSendingItPlacesItOnce) {
    auto dying = start_probe("dying", 0, {"TARVEL_PROBE_DIE_AT=order entered"});
    ASSERT_EQ(dying->wait_exit(), 128 + SIGKILL) << dying->output();
    const std::string first_id =
        stored("SELECT client_id FROM ledger WHERE bot_id = " + std::to_string(bot_id) +
               " ORDER BY id LIMIT 1");
    ASSERT_EQ(first_id.rfind("tv" + std::to_string(bot_id) + "r", 0), 0u) << first_id;
    EXPECT_EQ(stored("SELECT state FROM ledger WHERE client_id = '" + first_id + "'"), "sent");
    EXPECT_TRUE(sim->orders(account.api_key, "BTCUSDT").empty());

    auto next = start_probe("next");
    ASSERT_TRUE(eventually([&] {
        return open_at("BUY", "990", "0.101").has_value() &&
               open_at("BUY", "961", "0.151").has_value();
    })) << next->output();
    next->kill_hard();
    EXPECT_EQ(orders_at("BUY", "990").size(), 1u);
    EXPECT_EQ(orders_at("BUY", "961").size(), 1u);
    EXPECT_EQ(stored("SELECT state FROM ledger WHERE client_id = '" + first_id + "'"), "rejected");
    EXPECT_NE(open_at("BUY", "990", "0.101")->client_order_id, first_id);
}

}  // namespace
}  // namespace tarvel

#endif  // _WIN32
