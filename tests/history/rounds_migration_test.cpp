// A trade.db of a version that kept no rounds: the rounds its bots booked become one summary row
// per bot that holds the bot's total, once, in the coin the bot books.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "core/bots.h"
#include "exchange/exchanges.h"
#include "history/history.h"
#include "repository/bot_model.h"
#include "repository/database_error.h"
#include "repository/db.h"
#include "repository/round_model.h"
#include "repository/unit_of_work.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

void run_sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// A restart keeps the last round's result: the newest round that booked a profit or a loss,
// not a forced stop after it, nor an older version's summary.
TEST(RoundsMigration, ARestartedBotKnowsItsLastRoundsResult) {
    testing::TempDir dir;
    db::init_db("sqlite:///" + (dir.path() / "trade.db").string());
    auto record = std::make_shared<BotModel>();
    record->exchange_name = "binance";
    record->base_currency = "BTC";
    record->stake_currency = "USDT";
    record->strategy = Strategies::LONG;
    record->profit = 4.47;
    record->last_activity = 1;
    auto uow = db::UnitOfWork::current();
    uow->add(record);
    uow->commit();
    const struct {
        std::int64_t round;
        const char* end;
        double profit;
        std::int64_t ended;
    } rows[] = {{0, RoundModel::kSummary, 5.0, 0},
                {1, RoundModel::kTakeProfit, 14.83, 1'000},
                {2, RoundModel::kSellAll, -10.36, 2'000},
                {3, RoundModel::kForcedStop, 0.0, 3'000},
                {4, "", 0.0, 0}};
    for (const auto& r : rows) {
        auto row = std::make_shared<RoundModel>();
        row->bot_id = record->id;
        row->round = r.round;
        row->end_kind = r.end;
        row->profit = r.profit;
        row->ended_at = r.ended;
        uow->add(row);
    }
    uow->commit();
    const auto id = record->id;
    record.reset();

    Settings settings;
    Bots bots(settings, std::make_shared<Exchanges>());
    const auto bot = bots.get_bot(id);
    ASSERT_TRUE(bot);
    EXPECT_DOUBLE_EQ(bot->last_profit.load(), -10.36);
    db::init_db("sqlite://");
}

TEST(RoundsMigration, AnOlderFileGetsOneSummaryRowPerBotWithAProfit) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "trade.db").string();
    const auto add_bot = [](const std::string& base, Strategies strategy, double profit) {
        auto bot = std::make_shared<BotModel>();
        bot->exchange_name = "binance";
        bot->base_currency = base;
        bot->stake_currency = "USDT";
        bot->strategy = strategy;
        bot->profit = profit;
        bot->last_activity = 1'700'000'000;
        auto uow = db::UnitOfWork::current();
        uow->add(bot);
        uow->commit();
        return bot->id;
    };
    db::init_db("sqlite:///" + path);
    const auto long_bot = add_bot("BTC", Strategies::LONG, 12.5);
    const auto short_bot = add_bot("ETH", Strategies::SHORT, 0.003);
    const auto idle_bot = add_bot("BNB", Strategies::LONG, 0.0);
    db::init_db("sqlite://");
    // As the older version left it: no rounds table at all.
    run_sql(path, "DROP TABLE rounds");

    // Read only, the history cannot make the table: it says the file must be opened first.
    try {
        history::History early(path);
        ADD_FAILURE() << "opened a file without rounds";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("must be opened by this version first"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_THROW(history::History((dir.path() / "missing.db").string()), DatabaseError);

    for (int open = 0; open < 2; ++open) {  // a second open adds nothing
        db::init_db("sqlite:///" + path);
        BotModel::get_all();  // the first query opens the file
        db::init_db("sqlite://");
        history::History reader(path);
        const auto longs = reader.rounds(long_bot);
        ASSERT_EQ(longs.rounds.size(), 1u);
        const auto& summary = longs.rounds[0];
        EXPECT_EQ(summary.round, 0);
        EXPECT_EQ(summary.end_kind, "summary");
        EXPECT_EQ(summary.profit, 12.5);
        EXPECT_EQ(summary.profit_coin, "USDT");
        EXPECT_EQ(summary.profit_quote, 12.5);
        EXPECT_EQ(summary.pair, "BTC/USDT");
        EXPECT_EQ(summary.ended_at, 1'700'000'000'000);
        const auto shorts = reader.rounds(short_bot);
        ASSERT_EQ(shorts.rounds.size(), 1u);
        EXPECT_EQ(shorts.rounds[0].profit, 0.003);
        EXPECT_EQ(shorts.rounds[0].profit_coin, "ETH");
        EXPECT_EQ(shorts.rounds[0].strategy, "SHORT");
        EXPECT_TRUE(reader.rounds(idle_bot).rounds.empty());
        EXPECT_EQ(reader.cumulative_profit(long_bot).back().cumulative, 12.5);
    }
}

}  // namespace
}  // namespace tarvel
