// The command line of the real program: what each form of arguments does and says, the working
// directory it chooses, and `tarvel status` on a trade.db, read-only.
#ifdef __linux__

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "repository/bot_model.h"
#include "repository/db.h"
#include "repository/round_model.h"
#include "repository/unit_of_work.h"
#include "service/program.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using testing::run_program;

TEST(CommandLine, EachFormOfArgumentsEndsWithItsCodeAndSaysWhy) {
    testing::TempDir dir;
    const std::string d = dir.path().string();
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--version"}, 0, "tarvel 2.0.3\n"},
        {{"-v"}, 0, "tarvel 2.0.3\n"},
        {{"--help"}, 0, "stop BOT [--forced | --sell-all]"},
        {{"stop", "--help"}, 0, "Usage: tarvel stop [options] BOT"},
        {{"--bogus"}, 2, "Unknown option 'bogus'"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"--headless", "status"}, 2, "--headless takes no command"},
        {{"--dir"}, 2, "Missing value after '--dir'"},
        {{"--dir", d, "status", "extra"}, 2, "status takes no arguments"},
        {{"--dir", d, "status", "--yaml"}, 2, "Unknown option 'yaml'"},
        {{"--dir", d, "start"}, 2, "start needs a BOT"},
        {{"--dir", d, "start", "1", "2"}, 2, "start takes one BOT"},
        {{"--dir", d, "stop", "1", "--forced", "--sell-all"}, 2, "exclude each other"},
        {{"--dir", d, "export"}, 2, "export needs rounds or fills"},
        {{"--dir", d, "export", "trades"}, 2, "not 'trades'"},
        {{"--dir", d, "export", "fills", "--from", "2024-02-30"}, 2, "--from takes a date"},
        {{"--dir", d, "export", "fills", "--to", "yesterday"}, 2, "--to takes a date"},
        {{"--dir", d, "export", "rounds", "--from", "2024-05-02", "--to", "2024-05-01"},
         2,
         "--from is after --to"},
        {{"--dir", d, "backtest", "--help"}, 0, "--candles <FILE>"},
        {{"--dir", d, "backtest", "--pair", "BTC/USDT"}, 2, "--exchange is required"},
        // Nothing runs on the directory: the commands for a running process are refused.
        {{"--dir", d, "start", "1"}, 1, "start is refused: no window or service runs on"},
        {{"--dir", d, "stop", "1", "--forced"}, 1, "stop is refused: no window or service runs"},
        // No trade.db, and none is made by reading.
        {{"--dir", d, "status"}, 1, "There is no " + d + "/trade.db"},
        {{"status", "--dir", d}, 1, "There is no " + d + "/trade.db"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) {
            line += a + " ";
        }
        SCOPED_TRACE(line);
        const auto done = run_program(c.args);
        EXPECT_EQ(done.code, c.code) << done.output;
        EXPECT_NE(done.output.find(c.says), std::string::npos) << done.output;
        if (c.code == 2) {
            EXPECT_NE(done.output.find("Try 'tarvel"), std::string::npos) << done.output;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "trade.db"));
    EXPECT_FALSE(fs::exists(dir / "tarvel.key"));
}

TEST(CommandLine, TheDesktopsDirectoryIsTheDataHomesAndDirOverridesIt) {
    testing::TempDir home;
    const std::vector<std::string> env = {"XDG_DATA_HOME=" + home.path().string()};
    // Made when missing; then status finds no trade.db there.
    auto done = run_program({"--desktop", "status"}, env);
    EXPECT_EQ(done.code, 1) << done.output;
    EXPECT_NE(done.output.find((home / "tarvel" / "trade.db").string()), std::string::npos)
        << done.output;
    EXPECT_TRUE(fs::is_directory(home / "tarvel"));
    done = run_program({"--desktop", "--dir", (home / "mine").string(), "status"}, env);
    EXPECT_NE(done.output.find((home / "mine" / "trade.db").string()), std::string::npos)
        << done.output;
}

