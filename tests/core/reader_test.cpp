// The screens' side of a live bot: a second thread reads the grid, the logs, the state and the
// profit while the worker runs a whole round. Run under ThreadSanitizer this shows that every
// such read meets the worker's writes in order.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine_fixture.h"
#include "repository/bot_model.h"

namespace tarvel {
namespace {

using testing::EngineTest;
using testing::Worker;

TEST_F(EngineTest, AReaderThreadSeesWholeRowListsAndGrowingLogsWhileTheWorkerTrades) {
    auto bot = make_bot();
    std::atomic<bool> done{false};
    std::vector<std::string> seen_logs;
    int snapshots = 0;
    int torn = 0;
    double last_profit_seen = 0.0;
    std::thread reader([&] {
        // One more pass after the worker has ended, so the last reads see its final stores.
        for (bool finishing = false; !finishing;) {
            finishing = done.load();
            for (auto& line : bot->logs_from(seen_logs.size())) {
                seen_logs.push_back(std::move(line));
            }
            if (auto g = bot->grid_snapshot()) {
                ++snapshots;
                // The ladder of a long bot falls from row to row; a half-changed list would not.
                for (std::size_t i = 1; i < g->rows.size(); ++i) {
                    if (!(g->rows[i]->price < g->rows[i - 1]->price)) {
                        ++torn;
                    }
                }
                for (const auto& row : g->rows) {
                    (void)row->order.dump();
                }
                (void)g->take_profit_order.dump();
                if (g->updated.load()) {
                    g->updated = false;
                }
            }
            if (auto live = bot->grid()) {
                live->updated = false;  // what the bot page does once it has redrawn
            }
            (void)bot->state.load();
            (void)bot->error();
            last_profit_seen = bot->last_profit.load() + bot->profit.load() * 0.0;
            std::this_thread::yield();
        }
    });

    {
        Worker worker(bot);
        EXPECT_TRUE(reach_first_take_profit(*bot));
        set_price("961");
        EXPECT_TRUE(eventually([&] { return is_open("SELL", "983", "0.252"); }));
        set_price("983");
        EXPECT_TRUE(eventually([&] { return bot->profit.load() > 0.0; }));
        bot->state = State::FORCED_STOP;
    }
    done = true;
    reader.join();

    EXPECT_GT(snapshots, 0);
    EXPECT_EQ(torn, 0);
    // Lines read by index while the worker appended are the log as it stands at the end.
    const auto all = bot->logs_from(0);
    ASSERT_LE(seen_logs.size(), all.size());
    EXPECT_TRUE(std::equal(seen_logs.begin(), seen_logs.end(), all.begin()));
    EXPECT_NEAR(last_profit_seen, 2.615, 1e-9);
}

// The screens switch the full log and reset the profit while the worker logs and books: no log
// line and no reset is lost.
TEST_F(EngineTest, TheFullLogSwitchAndAProfitResetMeetTheWorkerSafely) {
    auto bot = make_bot();
    std::atomic<bool> done{false};
    std::thread screens([&] {
        for (int i = 0; !done.load(); ++i) {
            settings_store->set("full_log", i % 2 ? "True" : "False");
            (void)bot->logger();
            std::this_thread::yield();
        }
        settings_store->set("full_log", "False");
    });
    {
        Worker worker(bot);
        EXPECT_TRUE(reach_first_take_profit(*bot));
        set_price("1000");
        EXPECT_TRUE(eventually([&] { return bot->profit.load() > 0.0; }));
        // A reset while the worker goes on: the booked profit is gone for good.
        bot->profit = 0.0;
        BotModel::update_profit(bot->id, 0.0);
        bot->state = State::FORCED_STOP;
    }
    done = true;
    screens.join();
    EXPECT_EQ(bot->profit.load(), 0.0);
    std::thread([&] { EXPECT_EQ(BotModel::get(bot->id)->profit.load(), 0.0); }).join();
    EXPECT_TRUE(bot->logger());  // made once full logging was on
}

// A reader that follows the short log by index while the worker writes past its bound: every
// line it gets is the one its index names, none comes twice, and it ends on the last line.
TEST_F(EngineTest, AReaderFollowsTheShortLogByIndexWhileOldLinesGo) {
    auto bot = make_bot();
    constexpr std::size_t kWritten = Bot::kShortLogLines * 5 / 2;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::size_t i = 0; i < kWritten; ++i) {
            bot->log_info(std::to_string(i));
        }
        done = true;
    });
    std::size_t next = 0;
    std::size_t reads = 0;
    std::size_t wrong = 0;
    std::size_t skipped = 0;
    for (bool finishing = false; !finishing;) {
        finishing = done.load();
        const auto got = bot->log_lines_from(next);
        ++reads;
        skipped += got.first - next;
        for (std::size_t k = 0; k < got.lines.size(); ++k) {
            wrong += got.lines[k] != std::to_string(got.first + k) ? 1 : 0;
        }
        next = got.next();
    }
    writer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(next, kWritten);
    EXPECT_EQ(bot->logs_count(), kWritten);
    // Whatever the reader missed, it missed because the lines had gone.
    EXPECT_LE(skipped, kWritten - Bot::kShortLogLines);
    EXPECT_GT(reads, 1u);
}

}  // namespace
}  // namespace tarvel
