// The kill -9 soak: three bots on both exchanges trade in a child process (soak_probe) against the
// simulator hosted here, on one trade.db. The test kills the child with SIGKILL at seeded moments,
// each after a seeded number of exchange requests, and starts it again on the same file, while it
// keeps the prices moving. At the end it asks every bot to stop after its round (STOPPING in the
// bots table, while no process runs), starts the child once more, fills the take-profit orders
// the grids table names until every bot has stopped, and checks that every take-profit fill was
// booked exactly once: each bot's stored profit equals what its fills made, and nothing is left
// open. Both sides use the real clock with no pause between exchange calls; no fault is injected
// but the kills.
//
// Short version by default; the long one by environment, for example
//   TARVEL_SOAK_KILLS=50 TARVEL_SOAK_SEED=5 soak_tests --gtest_filter='KillSoak.*'
// TARVEL_SOAK_MOVE_WHILE_DOWN=1 also moves the prices while no process runs, so that orders,
// take-profits among them, fill while the bots are down.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "repository/bot_model.h"
#include "repository/db.h"
#include "repository/unit_of_work.h"
#include "soak_driver.h"
#include "support/child_process.h"
#include "support/stored_value.h"

namespace tarvel::soak {
namespace {

using Probe = testing::ChildProcess;

// Checks that fail today, with the fault behind each (see market_soak_test.cpp).
const std::map<std::string, std::string> kKillKnownFailing = {};

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

class KillSoak : public ::testing::Test {
  protected:
    void SetUp() override {
        db_file = (dir / "trade.db").string();
        auto config = soak_config(false);
        for (auto& account : config.accounts) {
            account.balances = roomy_balances();
        }
        // The bots step without a pause in real time; at Binance's own limit the weight budget
        // would hold them to a few steps a second. A limit a hundred times higher keeps the
        // limit, its headers and the budget in play while the kills find the moments.
        config.weight_limit = 600'000;
        sim = std::make_unique<exchange_sim::Simulator>(config);
        sim->start();
        // Three bots on the two demo accounts, each on a pair of its own.
        const struct {
            exchange_sim::Exchange exchange;
            const char* base;
            bool is_long;
        } layout[] = {{exchange_sim::Exchange::kBinance, "BTC", true},
                      {exchange_sim::Exchange::kOkx, "ETH", false},
                      {exchange_sim::Exchange::kOkx, "BTC", true}};
        db::init_db("sqlite:///" + db_file);
        auto uow = db::UnitOfWork::current();
        for (const auto& l : layout) {
            BotPlan plan;
            plan.exchange = l.exchange;
            plan.base = l.base;
            plan.is_long = l.is_long;
            plan.account = l.exchange == exchange_sim::Exchange::kOkx ? sim->okx_account()
                                                                      : sim->binance_account();
            auto bot = std::make_shared<BotModel>();
            bot->exchange_name = plan.exchange_id();
            bot->base_currency = plan.base;
            bot->stake_currency = plan.quote;
            bot->strategy = plan.is_long ? Strategies::LONG : Strategies::SHORT;
            bot->last_activity = 1;
            uow->add(bot);
            uow->commit();
            uow->add(soak_settings(plan, bot->id, 0));
            uow->commit();
            ids.push_back(bot->id);
            plans.push_back(plan);
            walk.add(sim->config(), plan.exchange, plan.symbol());
        }
        // From here on only the probes hold the file.
        db::init_db("sqlite://");
        const auto binance = sim->binance_account();
        const auto okx = sim->okx_account();
        probe_env = {"TARVEL_SOAK_BINANCE_KEY=" + binance.api_key,
                     "TARVEL_SOAK_BINANCE_SECRET=" + binance.secret,
                     "TARVEL_SOAK_OKX_KEY=" + okx.api_key, "TARVEL_SOAK_OKX_SECRET=" + okx.secret,
                     "TARVEL_SOAK_OKX_PASSPHRASE=" + okx.passphrase};
    }

    void TearDown() override {
        probe.reset();
        sim->stop();
    }

    // False (with a failure) when the program cannot be started.
    bool start_probe(const std::string& mode) {
        std::vector<std::string> args = {db_file, sim->url()};
        if (!mode.empty()) {
            args.push_back(mode);
        }
        ++runs;
        probe = std::make_unique<Probe>(SOAK_PROBE_PATH, args, probe_env,
                                        (dir / ("run" + std::to_string(runs) + ".out")).string());
        EXPECT_TRUE(probe->started()) << SOAK_PROBE_PATH;
        return probe->started();
    }

    // Moves the prices while the probe trades, one step for every 12 requests the simulator
    // sees, until it has seen `requests` more; false when the probe leaves first or the
    // real-time bound passes.
    bool trade_for(int requests) {
        const int from = sim->request_log().total;
        int last = from;
        return eventually(
                   [&] {
                       if (probe->exited()) {
                           return true;
                       }
                       const int total = sim->request_log().total;
                       if (total - last >= 12) {
                           walk.step(*sim, rng);
                           last = total;
                       }
                       return total - from >= requests;
                   },
                   std::chrono::seconds(120)) &&
               !probe->exited();
    }

    // One text or number of the stored records, read straight from the file as another
    // process sees it.
    std::string stored(const std::string& sql) { return testing::stored_value(db_file, sql); }
    std::string stored_of(const char* column, const char* table, std::int64_t id) {
        const std::string key = std::string(table) == "bots" ? "id" : "bot_id";
        return stored("SELECT " + std::string(column) + " FROM " + table + " WHERE " + key + " = " +
                      std::to_string(id));
    }