TEST(CommandLine, StatusListsEveryBotFromTheFileAndChangesNothing) {
    testing::TempDir dir;
    const auto db = dir / "trade.db";
    testing::db_exec(db,
                     "CREATE TABLE bots (id INTEGER PRIMARY KEY, exchange_name VARCHAR(25), "
                     "trading_mode VARCHAR(7), base_currency VARCHAR(25), stake_currency "
                     "VARCHAR(25), strategy VARCHAR(5), state VARCHAR(13), profit FLOAT, "
                     "last_activity INTEGER);"
                     "CREATE TABLE grids (id INTEGER PRIMARY KEY, bot_id INTEGER, round INTEGER);"
                     "CREATE TABLE ledger (id INTEGER PRIMARY KEY, bot_id INTEGER, round INTEGER, "
                     "role VARCHAR(12), filled FLOAT, cost FLOAT, fees TEXT);"
                     "INSERT INTO bots VALUES (1, 'binance', 'SPOT', 'BTC', 'USDT', 'LONG', "
                     "'RUNNING', 1.25, 0);"
                     "INSERT INTO bots VALUES (2, 'okx', 'SPOT', 'ETH', 'USDT', 'SHORT', "
                     "'STOPPED', 0.01, 0);"
                     "INSERT INTO grids VALUES (1, 1, 3);"
                     // Round 3 of bot 1: two entries, one with its fee in BTC, and a part sold.
                     "INSERT INTO ledger VALUES (1, 1, 3, 'entry', 0.01, 500, '{\"BTC\":0.00001}');"
                     "INSERT INTO ledger VALUES (2, 1, 3, 'entry', 0.01, 480, '{}');"
                     "INSERT INTO ledger VALUES (3, 1, 3, 'part', 0.005, 260, '{}');"
                     // An earlier round counts no more.
                     "INSERT INTO ledger VALUES (4, 1, 2, 'entry', 1.0, 50000, '{}');");
    const auto before = fs::last_write_time(db);
    auto done = run_program({"--dir", dir.path().string(), "status", "--json"});
    ASSERT_EQ(done.code, 0) << done.output;
    const auto json = nlohmann::json::parse(done.output);
    EXPECT_TRUE(json["running"].is_null());
    ASSERT_EQ(json["bots"].size(), 2u);
    const auto& one = json["bots"][0];
    EXPECT_EQ(one["id"], 1);
    EXPECT_EQ(one["name"], "BTC_USDT_LONG_BINANCE");
    EXPECT_EQ(one["pair"], "BTC/USDT");
    EXPECT_EQ(one["state"], "RUNNING");
    EXPECT_EQ(one["round"], 3);
    EXPECT_NEAR(one["position"].get<double>(), 0.01999 - 0.005, 1e-12);
    // At what a coin held cost: 980 USDT for 0.01999 BTC (the fee taken in BTC).
    EXPECT_NEAR(one["value"].get<double>(), (0.01999 - 0.005) * 980 / 0.01999, 1e-9);
    EXPECT_EQ(one["coin"], "USDT");
    EXPECT_DOUBLE_EQ(one["profit"].get<double>(), 1.25);
    EXPECT_EQ(json["bots"][1]["name"], "ETH_USDT_SHORT_OKX");
    EXPECT_EQ(json["bots"][1]["coin"], "ETH");

    done = run_program({"--dir", dir.path().string(), "status"});
    ASSERT_EQ(done.code, 0) << done.output;
    EXPECT_NE(done.output.find("no window or service runs on it"), std::string::npos);
    EXPECT_NE(done.output.find("ID  NAME"), std::string::npos) << done.output;
    EXPECT_NE(done.output.find("BTC_USDT_LONG_BINANCE  binance"), std::string::npos) << done.output;
    EXPECT_EQ(fs::last_write_time(db), before);
    EXPECT_FALSE(fs::exists(dir / "tarvel.key"));
}

