// One process per trade.db, between real starts of the program: a second start in the same
// directory ends at once, naming the first, and the first trades on; a start after the first
// was killed takes over its lock at once; another directory is not in the way. Each wait is on
// what the other process does (its lock file written, its trade.db filled, its end), with a
// bound, never a sleep.
#ifdef __linux__

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/instance_lock.h"
#include "support/child_process.h"
#include "support/file_events.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string first_line(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

int exchange_rows(const fs::path& db) {
    if (!fs::exists(db)) {
        return 0;
    }
    sqlite3* h = nullptr;
    int rows = 0;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT count(*) FROM exchanges", -1, &stmt, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            rows = sqlite3_column_int(stmt, 0);
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(h);
    return rows;
}

// A program of the build started in `dir` on Qt's offscreen platform: its standard output into
// out/NAME.out, its standard error apart into out/NAME.err (outside `dir`, which then holds only
// what the program made there).
std::unique_ptr<testing::ChildProcess> start_in(const fs::path& dir, const char* program,
                                                const fs::path& out, const std::string& name) {
    const auto err = (out / (name + ".err")).string();
    return std::make_unique<testing::ChildProcess>(
        "/bin/sh",
        std::vector<std::string>{"-c", "cd '" + dir.string() + "' && exec '" +
                                           std::string(program) + "' 2> '" + err + "'"},
        std::vector<std::string>{"QT_QPA_PLATFORM=offscreen"}, (out / (name + ".out")).string());
}

// The real program, running in a directory of its own until the test kills it: once its lock
// file names it.
struct RunningProgram {
    testing::TempDir dir;
    testing::TempDir out;
    std::unique_ptr<testing::ChildProcess> process;

    RunningProgram() : process(start_in(dir.path(), TARVEL_REAL_PROGRAM, out.path(), "first")) {
        pid = process->pid();
        locked = testing::wait_for_change_in(dir.path(),
                                             [this] {
                                                 return first_line(dir / "trade.db.lock") ==
                                                            std::to_string(pid) ||
                                                        process->exited().has_value();
                                             }) &&
                 !process->exited();
    }
    std::string output() const { return process->output() + file_text(out / "first.err"); }

    pid_t pid = -1;
    bool locked = false;
};

TEST(SingleInstance, ASecondStartInTheDirectoryEndsNamingTheFirstWhichTradesOn) {
    RunningProgram first;
    ASSERT_TRUE(first.locked) << first.output();

    auto second = start_in(first.dir.path(), TARVEL_REAL_PROGRAM, first.out.path(), "second");
    const auto code = second->wait_exit();
    ASSERT_TRUE(code.has_value()) << "the second start kept running";
    EXPECT_NE(*code, 0);
    const auto err = file_text(first.out / "second.err");
    for (const std::string& part :
         {"Tarvel is already running on " + (first.dir / "trade.db").string(),
          "process " + std::to_string(first.pid) + " (tarvel)"}) {
        EXPECT_NE(err.find(part), std::string::npos) << err;
    }
    EXPECT_EQ(second->output(), "") << "the message belongs on standard error";

    // The first goes on to the end of its start-up, its lock as it was.
    EXPECT_FALSE(first.process->exited()) << first.output();
    EXPECT_TRUE(testing::wait_for_change_in(first.dir.path(), [&] {
        return exchange_rows(first.dir / "trade.db") == 2 || first.process->exited();
    }));
    EXPECT_FALSE(first.process->exited()) << first.output();
    EXPECT_EQ(first_line(first.dir / "trade.db.lock"), std::to_string(first.pid));
}

TEST(SingleInstance, AStartAfterTheFirstWasKilledTakesOverAtOnce) {
    RunningProgram first;
    ASSERT_TRUE(first.locked) << first.output();
    first.process->kill_hard();
    // Killed, it could not remove its lock file: the next start finds a process that is gone.
    ASSERT_EQ(first_line(first.dir / "trade.db.lock"), std::to_string(first.pid));

    // The window probe: the program's start-up and window, closed once shown.
    auto next = start_in(first.dir.path(), TARVEL_PROGRAM, first.out.path(), "next");
    const auto code = next->wait_exit();
    const auto output = next->output() + file_text(first.out / "next.err");
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("window: "), std::string::npos) << output;
    EXPECT_EQ(exchange_rows(first.dir / "trade.db"), 2);
    // Closed, it leaves no lock behind.
    EXPECT_FALSE(fs::exists(first.dir / "trade.db.lock"));
}

TEST(SingleInstance, ALockInAnotherDirectoryIsNotInTheWay) {
    RunningProgram first;
    ASSERT_TRUE(first.locked) << first.output();
    testing::TempDir other;
    auto elsewhere = start_in(other.path(), TARVEL_PROGRAM, first.out.path(), "elsewhere");
    const auto code = elsewhere->wait_exit();
    const auto output = elsewhere->output() + file_text(first.out / "elsewhere.err");
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("window: "), std::string::npos) << output;
    EXPECT_FALSE(first.process->exited()) << first.output();
    EXPECT_EQ(first_line(first.dir / "trade.db.lock"), std::to_string(first.pid));
}

// Refused, a start opens nothing: no database, no key file, no exchange, no window, and not
// even the display, so that the message reaches a user with none.
TEST(SingleInstance, ARefusedStartOpensNothing) {
    testing::TempDir dir;
    testing::TempDir out;
    cli::InstanceLock held(dir.path());
    ASSERT_TRUE(held.try_lock()) << held.refusal();
    for (const char* program : {TARVEL_REAL_PROGRAM, TARVEL_PROGRAM}) {
        SCOPED_TRACE(program);
        // A platform with no display to reach: a start that went as far as the application
        // object would end there, and with another message.
        testing::ChildProcess start(
            "/bin/sh",
            {"-c", "cd '" + dir.path().string() +
                       "' && exec env QT_QPA_PLATFORM=xcb DISPLAY=:none WAYLAND_DISPLAY= '" +
                       program + "' 2> '" + (out / "refused.err").string() + "'"},
            {}, (out / "refused.out").string());
        EXPECT_EQ(start.wait_exit(), 1) << start.output() << file_text(out / "refused.err");
        EXPECT_NE(file_text(out / "refused.err")
                      .find("Tarvel is already running on " + (dir / "trade.db").string() +
                            ": process " + std::to_string(::getpid())),
                  std::string::npos)
            << file_text(out / "refused.err");
        EXPECT_EQ(start.output(), "");
        std::set<std::string> made;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            made.insert(entry.path().filename().string());
        }
        EXPECT_EQ(made, std::set<std::string>{"trade.db.lock"});
    }
    EXPECT_EQ(first_line(dir / "trade.db.lock"), std::to_string(::getpid()));
}

}  // namespace
}  // namespace tarvel

#endif  // __linux__
