// The headless service as a server admin runs it: `tarvel --headless` on a directory set up as
// scripts/run --demo sets it up, against the simulator in this process, with no display; signals
// sent to it for real; `tarvel start/stop/status` beside it; the window and the service refusing
// each other on one directory. Every wait is on what the other process does (its output, its
// orders on the simulator, its rows in trade.db, its end), with a bound.
#ifdef __linux__

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <exchange_sim/simulator.h>
#include <nlohmann/json.hpp>

#include "cli/control.h"
#include "demo_setup.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "service/program.h"
#include "settings/settings.h"
#include "support/file_events.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
namespace sim = exchange_sim;
using testing::db_exec;
using testing::db_value;
using testing::eventually;

// One of the service's bots: where it trades on the simulator.
struct Plan {
    std::int64_t id;
    sim::Exchange exchange;
    std::string symbol;  // the simulator's: BTCUSDT, BTC-USDT
    std::string api_key;
    std::string prefix() const { return "tv" + std::to_string(id) + "r"; }
};

class Service : public ::testing::Test {
  protected:
    void SetUp() override {
        Settings::reset_shared_state();
        Exchange::reset_shared_state();
        Exchanges::reset_shared_state();
        simulator.start(0);
        const auto binance = simulator.binance_account();
        const auto okx = simulator.okx_account();
        const nlohmann::json banner = {
            {"url", simulator.url()},
            {"accounts",
             {{{"exchange", "binance"}, {"apiKey", binance.api_key}, {"secret", binance.secret}},
              {{"exchange", "okx"},
               {"apiKey", okx.api_key},
               {"secret", okx.secret},
               {"passphrase", okx.passphrase}}}}};
        demo::setup_simulator(dir.path(), demo::SimulatorBanner::parse(banner.dump()));
        plans = {{1, sim::Exchange::kBinance, "BTCUSDT", binance.api_key},
                 {2, sim::Exchange::kOkx, "BTC-USDT", okx.api_key},
                 {3, sim::Exchange::kBinance, "ETHUSDT", binance.api_key}};
    }
    void TearDown() override {
        simulator.stop();
        Settings::reset_shared_state();
        Exchanges::reset_shared_state();
    }

    fs::path db() const { return dir / "trade.db"; }

    // The demo's starter bot and two more beside it, stopped, with a short pause between
    // exchange calls so that a round takes a second or two.
    void three_bots() {
        db_exec(db(),
                "INSERT INTO bots (exchange_name, trading_mode, base_currency, stake_currency, "
                "strategy, state, profit, last_activity) SELECT 'okx', trading_mode, 'BTC', "
                "'USDT', strategy, state, 0, last_activity FROM bots WHERE id = 1;"
                "INSERT INTO bots (exchange_name, trading_mode, base_currency, stake_currency, "
                "strategy, state, profit, last_activity) SELECT 'binance', trading_mode, 'ETH', "
                "'USDT', strategy, state, 0, last_activity FROM bots WHERE id = 1;"
                "CREATE TEMP TABLE copy AS SELECT * FROM bot_settings WHERE bot_id = 1;"
                "UPDATE copy SET id = 1000 + 2, bot_id = 2;"
                "INSERT INTO bot_settings SELECT * FROM copy;"
                "UPDATE copy SET id = 1000 + 3, bot_id = 3;"
                "INSERT INTO bot_settings SELECT * FROM copy;"
                "UPDATE bot_settings SET interval = 0.2, limit_in_percent = 0, "
                "balance_limit_n = 1000;");
    }

    std::unique_ptr<testing::ChildProcess> start_service(const std::string& name) {
        auto child = testing::start_program({"--dir", dir.path().string(), "--headless"},
                                            out / (name + ".out"));
        EXPECT_TRUE(child->started());
        return child;
    }

    // The service has started once it says so on its standard error.
    bool says(testing::ChildProcess& child, const std::string& text) {
        return testing::wait_for_change_in(out.path(),
                                           [&] {
                                               return child.output().find(text) !=
                                                          std::string::npos ||
                                                      child.exited().has_value();
                                           }) &&
               child.output().find(text) != std::string::npos;
    }

