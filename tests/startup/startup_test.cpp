#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace tarvel {
namespace {

// Runs the real program in a working directory and returns its exit code.
int run_program_in(const std::filesystem::path& dir, std::string* output = nullptr) {
    const auto out = dir / "stdout.txt";
    const std::string command =
        "cd '" + dir.string() + "' && '" + TARVEL_PROGRAM + "' > '" + out.string() + "' 2>&1";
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
        sqlite3_close(h);
    }
    std::filesystem::remove(dir / "tarvel.key");
    std::string output;
    ASSERT_EQ(run_program_in(dir.path(), &output), 0) << output;
    EXPECT_NE(output.find("WARNING"), std::string::npos) << output;
    EXPECT_NE(output.find("binance"), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::exists(dir / "tarvel.key"));
}

TEST(Startup, AFileThatIsNotADatabaseEndsStartUpWithItsMessage) {
    testing::TempDir dir;
    std::ofstream(dir / "trade.db") << "this is not a database, just text that fills the header";
    std::string output;
    EXPECT_NE(run_program_in(dir.path(), &output), 0);
    EXPECT_NE(output.find("not a database"), std::string::npos) << output;
}

}  // namespace
}  // namespace tarvel
