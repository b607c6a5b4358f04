// Orders of the pair that the bot did not place, and its own orders cancelled outside it.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace tarvel {
namespace {

using testing::EngineTest;
using testing::Worker;

std::vector<std::pair<std::int64_t, double>> steps_and_prices(const GridModel& grid) {
    std::vector<std::pair<std::int64_t, double>> out;
    for (const auto& row : grid.rows) {
        out.emplace_back(row->step, row->price);
    }
    return out;
}

// The account is shared with the user's own trading: orders of the pair that the bot did not
// place are never made rows, counted, sold against or cancelled, also when they fill.
TEST_F(EngineTest, OrdersTheBotDidNotPlaceAreNeverTakenCountedOrCancelled) {
    auto bot = make_bot();
    Worker worker(bot);
    ASSERT_TRUE(eventually([&] { return sim->orders(api_key, "BTCUSDT", true).size() == 2; }));

    exchange_sim::OrderRequest buy;
    buy.side = "BUY";
    buy.quantity = "0.02";
    buy.price = "975";
    const auto user_buy = sim->place_order(api_key, "BTCUSDT", buy);
    exchange_sim::OrderRequest sell;
    sell.side = "SELL";
    sell.quantity = "0.05";
    sell.price = "1100";
    const auto user_sell = sim->place_order(api_key, "BTCUSDT", sell);
    sim->fill_order(api_key, user_buy.order_id);
    // With room for three open entries, row 3 is placed: the user's buy takes no room.
    bot->settings()->open_orders = 3;
    ASSERT_TRUE(eventually([&] { return is_open("BUY", "923", "0.226"); }));
    const int step = bot->round_step.load();
    ASSERT_TRUE(eventually([&] { return bot->round_step.load() > step + 3; }));

    const auto g = bot->grid_snapshot();
    EXPECT_EQ(steps_and_prices(*g), (std::vector<std::pair<std::int64_t, double>>{
                                        {1, 990}, {2, 961}, {3, 923}, {4, 877}}));
    // Its filled buy is no position of the bot's: no take-profit sells the user's coins.
    EXPECT_TRUE(g->take_profit_order_id.empty());
    EXPECT_EQ(sim->order(api_key, user_sell.order_id).status, "NEW");
    EXPECT_TRUE(lines_starting(*bot, "Found another").empty());
    EXPECT_FALSE(has_line(*bot, "Entry orders changed."));
    for (const auto& o : sim->orders(api_key, "BTCUSDT")) {
        if (o.order_id != user_buy.order_id && o.order_id != user_sell.order_id) {
            EXPECT_EQ(o.client_order_id.rfind(Ledger::prefix(bot->id), 0), 0u) << o.client_order_id;
        }
    }
}

TEST_F(EngineTest, AnEntryOrderCancelledOutsideIsPlacedAgain) {
    auto bot = make_bot();
    Worker worker(bot);
    ASSERT_TRUE(eventually([&] { return is_open("BUY", "961", "0.151"); }));
    const auto first = open_at("BUY", "961", "0.151");
    sim->cancel_order(api_key, first->order_id);
    ASSERT_TRUE(eventually([&] {
        const auto again = open_at("BUY", "961", "0.151");
        return again && again->order_id != first->order_id;
    }));
    EXPECT_EQ(sim->orders(api_key, "BTCUSDT", true).size(), 2u);
}

}  // namespace
}  // namespace tarvel
