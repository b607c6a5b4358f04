#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/clock.h"
#include "db_fixture.h"
#include "repository/settings_model.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

namespace fs = std::filesystem;

// What a backup of trade.db alone (no -wal, no -shm beside it) holds for a setting.
std::string value_in_copy_of(const fs::path& db, const std::string& name) {
    testing::TempDir backup;
    const auto copy = backup / "trade.db";
    fs::copy_file(db, copy);
    sqlite3* h = nullptr;
    EXPECT_EQ(sqlite3_open_v2(copy.string().c_str(), &h, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    std::string out = "<absent>";
    if (sqlite3_prepare_v2(h, "SELECT value FROM settings WHERE name = ?", -1, &stmt, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(h);
    return out;
}

class CheckpointTest : public testing::DbTest {
  protected:
    void SetUp() override {
        // The clock goes in before the file opens: the start-up checkpoint starts the minute.
        clock_ = std::make_shared<FakeClock>();
        scoped_ = std::make_unique<ScopedClock>(clock_);
        DbTest::SetUp();
    }
    void TearDown() override { scoped_.reset(); }

    std::shared_ptr<FakeClock> clock_;
    std::unique_ptr<ScopedClock> scoped_;
};

TEST_F(CheckpointTest, ACopyOfTradeDbAloneHoldsASaveAfterTheCloseCheckpoint) {
    SettingsModel::save("full_log", "False");
    ASSERT_TRUE(fs::exists(db_path + "-wal"));
    EXPECT_TRUE(db::checkpoint());
    EXPECT_EQ(fs::file_size(db_path + "-wal"), 0u) << "the log was not emptied";
    EXPECT_EQ(value_in_copy_of(db_path, "full_log"), "False");
}

TEST_F(CheckpointTest, CommitsCheckpointOnceAMinuteHasGoneBy) {
    SettingsModel::save("full_log", "False");
    EXPECT_EQ(value_in_copy_of(db_path, "full_log"), "<absent>") << "checkpointed every commit";
    clock_->advance(59);
    SettingsModel::save("send_profit", "False");
    EXPECT_EQ(value_in_copy_of(db_path, "full_log"), "<absent>");

    clock_->advance(1);
    SettingsModel::save("time_last_profit", "7");
    EXPECT_EQ(value_in_copy_of(db_path, "full_log"), "False");
    EXPECT_EQ(value_in_copy_of(db_path, "time_last_profit"), "7");

    // The minute starts again from there.
    SettingsModel::save("full_log", "True");
    EXPECT_EQ(value_in_copy_of(db_path, "full_log"), "False");
    clock_->set_ms(clock_->now_ms() - 3'600'000);  // the clock set back an hour
    SettingsModel::save("send_profit", "True");
    EXPECT_EQ(value_in_copy_of(db_path, "full_log"), "True");
}

// The window's minute timer: a save that no later commit follows reaches trade.db alone at the
// next tick, and a tick with nothing new does no work.
TEST_F(CheckpointTest, APendingCheckpointTakesASaveThatNoLaterCommitFollows) {
    SettingsModel::save("full_log", "False");
    EXPECT_EQ(value_in_copy_of(db_path, "full_log"), "<absent>");
    EXPECT_TRUE(db::checkpoint_pending());
    EXPECT_EQ(value_in_copy_of(db_path, "full_log"), "False");
    EXPECT_TRUE(db::checkpoint_pending());

    // While another thread holds the connection the tick leaves the work to the next one.
    SettingsModel::save("full_log", "True");
    {
        auto connection = db::connection();
        std::lock_guard held(connection->mutex());
        bool done = true;
        std::thread tick([&] { done = db::checkpoint_pending(); });
        tick.join();
        EXPECT_FALSE(done);
    }
    EXPECT_EQ(value_in_copy_of(db_path, "full_log"), "False");
    EXPECT_TRUE(db::checkpoint_pending());
    EXPECT_EQ(value_in_copy_of(db_path, "full_log"), "True");
}

TEST_F(CheckpointTest, ALogLeftByARunThatEndedWithoutClosingGoesIntoTheFileOnOpening) {
    SettingsModel::save("full_log", "False");
    EXPECT_EQ(value_in_copy_of(db_path, "full_log"), "<absent>");
    db::init_db("sqlite:///" + db_path);  // the next start; the old connection is never closed
    SettingsModel::get_settings();
    EXPECT_EQ(value_in_copy_of(db_path, "full_log"), "False");
}

#ifndef _WIN32
TEST_F(CheckpointTest, TradeDbIsMadeOwnerOnly) {
    SettingsModel::save("full_log", "False");
    const auto owner = fs::perms::owner_read | fs::perms::owner_write;
    for (const auto& file : {db_path, db_path + "-wal", db_path + "-shm"}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, owner);
    }
}
#endif

}  // namespace
}  // namespace tarvel
