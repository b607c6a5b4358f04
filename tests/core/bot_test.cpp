#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/bots.h"
#include "engine_fixture.h"
#include "exchange/exchanges.h"
#include "repository/bot_model.h"

namespace tarvel {
namespace {

using testing::EngineTest;

TEST_F(EngineTest, NameSidesAndLogs) {
    auto bot = make_bot(Strategies::SHORT);
    EXPECT_EQ(bot->name, "BTC_USDT_SHORT_BINANCE");
    EXPECT_EQ(bot->pair, "BTC/USDT");
    EXPECT_EQ(bot->_entry_side, "sell");
    EXPECT_EQ(bot->_exit_side, "buy");

    bot->log_info("short and full");
    bot->log_info("full only", false);
    EXPECT_EQ(bot->logs_from(0), (std::vector<std::string>{"short and full"}));
    EXPECT_FALSE(std::filesystem::exists(dir / "BTC_USDT_SHORT_BINANCE.log"));

    // Switching the full log on while the bot runs makes the file at the next line.
    settings_store->set("full_log", "True");
    bot->round = 3;
    bot->round_step = 7;
    ::testing::internal::CaptureStdout();
    bot->log_info("now in the file");
    const auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" : [INFO] [102] : [3/7] now in the file"), std::string::npos) << out;
    bot->logger()->flush();
    std::ifstream file(dir / "BTC_USDT_SHORT_BINANCE.log");
    std::string line;
    std::getline(file, line);
    EXPECT_NE(line.find(" : [INFO] [102] : [3/7] now in the file"), std::string::npos) << line;
    EXPECT_EQ(line.size(),
              std::string("2025-06-15 15:06:40,000 : [INFO] [102] : [3/7] now in the file").size());
}

// A worker waiting for the exchange registry reads STOPPED and holds no grid, yet it will trade
// once the registry answers: it counts as alive from its start until its work has returned, so
// that no screen deletes the bot under it.
TEST_F(EngineTest, AWorkerCountsAsAliveFromItsStartUntilItsWorkReturns) {
    auto manual = std::make_shared<FakeClock>(clock->now_ms(), FakeClock::Mode::kManual);
    ScopedClock on_manual(manual);
    Exchanges registry;  // not initialised yet, as right after the program starts
    auto bot = std::make_shared<Bot>();
    bot->exchange_name = "binance";
    bot->base_currency = "BTC";
    bot->stake_currency = "USDT";
    auto uow = db::UnitOfWork::current();
    uow->add(bot);
    uow->commit();
    bot->set(&registry, settings_store.get());
    EXPECT_FALSE(bot->worker_alive());

    bot->run_start_bot();
    ASSERT_TRUE(manual->wait_for_sleepers(1));
    EXPECT_TRUE(bot->worker_alive());
    EXPECT_EQ(bot->state.load(), State::STOPPED);
    EXPECT_FALSE(bot->grid());

    registry.init(*settings_store);  // no working keys: the worker finds no adapter and ends
    manual->advance(1);
    ASSERT_TRUE(eventually([&] { return !bot->worker_alive(); }));
    EXPECT_EQ(bot->error(), "Exchange API not working");
}

