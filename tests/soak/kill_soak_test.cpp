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
//
// The shared-account version puts a long and a short on one account and pair (Binance BTC/USDT)
// and two longs alike on another (OKX ETH/USDT), with fees, beside the user's hand trading there.
// It always moves the prices while no process runs, and fills parts of the bots' take-profits
// and entries both while the program is down and while it runs, so that each exit must be sized
// from what its round still holds; a storm of faults (20 % of requests by default, placements
// carried out behind a lost answer among them) rages while it runs. Both processes keep one
// clock that runs TARVEL_SOAK_TIME_SCALE times (50) as fast as the wall clock, so that back-offs
// and waits cost little. Each bot is judged by its own orders, as the in-process shared soaks
// judge them. Long version, for example
//   TARVEL_SOAK_KILLS=50 TARVEL_SOAK_FAULT_RATE=0.2 TARVEL_SOAK_SEED=5 soak_tests
//   --gtest_filter='KillSoak.BotsSharing*'
// The fault rate of the shared version is TARVEL_SOAK_FAULT_RATE (0.2); the first version has
// no faults. TARVEL_SOAK_LOG_DIR keeps each run's output and each bot's lines ("bot{id}.lines").
#ifndef _WIN32

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ledger.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "history/audit.h"
#include "history/history.h"
#include "repository/bot_model.h"
#include "repository/db.h"
#include "repository/unit_of_work.h"
#include "scaled_clock.h"
#include "soak_driver.h"
#include "support/child_process.h"
#include "support/stored_value.h"

namespace tarvel::soak {
namespace {

using Probe = testing::ChildProcess;

// Checks that fail today, with the fault behind each (see market_soak_test.cpp).
const std::map<std::string, std::string> kKillKnownFailing = {
    // No check is known to fail.
};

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
    struct Placement {
        exchange_sim::Exchange exchange;
        const char* base;
        bool is_long;
    };

    // The bots of `layout` on the two demo accounts, in one trade.db; `shared`: several of them
    // on one account and pair, each known by its client order id prefix. `scale`: the clock's
    // speed against the wall clock (ScaledClock), in this process and the probe's.
    void lay_out(const std::vector<Placement>& layout, bool shared_account, bool fees,
                 double clock_scale) {
        shared = shared_account;
        scale = clock_scale;
        db_file = (dir / "trade.db").string();
        const auto origin = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        clock_scope = std::make_unique<ScopedClock>(std::make_shared<ScaledClock>(origin, scale));
        auto config = soak_config(fees);
        for (auto& account : config.accounts) {
            account.balances = roomy_balances();
        }
        // The bots step without a pause in real time; at Binance's own limit the weight budget
        // would hold them to a few steps a second. A limit a hundred times higher keeps the
        // limit, its headers and the budget in play while the kills find the moments.
        config.weight_limit = 600'000;
        sim = std::make_unique<exchange_sim::Simulator>(config);
        sim->start();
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
            if (shared_account) {
                plan.prefix = Ledger::prefix(bot->id);
            }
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
                     "TARVEL_SOAK_OKX_KEY=" + okx.api_key,
                     "TARVEL_SOAK_OKX_SECRET=" + okx.secret,
                     "TARVEL_SOAK_OKX_PASSPHRASE=" + okx.passphrase,
                     "TARVEL_SOAK_CLOCK_ORIGIN_MS=" + std::to_string(origin),
                     "TARVEL_SOAK_CLOCK_SCALE=" + fixed(scale, 6)};
        if (shared_account) {
            probe_env.push_back("TARVEL_SOAK_LINES=1");
            probe_env.push_back("TARVEL_SOAK_CLIENT_TIMEOUT_MS=" +
                                std::to_string(kClientTimeoutMs));
        }
    }

