// A trade.db that cannot serve, met by the real program at its start, as the service (its log)
// and as the window (its standard error; a dialog where a person sees the screen): the file, the
// reason in words and what to do, and nothing opened or changed.
#ifdef __linux__

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "service/program.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

const std::string kRestore = "restore trade.db and tarvel.key together from your backup";

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A real database of a few dozen pages.
void make_database(const fs::path& db) {
    std::string sql = "CREATE TABLE bots (id INTEGER PRIMARY KEY, name TEXT);";
    for (int i = 0; i < 400; ++i) {
        sql += "INSERT INTO bots (name) VALUES ('" + std::string(200, 'a' + i % 26) + "');";
    }
    testing::db_exec(db, sql);
}

// The window as the program starts it, on Qt's offscreen platform.
testing::Finished run_window(const fs::path& dir) {
    const auto out = dir.parent_path() / (dir.filename().string() + "-window.out");
    testing::ChildProcess child(
        "/bin/sh",
        {"-c", "cd '" + dir.string() + "' && exec '" + std::string(TARVEL_WINDOW_PROBE) + "'"},
        {"QT_QPA_PLATFORM=offscreen"}, out.string());
    const auto code = child.wait_exit(std::chrono::seconds(60));
    testing::Finished done{code ? *code : -1, child.output()};
    fs::remove(out);
    return done;
}

struct Broken {
    const char* name;
    std::function<void(const fs::path& dir)> make;
    std::string file;     // the file the message names
    std::string reason;   // the reason in words
    bool as_root = true;  // root writes whatever the permissions say
};

TEST(StartupFailure, ABrokenTradeDbIsNamedWithItsReasonAndNothingIsOpened) {
    const std::vector<Broken> cases = {
        {"a directory", [](const fs::path& d) { fs::create_directory(d / "trade.db"); }, "trade.db",
         "it is a directory, not a database file"},
        {"text", [](const fs::path& d) { std::ofstream(d / "trade.db") << "my notes, not a db"; },
         "trade.db", "it is not a database"},
        {"truncated",
         [](const fs::path& d) {
             make_database(d / "trade.db");
             fs::resize_file(d / "trade.db", fs::file_size(d / "trade.db") / 2);
         },
         "trade.db", "it is damaged or truncated"},
        {"pages overwritten",
         [](const fs::path& d) {
             make_database(d / "trade.db");
             std::fstream f(d / "trade.db", std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(4096 * 2);
             const std::string junk(4096 * 3, '\x7f');
             f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
         },
         "trade.db", "it is damaged or truncated"},
        {"read-only",
         [](const fs::path& d) {
             make_database(d / "trade.db");
             fs::permissions(d / "trade.db", fs::perms::owner_read);
         },
         "trade.db", "it is read-only for this user", false},
        {"an unwritable -shm",
         [](const fs::path& d) {
             make_database(d / "trade.db");
             std::ofstream(d / "trade.db-shm") << "";
             fs::permissions(d / "trade.db-shm", fs::perms::owner_read);
         },
         "trade.db-shm", "it is read-only for this user", false},
    };
    const bool root = ::geteuid() == 0;
    for (const auto& c : cases) {
        if (root && !c.as_root) {
            continue;  // root may write it all the same: nothing to refuse
        }
        for (const bool window : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (window ? " (window)" : " (service)"));
            testing::TempDir dir;
            c.make(dir.path());
            const auto before =
                fs::is_regular_file(dir / "trade.db") ? file_text(dir / "trade.db") : std::string();
            const auto done =
                window ? run_window(dir.path())
                       : testing::run_program({"--dir", dir.path().string(), "--headless"});
            EXPECT_EQ(done.code, 1) << done.output;
            EXPECT_NE(done.output.find((dir / c.file).string()), std::string::npos) << done.output;
            EXPECT_NE(done.output.find(c.reason), std::string::npos) << done.output;
            EXPECT_NE(done.output.find(kRestore), std::string::npos) << done.output;
            EXPECT_EQ(done.output.find("window:"), std::string::npos) << done.output;
            EXPECT_EQ(done.output.find("service on"), std::string::npos) << done.output;
            if (fs::is_regular_file(dir / "trade.db")) {
                EXPECT_EQ(file_text(dir / "trade.db"), before);
            }
            EXPECT_FALSE(fs::exists(dir / "tarvel.key"));
            EXPECT_FALSE(fs::exists(dir / "trade.db.lock"));
        }
    }
}

// A directory on a read-only mount (a bind mount made read-only; where the test may not mount,
// as an ordinary user, the read-only file above stands for it).
TEST(StartupFailure, ATradeDbOnAReadOnlyMountIsRefusedNamingTheMount) {
    testing::TempDir real;
    testing::TempDir view;
    make_database(real / "trade.db");
    if (::mount(real.path().c_str(), view.path().c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "no bind mounts here";
    }
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{view.path()};
    ASSERT_EQ(
        ::mount(nullptr, view.path().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr),
        0);
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "window" : "service");
        const auto done = window
                              ? run_window(view.path())
                              : testing::run_program({"--dir", view.path().string(), "--headless"});
        EXPECT_EQ(done.code, 1) << done.output;
        EXPECT_NE(done.output.find((view / "trade.db").string()), std::string::npos) << done.output;
        EXPECT_NE(done.output.find("read-only file system"), std::string::npos) << done.output;
        EXPECT_NE(done.output.find(kRestore), std::string::npos) << done.output;
    }
}

}  // namespace
}  // namespace tarvel

#endif  // __linux__
