#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/bots.h"
#include "engine_fixture.h"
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
