// scripts/demo from a fresh directory to a booked round: the launcher starts the simulator with
// a fast swing, sets the directory up, and runs the program with a scripted user at its window
// (demo_driver); when the window closes, the launcher stops the simulator it started.

#include <gtest/gtest.h>

#ifdef TARVEL_DEMO_DRIVER
#ifndef _WIN32

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "support/child_process.h"
#include "support/stored_value.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

TEST(DemoLauncher, ABotMadeInTheWindowBooksARoundAndTheSimulatorStopsWithTheProgram) {
    testing::TempDir dir;
    const std::string demo = (dir / "demo").string();
    // env sets the launcher's variables over whatever the test's own environment holds.
    testing::ChildProcess launcher(
        "/usr/bin/env",
        {"BUILD_DIR=" TARVEL_BUILD_DIR, "TARVEL_PROGRAM=" TARVEL_DEMO_DRIVER,
         // A swing of 1.5 % every 6 s: a round of a bot with a request pause of 0.1 s takes
         // seconds, as one with the default 2 s takes a minute or two on the default swing.
         "TARVEL_DEMO_SWING=--swing 1.5 --swing-period 6", "QT_QPA_PLATFORM=offscreen", "/bin/bash",
         TARVEL_SOURCE_DIR "/scripts/demo", "--demo", demo},
        {}, (dir / "launcher.txt").string());
    ASSERT_TRUE(launcher.started());
    const auto code = launcher.wait_exit(std::chrono::seconds(240));
    const std::string out = launcher.output();
    ASSERT_TRUE(code.has_value()) << "the launcher is still running:\n" << out;
    EXPECT_EQ(*code, 0) << out;
    EXPECT_NE(out.find("DRIVER booked"), std::string::npos) << out;

    // The profit is in the directory's trade.db, the program's own record of it.
    const std::string profit = testing::stored_value(
        demo + "/trade.db", "SELECT profit FROM bots WHERE base_currency = 'ETH'");
    ASSERT_FALSE(profit.empty()) << out;
    EXPECT_GT(std::stod(profit), 0.0) << profit;
    EXPECT_NE(testing::stored_value(demo + "/trade.db",
                                    "SELECT value FROM settings WHERE name = 'exchange_connection'")
                  .find("http://127.0.0.1:"),
              std::string::npos);

    // No simulator is left behind: the process the launcher named is gone.
    std::smatch started;
    ASSERT_TRUE(
        std::regex_search(out, started, std::regex(R"(simulator started \(process (\d+)\))")))
        << out;
    const pid_t simulator = static_cast<pid_t>(std::stol(started[1].str()));
    ASSERT_GT(simulator, 1);
    errno = 0;
    EXPECT_EQ(::kill(simulator, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // It was stopped as asked, not killed: its log ends with its own last line.
    std::ifstream log(demo + "/exchange-sim.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Exchange simulator stopped."), std::string::npos) << text;
}

}  // namespace
}  // namespace tarvel

#endif
#endif
