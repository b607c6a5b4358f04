#include <gtest/gtest.h>

#include "base/clock.h"
#include "db_fixture.h"
#include "repository/bot_model.h"
#include "repository/bot_settings_model.h"
#include "repository/database_error.h"
#include "repository/exchange_model.h"
#include "repository/grid_model.h"
#include "repository/order_model.h"
#include "repository/settings_model.h"
#include "repository/unit_of_work.h"

namespace tarvel {
namespace {

using testing::DbTest;

std::shared_ptr<BotModel> make_bot(const std::string& base, const std::string& stake,
                                   Strategies strategy, const std::string& exchange,
                                   std::int64_t last_activity = 1) {
    auto bot = std::make_shared<BotModel>();
    bot->exchange_name = exchange;
    bot->base_currency = base;
    bot->stake_currency = stake;
    bot->strategy = strategy;
    bot->last_activity = last_activity;
    db::UnitOfWork::current()->add(bot);
    BotModel::commit();
    return bot;
}

std::shared_ptr<BotSettingsModel> make_settings(std::int64_t bot_id) {
    auto s = std::make_shared<BotSettingsModel>();
    s->bot_id = bot_id;
    db::UnitOfWork::current()->add(s);
    BotSettingsModel::commit();
    return s;
}

TEST_F(DbTest, NewRecordsCarryTheirConstructorValues) {
    auto bot = make_bot("BTC", "USDT", Strategies::LONG, "binance");
    EXPECT_EQ(bot->id, 1);
    EXPECT_EQ(bot->state.load(), State::STOPPED);
    EXPECT_EQ(bot->profit.load(), 0.0);

    auto s = make_settings(bot->id);
    EXPECT_EQ(s->limit_in_percent.load(), 1);
    EXPECT_EQ(s->balance_limit_n.load(), 0.0);  // not the declared 100.0
    EXPECT_EQ(s->interval.load(), 2.0);

    // Read back in a fresh unit of work: names are stored, not numbers.
    db::init_db("sqlite:///" + db_path);
    auto again = BotModel::get(1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->state.load(), State::STOPPED);
    EXPECT_EQ(again->strategy, Strategies::LONG);
    EXPECT_EQ(again->exchange_name, "binance");
    ASSERT_TRUE(again->settings());
    EXPECT_EQ(again->settings()->open_orders.load(), 2);
    EXPECT_EQ(again->settings()->balance_limit_n.load(), 0.0);
}

TEST_F(DbTest, CountMatchesPairStrategyAndExchangeExactly) {
    make_bot("BTC", "USDT", Strategies::LONG, "binance");
    EXPECT_EQ(BotModel::count("BTC", "USDT", "SHORT", "binance"), 0);
    EXPECT_EQ(BotModel::count("BTC", "USDT", "LONG", "binance"), 1);
    EXPECT_EQ(BotModel::count("BTC", "USDT", "LONG", "okx"), 0);
    EXPECT_EQ(BotModel::count("btc", "USDT", "LONG", "binance"), 0);
}

TEST_F(DbTest, GetAllOrdersByLastActivityNewestFirst) {
    EXPECT_TRUE(BotModel::get_all().empty());
    make_bot("A", "USDT", Strategies::LONG, "binance", 300);
    make_bot("B", "USDT", Strategies::LONG, "binance", 100);
    make_bot("C", "USDT", Strategies::LONG, "binance", 200);
    std::vector<std::int64_t> order;
    for (const auto& b : BotModel::get_all()) {
        order.push_back(b->last_activity);
    }
    EXPECT_EQ(order, (std::vector<std::int64_t>{300, 200, 100}));
}

TEST_F(DbTest, GetOrCreateMakesOneGridAndStoresDefaults) {
    auto bot = make_bot("BTC", "USDT", Strategies::LONG, "binance");
    auto settings = make_settings(bot->id);
    settings->first_step = 0.7;
    auto grid = GridModel::get_or_create(*settings);
    auto again = GridModel::get_or_create(*settings);
    EXPECT_EQ(grid, again);
    EXPECT_EQ(grid->start_at, 0);
    EXPECT_EQ(grid->first_step, 0.7);
    EXPECT_EQ(grid->balance_limit, 0.0);

    db::init_db("sqlite:///" + db_path);
    auto stored = GridModel::get(bot->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->start_at, 0);
    EXPECT_EQ(stored->first_step, 0.7);
    EXPECT_EQ(stored->order_size, 3.4);
    EXPECT_EQ(stored->take_profit_order_id, "");
    EXPECT_EQ(stored->start_price, 0.0);
    EXPECT_TRUE(stored->rows.empty());
    EXPECT_TRUE(stored->updated.load());
}

TEST_F(DbTest, DeletingTheNewestBotFreesItsIdAndItsRows) {
    auto a = make_bot("BTC", "USDT", Strategies::LONG, "binance");
    auto b = make_bot("ETH", "USDT", Strategies::LONG, "binance");
    auto settings = make_settings(b->id);
    GridModel::get_or_create(*settings);
    GridModel::delete_(99);  // a bot without a grid: nothing happens, still commits

    BotModel::delete_(b->id);
    BotSettingsModel::delete_(b->id);
    GridModel::delete_(b->id);
    OrderModel::delete_(b->id);

    auto c = make_bot("XRP", "USDT", Strategies::SHORT, "okx");
    EXPECT_EQ(c->id, b->id);
    EXPECT_FALSE(c->settings());
    EXPECT_FALSE(GridModel::get(c->id));
    EXPECT_EQ(BotModel::get_all().size(), 2u);
}

TEST_F(DbTest, StateAndProfitStatementsStoreTheTime) {
    ScopedClock clock(std::make_shared<FakeClock>(1'800'000'000'000));
    auto bot = make_bot("BTC", "USDT", Strategies::LONG, "binance", 5);
    BotModel::update_state(bot->id, "RUNNING");
    EXPECT_EQ(bot->state.load(), State::RUNNING);  // the caller's own record follows
    EXPECT_EQ(bot->last_activity.load(), 1'800'000'000);
    BotModel::update_profit(bot->id, 2.5);
    BotModel::updated(bot->id, 42);

    db::init_db("sqlite:///" + db_path);
    auto stored = BotModel::get(bot->id);
    EXPECT_EQ(stored->state.load(), State::RUNNING);
    EXPECT_EQ(stored->profit.load(), 2.5);
    EXPECT_EQ(stored->last_activity.load(), 42);
}

TEST_F(DbTest, RefreshReloadsColumnsFromTheFile) {
    auto bot = make_bot("BTC", "USDT", Strategies::LONG, "binance");
    bot->base_currency = "CHANGED";  // pending, not yet written
    db::UnitOfWork::current()->refresh(*bot);
    EXPECT_EQ(bot->base_currency, "BTC");
}

TEST_F(DbTest, ExchangeRowsAndSettingsRows) {
    for (const char* name : {"binance", "okx", "kraken"}) {
        auto row = std::make_shared<ExchangeModel>();
        row->name = name;
        db::UnitOfWork::current()->add(row);
    }
    ExchangeModel::commit();
    ExchangeModel::update_status("okx", true);
    ExchangeModel::update_status("bitstamp", true);  // no such row: nothing changes
    auto keys = ExchangeModel::get_keys();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_TRUE(keys[1]->good_key);
    EXPECT_FALSE(keys[0]->good_key);

    ExchangeModel::delete_({keys[0]->id, keys[2]->id});
    keys = ExchangeModel::get_keys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]->name, "okx");
    EXPECT_EQ(ExchangeModel::get_key("okx"), keys[0]);
    EXPECT_FALSE(ExchangeModel::get_key("binance"));

    auto twin = std::make_shared<ExchangeModel>();
    twin->name = "okx";
    db::UnitOfWork::current()->add(twin);
    ExchangeModel::commit();
    EXPECT_THROW(ExchangeModel::get_key("okx"), DatabaseError);

    keys[0]->update("new-key", "v1:cipher");  // sets both and commits
    db::init_db("sqlite:///" + db_path);
    EXPECT_EQ(ExchangeModel::get_keys().at(0)->public_key, "new-key");
    EXPECT_EQ(ExchangeModel::get_keys().at(0)->secret_key, "v1:cipher");

    SettingsModel::save("full_log", "True");
    SettingsModel::save("full_log", "False");  // the same row again
    auto extra = std::make_shared<SettingsModel>();
    extra->name = "full_log";
    extra->value = "extra";
    db::UnitOfWork::current()->add(extra);
    SettingsModel::commit();
    // Of several rows of a name the first one is updated: it is the one a load keeps, so the
    // change is what the next start sees.
    SettingsModel::save("full_log", "yes");
    auto rows = SettingsModel::get_settings();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->value, "yes");
    EXPECT_EQ(rows[1]->value, "extra");
}

}  // namespace
}  // namespace tarvel
