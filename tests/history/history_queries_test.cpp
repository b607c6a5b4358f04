// The history's queries on a trade.db laid out by hand: a bot's rounds newest first with their
// totals, its cumulative profit, and the dashboard's figures per bot, per booked coin and per
// day, valued in one coin at given prices, in the user's time zone.
#include <gtest/gtest.h>

#include "history/history.h"
#include "repository/bot_model.h"
#include "repository/db.h"
#include "repository/round_model.h"
#include "repository/unit_of_work.h"
#include "support/temp_dir.h"

namespace tarvel {
namespace {

constexpr std::int64_t kDay = 86'400'000;
// 2027-01-04 12:00 UTC.
constexpr std::int64_t kNow = 1'799'064'000'000;
constexpr std::int64_t kTodayUtc = kNow - 12 * 3'600'000;

class HistoryQueries : public ::testing::Test {
  protected:
    void SetUp() override {
        path = (dir.path() / "trade.db").string();
        db::init_db("sqlite:///" + path);
    }
    void TearDown() override { db::init_db("sqlite://"); }

    std::int64_t bot(const std::string& base, const std::string& quote, Strategies strategy,
                     const std::string& state = "RUNNING") {
        auto b = std::make_shared<BotModel>();
        b->exchange_name = "binance";
        b->base_currency = base;
        b->stake_currency = quote;
        b->strategy = strategy;
        b->state = *state_from_name(state);
        b->last_activity = 1;
        auto uow = db::UnitOfWork::current();
        uow->add(b);
        uow->commit();
        return b->id;
    }

    std::shared_ptr<RoundModel> round(std::int64_t bot_id, std::int64_t number, double profit,
                                      std::int64_t ended_at, const std::string& coin,
                                      const std::string& end_kind = "take_profit") {
        auto r = std::make_shared<RoundModel>();
        r->bot_id = bot_id;
        r->round = number;
        r->profit = profit;
        r->profit_coin = coin;
        r->profit_quote = profit;
        r->started_at = ended_at > 0 ? ended_at - 60'000 : kNow - 60'000;
        r->ended_at = ended_at;
        r->end_kind = end_kind;
        r->bought = 0.1;
        r->bought_cost = 100;
        r->sold = 0.1;
        r->sold_cost = 100 + profit;
        r->fees = "{\"USDT\": 0.1}";
        r->fees_value = 0.1;
        auto uow = db::UnitOfWork::current();
        uow->add(r);
        uow->commit();
        return r;
    }