    void TearDown() override {
        probe.reset();
        if (sim) {
            sim->stop();
        }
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
    // sees (with the hand trading and the parts filled of a shared soak), and queues the faults,
    // until it has seen `requests` more; false when the probe leaves first or the real-time
    // bound passes.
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
                           move(kPartsWhileUp);
                           last = total;
                       }
                       if (faults) {
                           faults->feed(*sim, rng);
                       }
                       return total - from >= requests;
                   },
                   std::chrono::seconds(kTradeLimitS)) &&
               !probe->exited();
    }

    // Chances, per bot and move, of a part of its take-profit and of one of its entries filled.
    struct Parts {
        double take_profit;
        double entry;
    };
    static constexpr Parts kPartsWhileUp{0.04, 0.04};
    static constexpr Parts kPartsWhileDown{0.5, 0.3};
    static constexpr int kTradeLimitS = 180;

    // One price step; on shared accounts also, with their chances, a hand trade of the user and
    // parts of the bots' open orders filled.
    void move(const Parts& parts) {
        walk.step(*sim, rng);
        if (!shared) {
            return;
        }
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        for (auto& trader : traders) {
            if (chance(rng) < 0.3) {
                std::vector<exchange_sim::OrderInfo> bots_open;
                for (const auto& o :
                     sim->orders(trader->account().api_key, trader->symbol(), true)) {
                    if (!o.placed_outside) {
                        bots_open.push_back(o);
                    }
                }
                trader->act(*sim, rng, bots_open);
            }
        }
        for (const auto& plan : plans) {
            for (const bool exit : {true, false}) {
                if (chance(rng) >= (exit ? parts.take_profit : parts.entry)) {
                    continue;
                }
                std::vector<exchange_sim::OrderInfo> open;
                for (const auto& o : bot_orders(*sim, plan, true)) {
                    if ((o.side == plan.exit_side()) == exit) {
                        open.push_back(o);
                    }
                }
                if (open.empty()) {
                    continue;
                }
                const auto& o =
                    open[std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(rng)];
                const auto& m = market_of(sim->config(), plan);
                const double step = decimal(m.step_size);
                const double left = decimal(o.quantity) - decimal(o.executed_quantity);
                const double part =
                    std::floor(left * std::uniform_real_distribution<double>(0.2, 0.7)(rng) / step +
                               1e-9) *
                    step;
                if (part < decimal(m.min_qty) || part >= left - step / 2) {
                    continue;
                }
                try {
                    sim->fill_order(plan.account.api_key, o.order_id,
                                    fixed(part, decimals_of(m.step_size)));
                    ++(exit ? take_profit_parts : entry_parts);
                } catch (const exchange_sim::SimError&) {
                }
            }
        }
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

    // The soak's run: kills at seeded moments, then a stop after the round and the checks.
    void soak_kills(const std::string& name, int kills, bool move_while_down, double fault_rate,
                    const std::map<std::string, std::string>& known_failing);
    // How many exchange requests a run makes before its kill, at least and at most.
    std::pair<int, int> moments{300, 3000};

    testing::TempDir dir;
    std::unique_ptr<ScopedClock> clock_scope;
    bool shared = false;
    double scale = 1.0;
    FaultFeed* faults = nullptr;
    std::vector<std::unique_ptr<HandTrader>> traders;
    int take_profit_parts = 0;
    int entry_parts = 0;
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

// What the bots said, as the probes kept it (TARVEL_SOAK_LINES): every bot's lines of every run.
std::vector<std::string> kept_lines(const std::filesystem::path& dir, std::int64_t id) {
    std::vector<std::string> lines;
    std::ifstream in(dir / ("bot" + std::to_string(id) + ".lines"));
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

void KillSoak::soak_kills(const std::string& name, int kills, bool move_while_down,
                          double fault_rate,
                          const std::map<std::string, std::string>& known_failing) {
    const auto seed = static_cast<std::uint64_t>(env_long("TARVEL_SOAK_SEED", 1));
    rng.seed(seed);
    Findings findings;
    Figures figures;
    figures.soak = name;
    figures.seed = seed;
    figures.bots = static_cast<int>(plans.size());
    const auto began = std::chrono::steady_clock::now();
    std::unique_ptr<FaultFeed> storm;
    if (fault_rate > 0.0) {
        storm = std::make_unique<FaultFeed>(fault_rate, true, true, kClientTimeoutMs);
        faults = storm.get();
    }
    if (shared) {
        std::set<std::string> seen;
        for (const auto& plan : plans) {
            if (seen.insert(plan.account.api_key + plan.symbol()).second) {
                traders.push_back(
                    std::make_unique<HandTrader>(plan.account, market_of(sim->config(), plan)));
            }
        }
    }
    // The moments of the kills on the clock, for cancels whose line a kill may have cut off.
    std::vector<std::int64_t> kill_ms;
    // While no process runs: what each bot staked, and that no two exit orders of one bot stand.
    auto check_funds = [&](const std::string& when) {
        for (std::size_t i = 0; i < plans.size(); ++i) {
            std::vector<exchange_sim::OrderInfo> exits;
            for (const auto& o : bot_orders(*sim, plans[i], true)) {
                if (o.side == plans[i].exit_side()) {
                    exits.push_back(o);
                }
            }
            if (exits.size() > 1) {
                findings.add("c", "two exits " + std::to_string(i),
                             plans[i].label() + " " + when + ": " + std::to_string(exits.size()) +
                                 " exit orders open at once: " + orders_text(*sim, plans[i], true));
            }
            if (const auto beyond = own_funds_problem(*sim, plans[i]); !beyond.empty()) {
                findings.add("own-funds", "funds " + std::to_string(i),
                             plans[i].label() + " " + when + ": " + beyond +
                                 "; orders: " + orders_text(*sim, plans[i], false, 12));
            }
        }
    };
    sim->clear_request_log();

    if (!start_probe("start")) {
        return;
    }
    std::uniform_int_distribution<int> moment(moments.first, moments.second);
    for (int k = 0; k < kills; ++k) {
        if (!trade_for(moment(rng))) {
            findings.add("ended", "run " + std::to_string(runs),
                         "run " + std::to_string(runs) + " left by itself (code " +
                             std::to_string(probe->exited().value_or(-1)) +
                             ") or traded too slowly; its bots: " + probe->summary().dump());
            break;
        }
        kill_ms.push_back(clock::utc_ms());
        probe->kill_hard();
        ++figures.kills;
        // Faults queued for requests that never came are not the next run's.
        sim->clear_faults();
        check_funds("after kill " + std::to_string(k + 1));
        if (move_while_down) {
            for (int n = std::uniform_int_distribution<int>(1, 30)(rng); n > 0; --n) {
                move(kPartsWhileDown);
            }
            check_funds("while down after kill " + std::to_string(k + 1));
        }
        if (k + 1 < kills && !start_probe("")) {
            return;
        }
    }
    if (probe && !probe->exited()) {
        kill_ms.push_back(clock::utc_ms());
        probe->kill_hard();
    }
    faults = nullptr;
    sim->clear_faults();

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
        if (const auto check = profit_check(booked, sums); !check.empty()) {
            ++figures.mismatches;
            findings.add(check, "profit " + std::to_string(i),
                         plan.label() + ": stored profit " + fixed(booked, 10) + " " +
                             plan.profit_asset() + ", the fills make " + fills_figure(sums) +
                             " (stored minus fills " + fixed(booked - sums.expected, 10) + "); " +
                             sums.text() + "; orders: " + orders_text(*sim, plan, false, 12));
        }
        // The audit against the exchange, after every kill: the books of the bot, written by
        // the processes that were killed and the ones after them, agree with the fills.
        try {
            Exchange::reset_shared_state();
            Exchanges::reset_shared_state();
            Exchanges::set_connection({{"base_url", sim->url()}});
            auto adapter = Exchanges::exchange_init(plan.exchange_id(), plan.account.api_key,
                                                    plan.account.secret, plan.account.passphrase);
            history::History h(db_file);
            const auto result = history::audit(h, *adapter, ids[i], 0, 0);
            ++figures.audits;
            if (!result.matches()) {
                findings.add("audit", "audit " + std::to_string(i),
                             plan.label() + ": " + result.summary());
            }
            // The rounds' profits add up to the stored total.
            const auto totals = h.rounds(ids[i]).totals;
            const auto coin = totals.profit.find(plan.profit_asset());
            const double rows = coin == totals.profit.end() ? 0.0 : coin->second;
            if (std::fabs(rows - booked) > kProfitTolerance) {
                findings.add("rounds", "rounds " + std::to_string(i),
                             plan.label() + ": the rounds' profits add up to " + fixed(rows, 10) +
                                 ", the stored total is " + fixed(booked, 10));
            }
        } catch (const std::exception& e) {
            findings.add("audit", "audit " + std::to_string(i),
                         plan.label() + ": the audit could not run: " + e.what());
        }
        if (sums.open > 0) {
            findings.add(
                "c", "open " + std::to_string(i),
                plan.label() + ": " + std::to_string(sums.open) +
                    " orders still open after the bot stopped: " + orders_text(*sim, plan, true));
        }
    }
    check_funds("at the end");
    if (shared) {
        CancelWitness witness;
        for (std::size_t i = 0; i < plans.size(); ++i) {
            witness.read_lines(plans[i].prefix, kept_lines(dir.path(), ids[i]));
        }
        for (const auto& trader : traders) {
            for (const auto& id : trader->cancelled()) {
                witness.by_hand(trader->account().api_key, id);
            }
            figures.hand_orders += trader->placed();
            figures.hand_copies += trader->copies();
            figures.hand_fills += trader->fills();
            figures.hand_cancels += trader->cancels();
        }
        // A bot's line is kept once the probe has read it, within a few milliseconds; a kill in
        // between takes it along, while the cancel it announced may still reach the simulator.
        const std::int64_t cut_off_ms = static_cast<std::int64_t>(500 * scale);
        check_cancels(*sim, plans, witness, findings, [&](const exchange_sim::OrderInfo& o) {
            for (const auto at : kill_ms) {
                if (std::llabs(o.update_ms - at) <= cut_off_ms) {
                    return std::string("cancelled as a kill came");
                }
            }
            return std::string();
        });
    }
    // TARVEL_SOAK_LOG_DIR keeps what the runs printed and what the bots said.
    if (const char* keep = std::getenv("TARVEL_SOAK_LOG_DIR"); keep && *keep) {
        std::filesystem::create_directories(keep);
        for (std::size_t i = 0; i < plans.size(); ++i) {
            write_orders(
                *sim, plans[i],
                std::filesystem::path(keep) / ("bot" + std::to_string(ids[i]) + ".orders"));
        }
        for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
            const auto ext = file.path().extension();
            if (ext == ".lines" || ext == ".out") {
                std::filesystem::copy_file(file.path(),
                                           std::filesystem::path(keep) / file.path().filename(),
                                           std::filesystem::copy_options::overwrite_existing);
            }
        }
    }
    figures.partial_fills = take_profit_parts + entry_parts;
    if (storm) {
        figures.faults = storm->injected();
    }
    figures.requests = sim->request_log().total;
    figures.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%s", figures.text().c_str());
    if (shared) {
        std::printf("[soak]   parts filled by hand: %d of take-profits, %d of entries\n",
                    take_profit_parts, entry_parts);
    }
    if (findings.total() > 0) {
        std::printf("[soak] findings:\n%s", findings.report().c_str());
    }
    std::fflush(stdout);
    judge(findings, known_failing);
}

