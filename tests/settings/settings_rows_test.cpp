#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "repository/database_error.h"
#include "repository/db.h"
#include "repository/exchange_model.h"
#include "repository/settings_model.h"
#include "repository/unit_of_work.h"
#include "settings/settings.h"
#include "settings_fixture.h"
#include "support/log_capture.h"

namespace tarvel {
namespace {

using testing::SettingsTest;

std::vector<std::string> stored_values(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& row : SettingsModel::get_settings()) {
        if (row->name == name) {
            out.push_back(row->value);
        }
    }
    return out;
}

class SettingsRowsTest : public SettingsTest {
  protected:
    // A new start of the program on the same file.
    void restart() {
        db::init_db(db_url);
        Settings::reset_shared_state();
    }
};

// Worker threads read full_log at every log line, so the first reads of a missing setting can
// come from several threads at once. Each must find the row another one has just added.
TEST_F(SettingsRowsTest, ConcurrentFirstReadsOfAMissingSettingStoreOneRow) {
    constexpr int kThreads = 8;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        restart();
        for (const char* name : {"full_log", "send_profit", "time_last_profit"}) {
            db::UnitOfWork::current()->bulk_delete(SettingsModel::definition(), "name = ?", {name},
                                                   [](const db::Record&) { return true; });
        }
        Settings settings;
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads) {
                    std::this_thread::yield();
                }
                if (t % 3 == 0) {
                    (void)settings.full_log();
                } else if (t % 3 == 1) {
                    (void)settings.send_profit();
                } else {
                    (void)settings.time_last_profit();
                }
                (void)settings.full_log();
            });
        }
        for (auto& th : threads) {
            th.join();
        }
        EXPECT_EQ(stored_values("full_log").size(), 1u);
        EXPECT_EQ(stored_values("send_profit").size(), 1u);
        EXPECT_EQ(stored_values("time_last_profit").size(), 1u);
    }

    // A later change is what the next start reads.
    Settings settings;
    settings.set_full_log(false);
    restart();
    EXPECT_FALSE(Settings().full_log());
    EXPECT_EQ(stored_values("full_log"), std::vector<std::string>{"False"});
}

// A file written by an earlier version may hold several rows of one name: two first reads at
// once each added the default, and every later save changed only the first row.
TEST_F(SettingsRowsTest, LoadingKeepsTheLastWrittenRowOfANameAndChangesStick) {
    db::connection()->execute("DROP INDEX IF EXISTS settings_name_unique");  // an older file
    auto uow = db::UnitOfWork::current();
    std::vector<std::shared_ptr<SettingsModel>> rows;
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"full_log", "True"},
                                                          {"time_last_profit", "100"},
                                                          {"full_log", "True"},
                                                          {"my_own", "kept"},
                                                          {"full_log", "True"},
                                                          {"time_last_profit", "100"}}) {
        auto row = std::make_shared<SettingsModel>();
        row->name = name;
        row->value = value;
        uow->add(row);
        rows.push_back(row);
    }
    SettingsModel::commit();
    rows[0]->value = "False";  // the user's changes, as the earlier version saved them
    rows[1]->value = "30";
    SettingsModel::commit();
    restart();

    Settings settings;
    EXPECT_EQ(settings.get_setting("full_log"), "False");
    EXPECT_EQ(settings.time_last_profit(), 30);
    EXPECT_EQ(stored_values("full_log"), std::vector<std::string>{"False"});
    EXPECT_EQ(stored_values("time_last_profit"), std::vector<std::string>{"30"});
    EXPECT_EQ(stored_values("my_own"), std::vector<std::string>{"kept"});

    // From then on the file itself holds one row per name, whoever writes to it.
    EXPECT_THROW(
        db::connection()->execute("INSERT INTO settings (name, value) VALUES ('full_log', 'True')"),
        DatabaseError);
    settings.set_full_log(true);
    restart();
    EXPECT_TRUE(Settings().full_log());
    EXPECT_EQ(stored_values("full_log"), std::vector<std::string>{"True"});
}

TEST_F(SettingsRowsTest, AnUndecipherableExchangeRowWarnsOnce) {
    Settings settings;
    settings.set("secret_key", "the secret of an earlier installation");
    ExchangeModel row;
    row.name = "okx";
    row.public_key = "pk";
    row.secret_key = settings.encrypt_exchange_secret("api-secret-value");
    row.password = settings.encrypt_exchange_secret("api-phrase-value");
    settings.set("secret_key", "the secret of this installation");

    testing::LogCapture capture;
    settings.set_exchange(row);
    const auto warnings = capture.messages("WARNING");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("okx"), std::string::npos) << warnings[0];
    EXPECT_EQ(warnings[0].find("api-"), std::string::npos) << warnings[0];
    const auto entry = settings.get_exchange("okx");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->secret_key(), "");
    EXPECT_EQ(entry->password(), "");
    EXPECT_EQ(entry->public_key(), "pk");
}

}  // namespace
}  // namespace tarvel
