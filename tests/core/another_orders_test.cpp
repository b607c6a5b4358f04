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

TEST_F(EngineTest, AForeignBuyBecomesARowAndGoesWhenCancelledOutside) {
    auto bot = make_bot();
    Worker worker(bot);
    ASSERT_TRUE(eventually([&] { return sim->orders(api_key, "BTCUSDT", true).size() == 2; }));

    exchange_sim::OrderRequest foreign;
    foreign.side = "BUY";
    foreign.quantity = "0.02";
    foreign.price = "975";
    const auto placed = sim->place_order(api_key, "BTCUSDT", foreign);
    // A row of step 0, sorted among the ladder by price.
    const std::vector<std::pair<std::int64_t, double>> with_foreign = {
        {1, 990}, {0, 975}, {2, 961}, {3, 923}, {4, 877}};
    ASSERT_TRUE(eventually([&] {
        const auto g = bot->grid_snapshot();
        return g && steps_and_prices(*g) == with_foreign;
    }));
    EXPECT_EQ(lines_starting(*bot, "Found another buy order: buy price: 975.0 amount: 0.02").size(),
              1u);
    // The same step goes on to compute the take-profit figures again.
    EXPECT_TRUE(eventually([&] { return has_line(*bot, "Entry orders changed."); }));
    {
        const auto g = bot->grid_snapshot();
        EXPECT_FALSE(g->rows[1]->order_from_bot);
        EXPECT_EQ(g->rows[1]->cost, 975 * 0.02);
    }
    // The open foreign order counts toward the open entry orders: with room for three, row 3
    // still waits.
    bot->settings()->open_orders = 3;
    const int step = bot->round_step.load();
    ASSERT_TRUE(eventually([&] { return bot->round_step.load() > step + 5; }));
    EXPECT_FALSE(is_open("BUY", "923", "0.226"));

    sim->cancel_order(api_key, placed.order_id);
    ASSERT_TRUE(eventually([&] {
        const auto g = bot->grid_snapshot();
        return g && g->rows.size() == 4u;
    }));
    EXPECT_EQ(lines_starting(*bot, "Delete another order ").size(), 1u);
    EXPECT_EQ(
        steps_and_prices(*bot->grid_snapshot()),
        (std::vector<std::pair<std::int64_t, double>>{{1, 990}, {2, 961}, {3, 923}, {4, 877}}));
    EXPECT_TRUE(eventually([&] { return is_open("BUY", "923", "0.226"); }));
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
