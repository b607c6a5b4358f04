#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

// Runs the program's start-up in a working directory, with a window that closes itself once
// shown, on Qt's offscreen platform; returns the exit code.
int run_program_in(const std::filesystem::path& dir, std::string* output = nullptr) {
    const auto out = dir / "stdout.txt";
    const std::string command = "cd '" + dir.string() + "' && QT_QPA_PLATFORM=offscreen '" +
                                TARVEL_PROGRAM + "' > '" + out.string() + "' 2>&1";
    const int rc = std::system(command.c_str());
    if (output) {
        std::ifstream in(out);
        std::stringstream buf;
        buf << in.rdbuf();
        *output = buf.str();
    }
    return rc;
}

std::vector<std::string> exchange_names(const std::filesystem::path& db) {
    sqlite3* h = nullptr;
    std::vector<std::string> out;
    EXPECT_EQ(sqlite3_open(db.string().c_str(), &h), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(h, "SELECT name, good_key FROM exchanges ORDER BY id", -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) +
                         std::string(":") + std::to_string(sqlite3_column_int(stmt, 1)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(h);
    return out;
}

TEST(Startup, OpensTheTradeDbOfItsWorkingDirectory) {
    testing::TempDir first;
    testing::TempDir second;
    std::string output;
    ASSERT_EQ(run_program_in(first.path(), &output), 0) << output;
    EXPECT_TRUE(std::filesystem::exists(first / "trade.db"));
    EXPECT_TRUE(std::filesystem::exists(first / "tarvel.key"));
    EXPECT_FALSE(std::filesystem::exists(second / "trade.db"));
    EXPECT_EQ(exchange_names(first / "trade.db"), (std::vector<std::string>{"binance:0", "okx:0"}));

    std::ifstream key_in(first / "tarvel.key");
    std::string key;
    key_in >> key;
    EXPECT_EQ(output.find(key), std::string::npos) << "the installation secret was printed";

    // A second start keeps the key and the rows.
    ASSERT_EQ(run_program_in(first.path()), 0);
    std::ifstream again(first / "tarvel.key");
    std::string key2;
    again >> key2;
    EXPECT_EQ(key, key2);
    EXPECT_EQ(exchange_names(first / "trade.db").size(), 2u);

    ASSERT_EQ(run_program_in(second.path()), 0);
    EXPECT_TRUE(std::filesystem::exists(second / "trade.db"));
}

TEST(Startup, ALostKeyFileStillStartsAndAsksForTheKeysAgain) {
    testing::TempDir dir;
    ASSERT_EQ(run_program_in(dir.path()), 0);
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "trade.db").string().c_str(), &h), SQLITE_OK);
        // Enciphered under a secret this installation no longer has.
        sqlite3_exec(h,
                     "UPDATE exchanges SET public_key = 'pk', secret_key = "
                     "'v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA', good_key = 1 "
                     "WHERE name = 'binance'",
                     nullptr, nullptr, nullptr);
        // The exchange it opens with those keys is a closed port on this machine, never
        // Binance itself.
        sqlite3_exec(h,
                     "DELETE FROM settings WHERE name = 'exchange_connection'; "
                     "INSERT INTO settings (name, value) VALUES ('exchange_connection', "
                     "'{\"base_url\": \"http://127.0.0.1:9\"}')",
                     nullptr, nullptr, nullptr);
        sqlite3_close(h);
    }
    std::filesystem::remove(dir / "tarvel.key");
    std::string output;
    ASSERT_EQ(run_program_in(dir.path(), &output), 0) << output;
    EXPECT_NE(output.find("WARNING"), std::string::npos) << output;
    EXPECT_NE(output.find("binance"), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::exists(dir / "tarvel.key"));
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