TEST_F(KillSoak, BotsKilledAtRandomMomentsBookEveryTakeProfitFillExactlyOnce) {
    // Three bots on the two demo accounts, each on a pair of its own, on the system's own time.
    lay_out({{exchange_sim::Exchange::kBinance, "BTC", true},
             {exchange_sim::Exchange::kOkx, "ETH", false},
             {exchange_sim::Exchange::kOkx, "BTC", true}},
            false, false, 1.0);
    soak_kills("kill -9", static_cast<int>(env_long("TARVEL_SOAK_KILLS", 5)),
               env_flag("TARVEL_SOAK_MOVE_WHILE_DOWN"), 0.0, kKillKnownFailing);
}

TEST_F(KillSoak, BotsSharingAnAccountWithTheUserSizeEveryExitFromWhatTheyHoldAcrossKills) {
    lay_out({{exchange_sim::Exchange::kBinance, "BTC", true},
             {exchange_sim::Exchange::kBinance, "BTC", false},
             {exchange_sim::Exchange::kOkx, "ETH", true},
             {exchange_sim::Exchange::kOkx, "ETH", true}},
            true, true, env_double("TARVEL_SOAK_TIME_SCALE", 50.0));
    // Shorter runs between kills: the storm makes each request dearer.
    moments = {200, 1500};
    soak_kills("kill -9, shared accounts", static_cast<int>(env_long("TARVEL_SOAK_KILLS", 5)), true,
               env_double("TARVEL_SOAK_FAULT_RATE", 0.2), kKillKnownFailing);
}
}  // namespace
}  // namespace tarvel::soak

#endif  // _WIN32
