#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "db_fixture.h"
#include "repository/bot_model.h"
#include "repository/settings_model.h"
#include "repository/unit_of_work.h"

namespace tarvel {
namespace {

using testing::DbTest;

TEST_F(DbTest, EachThreadKeepsItsOwnInMemoryRecords) {
    auto bot = std::make_shared<BotModel>();
    bot->exchange_name = "binance";
    bot->last_activity = 1;
    db::UnitOfWork::current()->add(bot);
    BotModel::commit();

    State seen_by_worker = State::STOPPED;
    std::thread worker([&] {
        auto mine = BotModel::get(bot->id);
        EXPECT_NE(mine, bot);  // another unit of work, another object
        BotModel::update_state(bot->id, "RUNNING");
        seen_by_worker = BotModel::get(bot->id)->state;
    });
    worker.join();
    EXPECT_EQ(seen_by_worker, State::RUNNING);
    // The main thread's copy keeps its in-memory value, even when it queries again.
    EXPECT_EQ(bot->state.load(), State::STOPPED);
    EXPECT_EQ(BotModel::get(bot->id)->state.load(), State::STOPPED);
    // Its next commit writes only what it changed itself.
    bot->profit = 3.0;
    BotModel::commit();
    db::init_db("sqlite:///" + db_path);
    auto stored = BotModel::get(1);
    EXPECT_EQ(stored->state.load(), State::RUNNING);
    EXPECT_EQ(stored->profit.load(), 3.0);
}

TEST_F(DbTest, ConcurrentCommitsLoseNoWrite) {
    constexpr int kThreads = 8;
    constexpr int kRows = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRows; ++i) {
                SettingsModel::save("t" + std::to_string(t) + "_" + std::to_string(i), "v");
                auto bot = std::make_shared<BotModel>();
                bot->exchange_name = "okx";
                bot->last_activity = i;
                db::UnitOfWork::current()->add(bot);
                BotModel::commit();
                BotModel::update_profit(bot->id, t * 1000 + i);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(SettingsModel::get_settings().size(), static_cast<std::size_t>(kThreads * kRows));
    db::init_db("sqlite:///" + db_path);
    auto bots = BotModel::get_all();
    ASSERT_EQ(bots.size(), static_cast<std::size_t>(kThreads * kRows));
    std::set<double> profits;
    for (const auto& b : bots) {
        profits.insert(b->profit);
    }
    EXPECT_EQ(profits.size(), bots.size());
}

}  // namespace
}  // namespace tarvel