TEST(Startup, ARunLeavesTradeDbWholeOnItsOwnAndBothFilesOwnerOnly) {
    testing::TempDir dir;
    std::string output;
    ASSERT_EQ(run_program_in(dir.path(), &output), 0) << output;
    // A backup that takes trade.db alone gets what the run stored.
    testing::TempDir backup;
    std::filesystem::copy_file(dir / "trade.db", backup / "trade.db");
    EXPECT_EQ(exchange_names(backup / "trade.db"),
              (std::vector<std::string>{"binance:0", "okx:0"}));
#ifndef _WIN32
    for (const char* name : {"trade.db", "tarvel.key"}) {
        EXPECT_EQ(std::filesystem::status(dir / name).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << name;
    }
#endif
}

TEST(Startup, AKeyFileThatCannotServeEndsStartUpWithItsMessageAndIsKept) {
    for (const char* what : {"not a key", "folder"}) {
        SCOPED_TRACE(what);
        testing::TempDir dir;
        ASSERT_EQ(run_program_in(dir.path()), 0);
        const auto key = dir / "tarvel.key";
        std::filesystem::remove(key);
        if (std::string(what) == "folder") {
            std::filesystem::create_directory(key);
        } else {
            std::ofstream(key, std::ios::binary) << "a line someone typed\n";
        }
        std::string output;
        EXPECT_NE(run_program_in(dir.path(), &output), 0) << output;
        EXPECT_NE(output.find("The key file " + key.string() + " cannot be used"),
                  std::string::npos)
            << output;
        if (std::string(what) == "folder") {
            EXPECT_TRUE(std::filesystem::is_directory(key));
        } else {
            EXPECT_EQ(file_text(key), "a line someone typed\n");
        }
        EXPECT_EQ(exchange_names(dir / "trade.db").size(), 2u);
    }
}

TEST(Startup, AFileThatIsNotADatabaseEndsStartUpWithItsMessageAndNoWindow) {
    testing::TempDir dir;
    std::ofstream(dir / "trade.db") << "this is not a database, just text that fills the header";
    std::string output;
    EXPECT_NE(run_program_in(dir.path(), &output), 0);
    EXPECT_NE(output.find("not a database"), std::string::npos) << output;
    EXPECT_EQ(output.find("window:"), std::string::npos) << output;
}

// With or without the image folders beside it, the window opens on the home page, and closing
// it ends the process with code 0.
TEST(Startup, OpensItsWindowOnHomeAndEndsWithCodeZeroWhenClosed) {
    for (const bool images : {false, true}) {
        SCOPED_TRACE(images ? "with the images" : "without the images");
        testing::TempDir dir;
        if (images) {
            std::filesystem::copy(TARVEL_ASSETS_DIR, dir.path(),
                                  std::filesystem::copy_options::recursive);
        }
        std::string output;
        ASSERT_EQ(run_program_in(dir.path(), &output), 0) << output;
        EXPECT_NE(output.find("window: Tarvel - crypto robot DCA 1020x800 page=home visible=1"),
                  std::string::npos)
            << output;
        // Where Segoe UI is missing, the Open Sans that the setup installs draws the texts.
        EXPECT_TRUE(output.find("font: Open Sans\n") != std::string::npos ||
                    output.find("font: Segoe UI\n") != std::string::npos)
            << output;
    }
}

#ifndef _WIN32
// The real program keeps its window open, and with it the event loop, until the user closes it.
TEST(Startup, TheProgramItselfKeepsRunningWhileItsWindowIsOpen) {
    testing::TempDir dir;
    testing::ChildProcess program(
        "/bin/sh", {"-c", "cd '" + dir.path().string() + "' && exec '" + TARVEL_REAL_PROGRAM + "'"},
        {"QT_QPA_PLATFORM=offscreen"}, (dir / "out.txt").string());
    ASSERT_TRUE(program.started());
    // Start-up is done once both exchanges have their rows.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until &&
           !(std::filesystem::exists(dir / "trade.db") &&
             exchange_names(dir / "trade.db").size() == 2)) {
        ASSERT_FALSE(program.exited()) << program.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(exchange_names(dir / "trade.db").size(), 2u) << program.output();
    EXPECT_FALSE(program.exited()) << program.output();
    program.kill_hard();
}
#endif

}  // namespace
}  // namespace tarvel