    // Every take-profit the grids table names is filled as soon as it stands, until the probe
    // leaves, which it does once every bot has stopped.
    void fill_take_profits_until_stopped() {
        eventually(
            [&] {
                for (std::size_t i = 0; i < plans.size(); ++i) {
                    const auto tp = stored_of("take_profit_order_id", "grids", ids[i]);
                    if (tp.empty()) {
                        continue;
                    }
                    try {
                        const auto o = sim->order(plans[i].account.api_key, tp);
                        if (o.status == "NEW" || o.status == "PARTIALLY_FILLED") {
                            sim->fill_order(plans[i].account.api_key, tp);
                        }
                    } catch (const exchange_sim::SimError&) {
                    }
                }
                return probe->exited().has_value();
            },
            std::chrono::seconds(120));
    }

    testing::TempDir dir;
    ScopedClock real_clock{std::make_shared<SystemClock>()};
    std::string db_file;
    std::unique_ptr<exchange_sim::Simulator> sim;
    std::vector<BotPlan> plans;
    std::vector<std::int64_t> ids;
    std::vector<std::string> probe_env;
    std::unique_ptr<Probe> probe;
    PriceWalk walk;
    std::mt19937_64 rng;
    int runs = 0;
};

TEST_F(KillSoak, BotsKilledAtRandomMomentsBookEveryTakeProfitFillExactlyOnce) {
    const auto seed = static_cast<std::uint64_t>(env_long("TARVEL_SOAK_SEED", 1));
    const int kills = static_cast<int>(env_long("TARVEL_SOAK_KILLS", 5));
    const bool move_while_down = env_flag("TARVEL_SOAK_MOVE_WHILE_DOWN");
    rng.seed(seed);
    Findings findings;
    Figures figures;
    figures.soak = "kill -9";
    figures.seed = seed;
    figures.bots = static_cast<int>(plans.size());
    const auto began = std::chrono::steady_clock::now();
    sim->clear_request_log();

    if (!start_probe("start")) {
        return;
    }
    std::uniform_int_distribution<int> moment(300, 3000);
    for (int k = 0; k < kills; ++k) {
        if (!trade_for(moment(rng))) {
            findings.add("ended", "run " + std::to_string(runs),
                         "run " + std::to_string(runs) + " left by itself (code " +
                             std::to_string(probe->exited().value_or(-1)) +
                             ") or traded too slowly; its bots: " + probe->summary().dump());
            break;
        }
        probe->kill_hard();
        ++figures.kills;
        if (move_while_down) {
            for (int n = std::uniform_int_distribution<int>(1, 30)(rng); n > 0; --n) {
                walk.step(*sim, rng);
            }
        }
        if (k + 1 < kills && !start_probe("")) {
            return;
        }
    }
    if (probe && !probe->exited()) {
        probe->kill_hard();
    }

    // Stop after the round, asked while no process runs; the last process finishes the rounds.
    {
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open_v2(db_file.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        sqlite3_busy_timeout(handle, 5000);
        sqlite3_exec(handle, "UPDATE bots SET state = 'STOPPING' WHERE state = 'RUNNING'", nullptr,
                     nullptr, nullptr);
        sqlite3_close(handle);
    }
    if (!start_probe("drain")) {
        return;
    }
    fill_take_profits_until_stopped();
    const auto code = probe->exited();
    const auto summary = probe->summary();
    if (!code) {
        findings.add("stuck", "drain",
                     "the bots did not all stop within 120 s after Stop with every take-profit "
                     "filled");
    } else if (*code != 0) {
        findings.add("ended", "drain", "the last run left with code " + std::to_string(*code));
    }
    probe.reset();

    for (std::size_t i = 0; i < plans.size(); ++i) {
        const auto& plan = plans[i];
        const auto sums = sum_fills(*sim, plan);
        figures.fills += sums.fills;
        figures.bookings += sums.exit_fills;
        const std::string state = stored_of("state", "bots", ids[i]);
        const double booked = decimal(stored_of("profit", "bots", ids[i]));
        std::string logs;
        for (const auto& bot : summary.is_array() ? summary : nlohmann::json::array()) {
            if (bot.value("id", std::int64_t{0}) == ids[i]) {
                for (const auto& line : bot["logs"]) {
                    logs += " | " + line.get<std::string>();
                }
            }
        }
        if (state != "STOPPED") {
            findings.add("stuck", "state " + std::to_string(i),
                         plan.label() + ": stored state " + state + " at the end; orders: " +
                             orders_text(*sim, plan, false) + "; last run's log:" + logs);
            continue;
        }
        if (std::fabs(booked - sums.expected) > kProfitTolerance) {
            ++figures.mismatches;
            findings.add("b", "profit " + std::to_string(i),
                         plan.label() + ": stored profit " + fixed(booked, 10) + " " +
                             plan.profit_asset() + ", the fills make " + fixed(sums.expected, 10) +
                             " (stored minus fills " + fixed(booked - sums.expected, 10) + "); " +
                             sums.text() + "; orders: " + orders_text(*sim, plan, false, 12));
        }
        if (sums.open > 0) {
            findings.add(
                "c", "open " + std::to_string(i),
                plan.label() + ": " + std::to_string(sums.open) +
                    " orders still open after the bot stopped: " + orders_text(*sim, plan, true));
        }
    }
    figures.requests = sim->request_log().total;
    figures.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%s", figures.text().c_str());
    if (findings.total() > 0) {
        std::printf("[soak] findings:\n%s", findings.report().c_str());
    }
    std::fflush(stdout);
    judge(findings, kKillKnownFailing);
}

}  // namespace
}  // namespace tarvel::soak

#endif  // _WIN32