// A bot that runs for months keeps the last lines of its short log only, while the indexes go
// on counting from its start: a reader holding an old index gets what is still kept, from the
// oldest line on, and goes on from there without missing or repeating a line. The full log file
// keeps what the short log drops.
TEST_F(EngineTest, TheShortLogKeepsItsLastLinesAndCountsFromTheStart) {
    auto bot = make_bot();
    // A name of its own: full-log writers live as long as the process, each on the file it made.
    bot->name = "LONG_RUN";
    constexpr std::size_t kWritten = 25'000;
    constexpr std::size_t kKept = Bot::kShortLogLines;
    constexpr std::size_t kOldest = kWritten - kKept;
    // The full log is on for the first lines, the ones the short log drops.
    constexpr std::size_t kInFile = 1'000;
    settings_store->set("full_log", "True");
    ::testing::internal::CaptureStdout();
    for (std::size_t i = 0; i < kWritten; ++i) {
        if (i == kInFile) {
            settings_store->set("full_log", "False");
        }
        bot->log_info("line " + std::to_string(i));
    }
    (void)::testing::internal::GetCapturedStdout();
    ASSERT_EQ(bot->logs_count(), kWritten);

    const struct {
        std::size_t index;
        std::size_t first;  // index of the first line given
        std::size_t lines;
    } cases[] = {
        {0, kOldest, kKept},                  // from the start: the oldest kept on
        {kOldest - 1, kOldest, kKept},        // the last line dropped
        {kOldest, kOldest, kKept},            // the oldest kept
        {20'000, 20'000, kWritten - 20'000},  // inside
        {kWritten - 1, kWritten - 1, 1},      // the last line
        {kWritten, kWritten, 0},              // at the end
        {kWritten + 100, kWritten, 0},        // past the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const auto got = bot->log_lines_from(c.index);
        EXPECT_EQ(got.first, c.first);
        ASSERT_EQ(got.lines.size(), c.lines);
        EXPECT_EQ(got.next(), c.first + c.lines);
        if (c.lines > 0) {
            EXPECT_EQ(got.lines.front(), "line " + std::to_string(c.first));
            EXPECT_EQ(got.lines.back(), "line " + std::to_string(kWritten - 1));
        }
        EXPECT_EQ(bot->logs_from(c.index), got.lines);
    }

    // A reader that went on from where the oldest kept lines ended gets the next line once; so
    // do the state changes' own lines.
    const std::size_t next = bot->log_lines_from(0).next();
    bot->log_info("one more");
    bot->on_start_bot();
    const auto more = bot->log_lines_from(next);
    EXPECT_EQ(more.first, kWritten);
    EXPECT_EQ(more.lines, (std::vector<std::string>{"one more", "Bot RUNNING"}));
    EXPECT_EQ(bot->logs_count(), kWritten + 2);
    EXPECT_EQ(bot->logs_from(0).size(), kKept);
    EXPECT_EQ(bot->logs_from(0).front(), "line " + std::to_string(kOldest + 2));

    // The file keeps the lines the short log dropped.
    bot->logger()->flush();
    std::ifstream file(dir / "LONG_RUN.log");
    std::size_t lines = 0;
    std::string first;
    std::string last;
    for (std::string line; std::getline(file, line); ++lines) {
        if (lines == 0) {
            first = line;
        }
        last = line;
    }
    EXPECT_EQ(lines, kInFile);
    EXPECT_TRUE(first.ends_with("] line 0")) << first;
    EXPECT_TRUE(last.ends_with("] line " + std::to_string(kInFile - 1))) << last;
}

TEST_F(EngineTest, StateChangesLogAndStore) {
    auto bot = make_bot();
    bot->on_start_bot();
    EXPECT_EQ(bot->state.load(), State::RUNNING);
    bot->run_stop_bot();
    EXPECT_EQ(bot->state.load(), State::STOPPING);
    bot->on_stopped_bot();
    EXPECT_EQ(bot->logs_from(0),
              (std::vector<std::string>{"Bot RUNNING", "Bot STOPPING", "Bot STOPPED"}));
    EXPECT_EQ(BotModel::get(bot->id)->state.load(), State::STOPPED);
}

TEST_F(EngineTest, TheRegistryMakesLiveBotsAndComesUpStopped) {
    const std::string url = "sqlite:///" + (dir / "trade.db").string();
    db::init_db(url);
    {
        auto bot = std::make_shared<BotModel>();
        bot->exchange_name = "binance";
        bot->base_currency = "ETH";
        bot->stake_currency = "USDT";
        bot->strategy = Strategies::LONG;
        bot->state = State::FORCED_STOP;
        bot->last_activity = 5;
        db::UnitOfWork::current()->add(bot);
        db::UnitOfWork::current()->commit();
    }
    db::init_db(url);  // a fresh start: nothing in memory
    Bots bots(*settings_store, std::make_shared<Exchanges>());
    bots.load_bots();
    ASSERT_EQ(bots.bots().size(), 1u);
    auto live = bots.bots()[0];
    EXPECT_EQ(live->state.load(), State::STOPPED);  // in memory only
    EXPECT_EQ(live->name, "ETH_USDT_LONG_BINANCE");
    // The live bot is the loaded record itself.
    EXPECT_EQ(std::static_pointer_cast<BotModel>(live), BotModel::get(live->id));
    EXPECT_EQ(bots.get_bot(live->id), live);
    EXPECT_FALSE(bots.get_bot(99));
    bots.delete_(live->id);
    EXPECT_TRUE(bots.bots().empty());
}

}  // namespace
}  // namespace tarvel