// `tarvel export` writes the stored rounds as CSV to standard output, filtered by bot and day,
// from a file another process keeps open; a name no bot has is refused.
TEST(CommandLine, ExportWritesTheRoundsOfTheFileAsCsv) {
    testing::TempDir dir;
    const auto db = dir / "trade.db";
    db::init_db("sqlite:///" + db.string());
    auto bot = std::make_shared<BotModel>();
    bot->exchange_name = "binance";
    bot->base_currency = "BTC";
    bot->stake_currency = "USDT";
    bot->strategy = Strategies::LONG;
    bot->last_activity = 1;
    auto uow = db::UnitOfWork::current();
    uow->add(bot);
    uow->commit();
    const std::int64_t day = 86'400'000;
    const std::int64_t t = 1'799'064'000'000;  // 2027-01-04T12:00:00Z
    for (int n = 1; n <= 3; ++n) {
        auto r = std::make_shared<RoundModel>();
        r->bot_id = bot->id;
        r->round = n;
        r->pair = "BTC/USDT";
        r->strategy = "LONG";
        r->started_at = t + (n - 3) * day - 60'000;
        r->ended_at = t + (n - 3) * day;
        r->end_kind = "take_profit";
        r->bought = 0.101;
        r->bought_cost = 99.99;
        r->sold = 0.101;
        r->sold_cost = 101;
        r->fees = "{}";
        r->profit = 1.01;
        r->profit_coin = "USDT";
        r->orders = "[]";
        uow->add(r);
    }
    uow->commit();

    auto done = run_program(
        {"--dir", dir.path().string(), "export", "rounds", "--bot", std::to_string(bot->id)},
        {"TZ=UTC"});
    ASSERT_EQ(done.code, 0) << done.output;
    std::size_t lines = 0;
    for (std::size_t at = done.output.find("\r\n"); at != std::string::npos;
         at = done.output.find("\r\n", at + 2)) {
        ++lines;
    }
    EXPECT_EQ(lines, 4u) << done.output;  // the header and three rounds
    EXPECT_NE(done.output.find("2027-01-04T12:00:00.000Z"), std::string::npos) << done.output;

    done = run_program({"--dir", dir.path().string(), "export", "rounds", "--from", "2027-01-03",
                        "--to", "2027-01-03"},
                       {"TZ=UTC"});
    ASSERT_EQ(done.code, 0) << done.output;
    EXPECT_EQ(done.output.find("2027-01-04T"), std::string::npos) << done.output;
    EXPECT_NE(done.output.find("2027-01-03T12:00:00.000Z"), std::string::npos) << done.output;

    done = run_program({"--dir", dir.path().string(), "export", "fills", "--bot", "nobody"});
    EXPECT_EQ(done.code, 1);
    EXPECT_NE(done.output.find("no bot 'nobody'"), std::string::npos) << done.output;
    db::init_db("sqlite://");
}

// The desktop entry's command line, as a desktop runs it: the window opens on
// $XDG_DATA_HOME/tarvel, not where the menu happened to start it; SIGTERM closes it as closing
// does, leaving neither lock nor socket behind.
TEST(CommandLine, TheDesktopEntryStartsTheWindowOnTheDataHome) {
    std::ifstream entry(std::string(TARVEL_SOURCE_DIR) + "/packaging/org.tarvel.Tarvel.desktop");
    std::string line;
    std::vector<std::string> args;
    while (std::getline(entry, line)) {
        if (line.rfind("Exec=", 0) == 0) {
            std::istringstream words(line.substr(5));
            for (std::string word; words >> word;) {
                args.push_back(word);
            }
        }
    }
    ASSERT_FALSE(args.empty());
    ASSERT_EQ(args.front(), "tarvel");
    args.erase(args.begin());
    testing::TempDir home;
    testing::TempDir elsewhere;
    testing::TempDir out;
    std::string command = "cd '" + elsewhere.path().string() + "' && exec '" TARVEL_PROGRAM "'";
    for (const auto& a : args) {
        command += " '" + a + "'";
    }
    testing::ChildProcess window(
        "/bin/sh", {"-c", command},
        {"QT_QPA_PLATFORM=offscreen", "XDG_DATA_HOME=" + home.path().string()},
        (out / "window.out").string());
    const fs::path data = home / "tarvel";
    ASSERT_TRUE(testing::eventually([&] {
        return fs::exists(data / "tarvel.sock") || window.exited().has_value();
    })) << window.output();
    EXPECT_TRUE(fs::exists(data / "trade.db"));
    EXPECT_TRUE(fs::exists(data / "trade.db.lock"));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    ASSERT_EQ(::kill(window.pid(), SIGTERM), 0);
    const auto code = window.wait_exit(std::chrono::seconds(10));
    ASSERT_TRUE(code.has_value()) << window.output();
    EXPECT_EQ(*code, 0) << window.output();
    EXPECT_FALSE(fs::exists(data / "trade.db.lock"));
    EXPECT_FALSE(fs::exists(data / "tarvel.sock"));
}

}  // namespace
}  // namespace tarvel

#endif  // __linux__
