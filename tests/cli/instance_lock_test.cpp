#include "cli/instance_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;
using cli::InstanceLock;

std::string first_line(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(InstanceLock, HoldsItsDirectoryAloneUntilReleased) {
    testing::TempDir dir;
    testing::TempDir elsewhere;
    const std::string own_pid = std::to_string(::getpid());
    {
        InstanceLock first(dir.path());
        ASSERT_TRUE(first.try_lock()) << first.refusal();
        EXPECT_TRUE(first.held());
        EXPECT_EQ(first.lock_file(), dir / "trade.db.lock");
        EXPECT_EQ(first_line(dir / "trade.db.lock"), own_pid);

        // Another taker, even in this process, is refused and told who holds it.
        InstanceLock second(dir.path());
        EXPECT_FALSE(second.try_lock());
        EXPECT_FALSE(second.held());
        EXPECT_EQ(second.holder_pid(), ::getpid());
        for (const std::string& part :
             {"Tarvel is already running on " + (dir / "trade.db").string(), "process " + own_pid,
              (dir / "trade.db.lock").string(), std::string("opened nothing")}) {
            EXPECT_NE(second.refusal().find(part), std::string::npos) << second.refusal();
        }
        // Refused again, it still leaves the holder's lock as it was.
        EXPECT_FALSE(second.try_lock());
        EXPECT_TRUE(first.held());
        EXPECT_EQ(first_line(dir / "trade.db.lock"), own_pid);

        // A lock in another directory is another lock.
        InstanceLock other(elsewhere.path());
        EXPECT_TRUE(other.try_lock()) << other.refusal();

        first.unlock();
        EXPECT_FALSE(fs::exists(dir / "trade.db.lock"));
        EXPECT_TRUE(second.try_lock()) << second.refusal();
        EXPECT_EQ(second.holder_pid(), 0);
        EXPECT_TRUE(second.refusal().empty());
    }
    // Going out of scope releases it.
    EXPECT_FALSE(fs::exists(dir / "trade.db.lock"));
    EXPECT_FALSE(fs::exists(elsewhere / "trade.db.lock"));
}

// A lock file that names no process: one a start has just made and not yet written, or one that
// lost its text. Only an old one that no process holds is taken over.
TEST(InstanceLock, ALockFileThatNamesNoProcessIsTakenOverOnlyWhenOldAndUnheld) {
    struct Case {
        const char* what;
        const char* text;
        bool old;
        bool held_by_a_live_lock;
        bool taken;
    };
    const Case cases[] = {
        {"just made, not written yet", "", false, false, false},
        {"left empty long ago", "", true, false, true},
        {"overwritten long ago", "not a lock file\n", true, false, true},
        {"overwritten under a live holder", "", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        const auto file = dir / "trade.db.lock";
        InstanceLock holder(dir.path());
        if (c.held_by_a_live_lock) {
            ASSERT_TRUE(holder.try_lock());
        }
        std::ofstream(file, std::ios::trunc) << c.text;
        if (c.old) {
            fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(5));
        }
        InstanceLock lock(dir.path());
        EXPECT_EQ(lock.try_lock(), c.taken) << lock.refusal();
        if (c.taken) {
            EXPECT_EQ(first_line(file), std::to_string(::getpid()));
        } else {
            EXPECT_EQ(lock.holder_pid(), 0);
            EXPECT_NE(lock.refusal().find("The lock file " + file.string() + " names no process"),
                      std::string::npos)
                << lock.refusal();
            EXPECT_TRUE(fs::exists(file));
        }
    }
}

TEST(InstanceLock, ALockFileThatCannotBeMadeRefusesAndSaysWhere) {
    testing::TempDir dir;
    InstanceLock lock(dir / "missing");
    EXPECT_FALSE(lock.try_lock());
    EXPECT_EQ(lock.holder_pid(), 0);
    EXPECT_NE(lock.refusal().find("Cannot make the lock file " +
                                  (dir / "missing" / "trade.db.lock").string()),
              std::string::npos)
        << lock.refusal();
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace tarvel