    std::vector<sim::OrderInfo> orders_of(const Plan& plan, bool open_only = false) const {
        std::vector<sim::OrderInfo> mine;
        for (const auto& order : simulator.orders(plan.api_key, plan.symbol, open_only)) {
            if (order.client_order_id.rfind(plan.prefix(), 0) == 0) {
                mine.push_back(order);
            }
        }
        return mine;
    }
    std::vector<sim::OrderInfo> open_side(const Plan& plan, const std::string& side) const {
        std::vector<sim::OrderInfo> found;
        for (const auto& order : orders_of(plan, true)) {
            if (order.side == side) {
                found.push_back(order);
            }
        }
        return found;
    }

    // SIGTERM, then the end the service promises: code 0 within 10 seconds.
    void terminate(testing::ChildProcess& child, int signal = SIGTERM) {
        ASSERT_EQ(::kill(child.pid(), signal), 0);
        const auto code = child.wait_exit(std::chrono::seconds(10));
        ASSERT_TRUE(code.has_value()) << "still running 10 s after the signal\n" << child.output();
        EXPECT_EQ(*code, 0) << child.output();
        EXPECT_NE(child.output().find("Stopped: every state is stored in trade.db"),
                  std::string::npos)
            << child.output();
        EXPECT_FALSE(fs::exists(dir / "trade.db.lock"));
        EXPECT_FALSE(fs::exists(dir / "tarvel.sock"));
    }

    sim::Simulator simulator;
    testing::TempDir dir;
    testing::TempDir out;
    std::vector<Plan> plans;
};

TEST_F(Service, ASigtermInARoundStoresAllAndTheNextStartBooksEachFillOnce) {
    three_bots();
    auto first = start_service("first");
    ASSERT_TRUE(says(*first, "service on " + dir.path().string())) << first->output();
    EXPECT_NE(first->output().find("<6>Tarvel 2.0.3 service on"), std::string::npos);
    EXPECT_NE(first->output().find("3 bots, 0 running"), std::string::npos) << first->output();
    for (const auto& plan : plans) {
        const auto started =
            testing::run_program({"--dir", dir.path().string(), "start", std::to_string(plan.id)});
        ASSERT_EQ(started.code, 0) << started.output;
    }
    for (const auto& plan : plans) {
        ASSERT_TRUE(eventually([&] { return !open_side(plan, "BUY").empty(); }))
            << "bot " << plan.id << " placed no entry\n"
            << first->output();
    }
    // Beside the running service, status reads the file.
    const auto status = testing::run_program({"--dir", dir.path().string(), "status", "--json"});
    ASSERT_EQ(status.code, 0) << status.output;
    const auto listed = nlohmann::json::parse(status.output);
    EXPECT_EQ(listed["running"], "service");
    ASSERT_EQ(listed["bots"].size(), 3u);
    for (const auto& bot : listed["bots"]) {
        EXPECT_EQ(bot["state"], "RUNNING");
        EXPECT_GE(bot["round"].get<int>(), 1);
    }

    // An entry of each bot fills; each places its take-profit: a round under way.
    for (const auto& plan : plans) {
        simulator.fill_order(plan.api_key, open_side(plan, "BUY").front().order_id);
    }
    for (const auto& plan : plans) {
        ASSERT_TRUE(eventually([&] { return open_side(plan, "SELL").size() == 1; }))
            << "bot " << plan.id << " placed no take-profit\n"
            << first->output();
    }
    terminate(*first);
    EXPECT_NE(first->output().find("SIGTERM: stopping"), std::string::npos);
    EXPECT_EQ(db_value(db(), "SELECT count(*) FROM bots WHERE state = 'RUNNING'"), "3");
    // Orders stay on the exchange.
    for (const auto& plan : plans) {
        EXPECT_EQ(open_side(plan, "SELL").size(), 1u) << "bot " << plan.id;
    }

    // The take-profits fill while nothing runs; the next start books each round.
    for (const auto& plan : plans) {
        simulator.fill_order(plan.api_key, open_side(plan, "SELL").front().order_id);
    }
    auto second = start_service("second");
    for (const auto& plan : plans) {
        const std::string profit_sql =
            "SELECT profit <> 0 FROM bots WHERE id = " + std::to_string(plan.id);
        ASSERT_TRUE(eventually([&] { return db_value(db(), profit_sql) == "1"; }))
            << "bot " << plan.id << " booked nothing\n"
            << second->output();
        // ...and lays its next round.
        ASSERT_TRUE(eventually([&] {
            for (const auto& order : open_side(plan, "BUY")) {
                if (order.client_order_id.rfind(plan.prefix() + "1", 0) != 0) {
                    return true;
                }
            }
            return false;
        })) << "bot "
            << plan.id << " laid no new round\n"
            << second->output();
    }
    terminate(*second, SIGINT);

    for (const auto& plan : plans) {
        SCOPED_TRACE("bot " + std::to_string(plan.id));
        const auto all = orders_of(plan);
        std::set<std::string> ids;
        std::map<std::string, int> standing;  // placements of one part that did not go away
        int filled_buys = 0;
        int filled_sells = 0;
        for (const auto& order : all) {
            EXPECT_TRUE(ids.insert(order.client_order_id).second) << order.client_order_id;
            const std::string part =
                order.client_order_id.substr(0, order.client_order_id.rfind('n'));
            if (order.status != "CANCELED" || order.executed_quantity != "0") {
                ++standing[part];
            }
            filled_buys += order.status == "FILLED" && order.side == "BUY" ? 1 : 0;
            filled_sells += order.status == "FILLED" && order.side == "SELL" ? 1 : 0;
            // Each order is the ledger's once, with what the exchange says it filled.
            const std::string where = " FROM ledger WHERE client_id = '" + order.client_order_id +
                                      "' AND bot_id = " + std::to_string(plan.id);
            EXPECT_EQ(db_value(db(), "SELECT count(*)" + where), "1") << order.client_order_id;
            EXPECT_DOUBLE_EQ(std::stod(db_value(db(), "SELECT filled" + where)),
                             std::stod(order.executed_quantity))
                << order.client_order_id;
        }
        for (const auto& [part, count] : standing) {
            EXPECT_EQ(count, 1) << part << " placed twice";
        }
        EXPECT_EQ(filled_buys, 1);
        EXPECT_EQ(filled_sells, 1);
        // Round 1 is booked and over: nothing of it stands.
        for (const auto& order : orders_of(plan, true)) {
            EXPECT_NE(order.client_order_id.rfind(plan.prefix() + "1", 0), 0u)
                << order.client_order_id << " of the booked round still stands";
        }
        EXPECT_EQ(
            db_value(db(), "SELECT round FROM grids WHERE bot_id = " + std::to_string(plan.id)),
            "2");
    }
}