    testing::TempDir dir;
    std::string path;
};

TEST_F(HistoryQueries, ABotsRoundsComeNewestFirstWithTheRunningOneOnTopAndTotals) {
    const auto id = bot("BTC", "USDT", Strategies::LONG);
    round(id, 1, 1.5, kNow - 3 * kDay, "USDT");
    round(id, 3, -0.5, kNow - kDay, "USDT", "sell_all");
    round(id, 2, 2.0, kNow - 2 * kDay, "USDT");
    auto running = round(id, 4, 0.0, 0, "USDT", "");
    running->sold = 0.0;
    running->sold_cost = 0.0;
    db::UnitOfWork::current()->commit();
    round(bot("ETH", "USDT", Strategies::LONG), 1, 9.0, kNow, "USDT");  // another bot's

    history::History h(path);
    const auto list = h.rounds(id);
    ASSERT_EQ(list.rounds.size(), 4u);
    EXPECT_EQ(list.rounds[0].round, 4);
    EXPECT_TRUE(list.rounds[0].running());
    EXPECT_EQ(list.rounds[1].round, 3);
    EXPECT_EQ(list.rounds[2].round, 2);
    EXPECT_EQ(list.rounds[3].round, 1);
    EXPECT_EQ(list.totals.rounds, 4);
    EXPECT_DOUBLE_EQ(list.totals.profit.at("USDT"), 3.0);
    EXPECT_DOUBLE_EQ(list.totals.bought, 0.4);
    EXPECT_DOUBLE_EQ(list.totals.fees.at("USDT"), 0.4);
    EXPECT_EQ(list.rounds[1].fees.at("USDT"), 0.1);

    const auto points = h.cumulative_profit(id);
    ASSERT_EQ(points.size(), 3u);  // the running round has booked nothing
    EXPECT_EQ(points[0].round, 1);
    EXPECT_DOUBLE_EQ(points[1].cumulative, 3.5);
    EXPECT_DOUBLE_EQ(points[2].cumulative, 3.0);
    EXPECT_LT(points[0].at, points[1].at);
}

TEST_F(HistoryQueries, TheDashboardSumsPeriodsPerBookedCoinAndValuesThemInOneCoin) {
    const auto btc = bot("BTC", "USDT", Strategies::LONG);
    round(btc, 1, 16.0, kNow - 100 * kDay, "USDT");
    round(btc, 2, 8.0, kNow - 20 * kDay, "USDT");
    round(btc, 3, 4.0, kNow - 3 * kDay, "USDT");
    round(btc, 4, 2.0, kTodayUtc + 1000, "USDT");
    round(btc, 5, 1.0, kNow - 1000, "USDT");
    // The round it is in: 0.1 BTC bought for 99 USDT, 0.0001 BTC of it paid as the fee.
    auto open = round(btc, 6, 0.0, 0, "USDT", "");
    open->sold = 0.0;
    open->sold_cost = 0.0;
    open->bought_cost = 99.0;
    open->fees = "{\"BTC\": 0.0001}";
    db::UnitOfWork::current()->commit();
    // A short books its base coin: 0.01 ETH today.
    const auto eth = bot("ETH", "USDT", Strategies::SHORT, "STOPPED");
    round(eth, 1, 0.01, kNow - 2000, "ETH");
    // A coin the prices cannot value.
    const auto xrp = bot("XRP", "EUR", Strategies::LONG);
    round(xrp, 1, 5.0, kNow - 3000, "EUR");

    history::DashboardQuery q;
    q.now_ms = kNow;
    q.prices = {{"BTC/USDT", 1000.0}, {"ETH/USDT", 2000.0}};
    q.days = 30;
    history::History h(path);
    const auto d = h.dashboard(q);

    ASSERT_EQ(d.bots.size(), 3u);
    const auto& b = d.bots[0];
    EXPECT_EQ(b.id, btc);
    EXPECT_EQ(b.name, "BTC_USDT_LONG_BINANCE");
    EXPECT_EQ(b.state, "RUNNING");
    EXPECT_EQ(b.pair, "BTC/USDT");
    EXPECT_EQ(b.running_round, 6);
    EXPECT_DOUBLE_EQ(b.position, 0.0999);
    EXPECT_DOUBLE_EQ(b.position_value, 99.9);
    EXPECT_NEAR(b.unrealised, 0.9, 1e-9);
    EXPECT_DOUBLE_EQ(b.realised.today, 3.0);
    EXPECT_EQ(b.realised.rounds_today, 2);
    EXPECT_DOUBLE_EQ(b.realised.days7, 7.0);
    EXPECT_DOUBLE_EQ(b.realised.days30, 15.0);
    EXPECT_DOUBLE_EQ(b.realised.all, 31.0);
    EXPECT_EQ(b.realised.rounds_all, 5);
    EXPECT_EQ(d.bots[1].state, "STOPPED");
    EXPECT_EQ(d.bots[1].profit_coin, "ETH");

    EXPECT_DOUBLE_EQ(d.realised.at("USDT").all, 31.0);
    EXPECT_DOUBLE_EQ(d.realised.at("ETH").today, 0.01);
    EXPECT_DOUBLE_EQ(d.realised.at("EUR").today, 5.0);
    // USDT 3 + ETH 0.01 at 2000; EUR has no price and is named.
    EXPECT_DOUBLE_EQ(d.realised_valued.today, 23.0);
    EXPECT_DOUBLE_EQ(d.realised_valued.all, 51.0);
    EXPECT_EQ(d.realised_valued.rounds_today, 4);
    EXPECT_EQ(d.not_valued, std::vector<std::string>{"EUR"});
    EXPECT_DOUBLE_EQ(d.position_value, 99.9);

    ASSERT_EQ(d.days.size(), 30u);
    EXPECT_EQ(d.days.back().day, "2027-01-04");
    EXPECT_EQ(d.days.back().rounds, 4);
    EXPECT_DOUBLE_EQ(d.days.back().profit.at("USDT"), 3.0);
    EXPECT_DOUBLE_EQ(d.days.back().profit_valued, 23.0);
    EXPECT_EQ(d.days[26].day, "2027-01-01");
    EXPECT_EQ(d.days[26].rounds, 1);
    EXPECT_EQ(d.days[9].rounds, 1);  // 20 days ago
    EXPECT_EQ(d.days.front().day, "2026-12-06");

    // Valued in BTC instead: through the BTC/USDT price.
    q.value_coin = "BTC";
    EXPECT_DOUBLE_EQ(h.dashboard(q).realised_valued.today, 0.023);
}

TEST_F(HistoryQueries, AnOlderVersionsSummaryCountsInAllTimeOnly) {
    const auto id = bot("BTC", "USDT", Strategies::LONG);
    // Made at the upgrade, an hour ago: its rounds were booked at times not known.
    round(id, 0, 40.0, kNow - 3'600'000, "USDT", "summary");
    round(id, 1, 1.0, kNow - 1000, "USDT");
    history::DashboardQuery q;
    q.now_ms = kNow;
    q.prices = {{"BTC/USDT", 1000.0}};
    history::History h(path);
    const auto d = h.dashboard(q);
    const auto& s = d.bots[0].realised;
    EXPECT_EQ(s.today, 1.0);
    EXPECT_EQ(s.days30, 1.0);
    EXPECT_EQ(s.all, 41.0);
    EXPECT_EQ(s.rounds_today, 1);
    EXPECT_EQ(s.rounds_all, 1);
    EXPECT_EQ(d.days.back().rounds, 1);
    EXPECT_EQ(d.days.back().profit.at("USDT"), 1.0);
    EXPECT_EQ(d.realised_valued.all, 41.0);
}

TEST_F(HistoryQueries, TodayBeginsAtMidnightInTheUsersTimeZone) {
    const auto id = bot("BTC", "USDT", Strategies::LONG);
    // 23:30 UTC the day before: today for a user an hour east of UTC, yesterday for UTC.
    round(id, 1, 1.0, kTodayUtc - 30 * 60'000, "USDT");
    history::DashboardQuery q;
    q.now_ms = kNow;
    q.days = 2;
    history::History h(path);
    EXPECT_EQ(h.dashboard(q).bots[0].realised.today, 0.0);
    EXPECT_EQ(h.dashboard(q).days[0].rounds, 1);
    q.utc_offset_s = 3600;
    const auto east = h.dashboard(q);
    EXPECT_EQ(east.bots[0].realised.today, 1.0);
    EXPECT_EQ(east.days[1].rounds, 1);
    EXPECT_EQ(east.days[1].day, "2027-01-04");
}

TEST_F(HistoryQueries, TheCommandLineNamesABotByItsIdOrItsName) {
    const auto btc = bot("BTC", "USDT", Strategies::LONG);
    const auto eth = bot("ETH", "USDT", Strategies::SHORT);
    bot("BNB", "USDT", Strategies::LONG);
    bot("BNB", "USDT", Strategies::LONG);  // two of one name: the name is not enough
    history::History h(path);
    EXPECT_EQ(h.find_bot(std::to_string(btc)), btc);
    EXPECT_EQ(h.find_bot("ETH_USDT_SHORT_BINANCE"), eth);
    EXPECT_EQ(h.find_bot("eth_usdt_short_binance"), eth);
    for (const char* none : {"", "999", "BNB_USDT_LONG_BINANCE", "BTC", "1 OR 1=1", "-1"}) {
        EXPECT_FALSE(h.find_bot(none)) << none;
    }
}

TEST(HistoryValue, CoinsAreValuedDirectlyInverselyOrThroughUsdt) {
    const history::Prices prices = {
        {"BTC/USDT", 40000.0}, {"ETH/USDT", 2000.0}, {"USDT/TRY", 30.0}, {"BNB/BTC", 0.01}};
    EXPECT_EQ(history::value_in("USDT", "USDT", prices), 1.0);
    EXPECT_EQ(history::value_in("BTC", "USDT", prices), 40000.0);
    EXPECT_EQ(history::value_in("USDT", "BTC", prices), 1.0 / 40000.0);
    EXPECT_EQ(history::value_in("ETH", "BTC", prices), 2000.0 / 40000.0);
    EXPECT_EQ(history::value_in("BTC", "TRY", prices), 40000.0 * 30.0);
    EXPECT_EQ(history::value_in("BNB", "USDT", prices), 0.01 * 40000.0);
    EXPECT_FALSE(history::value_in("XRP", "USDT", prices));
}

}  // namespace
}  // namespace tarvel