TEST_F(Service, StartAndStopReachTheRunningServiceAndAreAnsweredPlainly) {
    three_bots();
    // Bot 2 trades on OKX, whose keys the exchange refused.
    db_exec(db(), "UPDATE exchanges SET good_key = 0 WHERE name = 'okx';");
    auto service = start_service("service");
    ASSERT_TRUE(says(*service, "3 bots, 0 running")) << service->output();
    const std::string d = dir.path().string();
    struct Step {
        std::vector<std::string> args;
        int code;
        std::string says;
        std::string state;  // stored afterwards, when it settles on one
    };
    const std::vector<Step> steps = {
        {{"stop", "1"}, 1, "is not running", "STOPPED"},
        {{"start", "7"}, 1, "No bot '7' here", ""},
        {{"start", "2"},
         1,
         "Bot 2 (BTC_USDT_LONG_OKX) cannot start: okx has no working API keys",
         ""},
        {{"start", "bTc_UsDt_LoNg_BiNaNcE"},
         0,
         "Bot 1 (BTC_USDT_LONG_BINANCE) is starting.",
         "RUNNING"},
        {{"start", "1"}, 1, "is RUNNING already", "RUNNING"},
        {{"stop", "1"}, 0, "stops after its current round", ""},
        {{"stop", "1", "--forced"}, 0, "stops at once; its orders stay on the exchange", "STOPPED"},
        {{"start", "1"}, 0, "is starting", "RUNNING"},
        {{"stop", "1", "--sell-all"}, 0, "sells what its round holds, then stops", "STOPPED"},
    };
    for (const auto& step : steps) {
        std::string line;
        for (const auto& a : step.args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        std::vector<std::string> args = {"--dir", d};
        args.insert(args.end(), step.args.begin(), step.args.end());
        if (step.args.front() == "start" && step.code == 0) {
            // A worker ended by the step before has let go of the bot.
            ASSERT_TRUE(eventually([&] {
                return db_value(db(), "SELECT state FROM bots WHERE id = 1") == "STOPPED";
            }));
        }
        const auto done = testing::run_program(args);
        EXPECT_EQ(done.code, step.code) << done.output;
        EXPECT_NE(done.output.find(step.says), std::string::npos) << done.output;
        if (!step.state.empty()) {
            EXPECT_TRUE(eventually([&] {
                return db_value(db(), "SELECT state FROM bots WHERE id = 1") == step.state;
            })) << db_value(db(), "SELECT state FROM bots WHERE id = 1");
        }
    }
    terminate(*service);
}

TEST_F(Service, AWindowAndAServiceOnOneDirectoryRefuseEachOther) {
    auto service = start_service("service");
    ASSERT_TRUE(says(*service, "service on")) << service->output();
    // A second service and a window on the same directory: refused, naming the first.
    const auto again = testing::run_program({"--dir", dir.path().string(), "--headless"});
    EXPECT_EQ(again.code, 1) << again.output;
    EXPECT_NE(again.output.find("Tarvel is already running on"), std::string::npos) << again.output;
    const auto window =
        testing::run_program({"--dir", dir.path().string()}, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(window.code, 1) << window.output;
    EXPECT_NE(window.output.find("process " + std::to_string(service->pid())), std::string::npos)
        << window.output;
    terminate(*service);

    // The window first (the probe closes itself, so the real program stands in with offscreen).
    auto shown = std::make_unique<testing::ChildProcess>(
        "/bin/sh",
        std::vector<std::string>{
            "-c", "exec '" + std::string(TARVEL_PROGRAM) + "' --dir '" + dir.path().string() + "'"},
        std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"}, (out / "window.out").string());
    ASSERT_TRUE(testing::wait_for_change_in(dir.path(), [&] {
        return fs::exists(dir / "tarvel.sock") || shown->exited().has_value();
    })) << shown->output();
    const auto refused = testing::run_program({"--dir", dir.path().string(), "--headless"});
    EXPECT_EQ(refused.code, 1) << refused.output;
    EXPECT_NE(refused.output.find("process " + std::to_string(shown->pid())), std::string::npos)
        << refused.output;
    // The window takes the command line's commands too, and ends on SIGTERM as on closing.
    const auto status = testing::run_program({"--dir", dir.path().string(), "status"});
    EXPECT_NE(status.output.find("the window runs on it"), std::string::npos) << status.output;
    ASSERT_EQ(::kill(shown->pid(), SIGTERM), 0);
    const auto code = shown->wait_exit(std::chrono::seconds(10));
    ASSERT_TRUE(code.has_value()) << shown->output();
    EXPECT_EQ(*code, 0) << shown->output();
    EXPECT_FALSE(fs::exists(dir / "trade.db.lock"));
}

// The disk under a running service fills up (a small tmpfs of its own, filled to the last byte;
// where the test may not mount, it is skipped): the bot that has to write stops with the reason
// on its page and in the log, what was stored stays, and the process lives on and ends in order.
TEST_F(Service, AFullDiskStopsTheBotWithTheReasonAndTheServiceLivesOn) {
    three_bots();
    testing::TempDir disk;
    if (::mount("tarvel-test", disk.path().c_str(), "tmpfs", 0, "size=4m") != 0) {
        GTEST_SKIP() << "no tmpfs mounts here";
    }
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk.path()};
    const fs::path work = disk / "work";
    fs::copy(dir.path(), work, fs::copy_options::recursive);
    auto service =
        testing::start_program({"--dir", work.string(), "--headless"}, out / "service.out");
    ASSERT_TRUE(says(*service, "service on")) << service->output();
    ASSERT_EQ(testing::run_program({"--dir", work.string(), "start", "1"}).code, 0);
    const Plan& plan = plans.front();
    ASSERT_TRUE(eventually([&] { return !open_side(plan, "BUY").empty(); })) << service->output();
    {
        std::ofstream filler(disk / "filler", std::ios::binary);
        const std::string block(64 * 1024, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    simulator.fill_order(plan.api_key, open_side(plan, "BUY").front().order_id);
    ASSERT_TRUE(says(*service, "stopped: the database refused a write")) << service->output();
    EXPECT_FALSE(service->exited().has_value()) << service->output();
    const auto status = testing::run_program({"--dir", work.string(), "status", "--json"});
    EXPECT_EQ(status.code, 0) << status.output;
    ASSERT_EQ(::kill(service->pid(), SIGTERM), 0);
    const auto code = service->wait_exit(std::chrono::seconds(10));
    ASSERT_TRUE(code.has_value()) << service->output();
    EXPECT_EQ(*code, 0) << service->output();
}

// SIGTERM while the take-profit's placement is on its way (the exchange places it at once and
// answers three seconds late): the worker finishes that call, stores what it brought, and only
// then stops; the process still ends with 0 within 10 seconds, and the next start finds the one
// take-profit it placed rather than placing another.
TEST_F(Service, ASigtermDuringAPlacementLetsItFinishAndStoresItsOrder) {
    three_bots();
    auto first = start_service("first");
    ASSERT_TRUE(says(*first, "service on")) << first->output();
    ASSERT_EQ(testing::run_program({"--dir", dir.path().string(), "start", "1"}).code, 0);
    const Plan& plan = plans.front();
    ASSERT_TRUE(eventually([&] { return !open_side(plan, "BUY").empty(); })) << first->output();
    sim::Fault late;
    late.kind = sim::FaultKind::kTimeout;
    late.endpoint = "POST /api/v3/order";
    late.delay_ms = 3000;
    late.execute = true;
    simulator.inject_fault(late);
    simulator.fill_order(plan.api_key, open_side(plan, "BUY").front().order_id);
    // Placed on the exchange; its answer is still on the way.
    ASSERT_TRUE(eventually([&] { return open_side(plan, "SELL").size() == 1; })) << first->output();
    const auto take_profit = open_side(plan, "SELL").front();
    terminate(*first);
    EXPECT_EQ(db_value(db(), "SELECT exchange_id FROM ledger WHERE client_id = '" +
                                 take_profit.client_order_id + "'"),
              take_profit.order_id);

    auto second = start_service("second");
    ASSERT_TRUE(says(*second, "service on")) << second->output();
    simulator.fill_order(plan.api_key, take_profit.order_id);
    ASSERT_TRUE(eventually([&] {
        return db_value(db(), "SELECT round FROM grids WHERE bot_id = 1") == "2";
    })) << second->output();
    terminate(*second);
    int sells = 0;
    for (const auto& order : orders_of(plan)) {
        sells += order.side == "SELL" ? 1 : 0;
    }
    EXPECT_EQ(sells, 1);
}

// The control socket is its owner's alone: it sits beside trade.db with no access for others,
// and another user's `tarvel stop` cannot reach the bots (run as "nobody" where the test may
// change its user). A directory too deep for a socket's path gets one in the runtime directory,
// named after it.
TEST_F(Service, TheControlSocketIsItsOwnersAlone) {
    auto service = start_service("service");
    ASSERT_TRUE(says(*service, "service on")) << service->output();
    const auto socket = dir / "tarvel.sock";
    ASSERT_EQ(cli::control_socket_name(dir.path()), socket.string());
    const auto perms = fs::status(socket).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    if (::geteuid() == 0 && fs::exists("/usr/bin/setpriv")) {
        // The directory itself open to all, so that only the socket's own rights are in the way.
        fs::permissions(dir.path(), fs::perms::all);
        const auto done =
            testing::run_program({"--dir", dir.path().string(), "stop", "1", "--forced"});
        // The owner reaches the service, which answers for its bot.
        EXPECT_EQ(done.code, 1) << done.output;
        EXPECT_NE(done.output.find("is not running"), std::string::npos) << done.output;
        testing::TempDir out_nobody;
        fs::permissions(out_nobody.path(), fs::perms::all);
        testing::ChildProcess stranger(
            "/usr/bin/setpriv",
            {"--reuid=65534", "--regid=65534", "--clear-groups", TARVEL_PROGRAM, "--dir",
             dir.path().string(), "stop", "1", "--forced"},
            {}, (out_nobody / "stranger.out").string());
        EXPECT_EQ(stranger.wait_exit(std::chrono::seconds(30)), 1) << stranger.output();
        EXPECT_NE(stranger.output().find("stop is refused: the control socket " + socket.string() +
                                         " cannot be reached"),
                  std::string::npos)
            << stranger.output();
    }
    terminate(*service);

    const fs::path deep = dir / std::string(90, 'd');
    const std::string name = cli::control_socket_name(deep);
    EXPECT_LE(name.size(), 100u);
    EXPECT_EQ(name, cli::control_socket_name(deep));
    EXPECT_NE(name, cli::control_socket_name(dir / std::string(91, 'd')));
}

}  // namespace
}  // namespace tarvel

#endif  // __linux__
