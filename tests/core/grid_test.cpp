#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace tarvel {
namespace {

using testing::EngineTest;

struct RowFigures {
    double price, amount, cost, sum_cost, profit, profit_price;
};

void expect_rows(const GridModel& grid, const std::vector<RowFigures>& expected) {
    ASSERT_EQ(grid.rows.size(), expected.size()) << grid.error;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& row = *grid.rows[i];
        const auto& e = expected[i];
        EXPECT_EQ(row.step, static_cast<std::int64_t>(i + 1));
        EXPECT_DOUBLE_EQ(row.price, e.price) << "row " << i + 1;
        EXPECT_DOUBLE_EQ(row.amount, e.amount) << "row " << i + 1;
        EXPECT_NEAR(row.cost, e.cost, 1e-9) << "row " << i + 1;
        EXPECT_NEAR(row.sum_cost, e.sum_cost, 1e-9) << "row " << i + 1;
        EXPECT_NEAR(row.profit, e.profit, 1e-9) << "row " << i + 1;
        EXPECT_DOUBLE_EQ(row.profit_price, e.profit_price) << "row " << i + 1;
    }
}

TEST_F(EngineTest, WorkedExampleLongGrid) {
    auto bot = make_bot();
    auto grid = bot->get_playground_grid(*bot->settings(), 5000, 1000);
    ASSERT_TRUE(grid);
    expect_rows(*grid, {
                           {990, 0.101, 99.99, 99.99, 0.9999, 1000},
                           {961, 0.151, 145.111, 245.101, 2.45101, 983},
                           {923, 0.226, 208.598, 453.699, 4.53699, 959},
                           {877, 0.339, 297.303, 751.002, 7.51002, 929},
                       });
    EXPECT_DOUBLE_EQ(adapter->price_to_precision("BTC/USDT", 1000 + 1000 / 100.0 * 0.5), 1005);
}

TEST_F(EngineTest, WorkedExampleShortGrid) {
    auto bot = make_bot(Strategies::SHORT, 1);
    auto grid = bot->get_playground_grid(*bot->settings(), 5, 1000);
    ASSERT_TRUE(grid);
    ASSERT_GE(grid->rows.size(), 2u) << grid->error;
    const auto& r1 = *grid->rows[0];
    const auto& r2 = *grid->rows[1];
    EXPECT_DOUBLE_EQ(r1.price, 1010);
    EXPECT_DOUBLE_EQ(r1.amount, 0.1);
    EXPECT_NEAR(r1.cost, 101, 1e-9);
    EXPECT_NEAR(r1.profit, 0.001, 1e-12);
    EXPECT_DOUBLE_EQ(r1.profit_price, 1000);
    EXPECT_DOUBLE_EQ(r2.price, 1041);
    EXPECT_DOUBLE_EQ(r2.amount, 0.15);
    EXPECT_NEAR(r2.cost, 156.15, 1e-9);
    EXPECT_NEAR(r2.profit, 0.0025, 1e-12);
    EXPECT_DOUBLE_EQ(r2.profit_price, 1019);
}

TEST_F(EngineTest, FirstRowIsRaisedToTheMinimumCost) {
    auto bot = make_bot(Strategies::LONG, 100);
    bot->settings()->order_size = 5;
    auto grid = bot->get_playground_grid(*bot->settings(), 5000, 1000);
    ASSERT_FALSE(grid->rows.empty()) << grid->error;
    EXPECT_DOUBLE_EQ(grid->rows[0]->price, 990);
    EXPECT_DOUBLE_EQ(grid->rows[0]->amount, 0.011);
    EXPECT_NEAR(grid->rows[0]->cost, 10.89, 1e-9);
}

TEST_F(EngineTest, LimitsThatLeaveNoGrid) {
    struct Case {
        Strategies strategy;
        double limit;
        const char* error;
    };
    const Case cases[] = {
        {Strategies::LONG, 9.99, "USDT limit < 10.0"},
        // Exactly the minimum passes the limit check but no row stays strictly below it.
        {Strategies::LONG, 10, "Calculated rows < 2"},
        {Strategies::SHORT, 0.0009, "BTC limit < 0.001"},
    };
    for (const auto& c : cases) {
        auto bot = make_bot(c.strategy, c.limit);
        auto grid = bot->get_playground_grid(*bot->settings(), 5000, 1000);
        ASSERT_TRUE(grid);
        EXPECT_TRUE(grid->rows.empty());
        EXPECT_EQ(grid->error, c.error) << c.limit;
    }
}

TEST_F(EngineTest, BalanceTestThatLandsExactlyOnTheLimitRejectsTheRow) {
    // Row 5 of the worked example would cost 825 x 0.508; a limit of exactly the running cost
    // with it leaves it out, a hair more takes it.
    auto bot = make_bot();
    auto grid = bot->get_playground_grid(*bot->settings(), 5000, 1000);
    bot->set_grid(grid);
    ASSERT_EQ(grid->rows.size(), 4u);
    const double exact = grid->total_cost + 825 * 0.508;
    bot->settings()->balance_limit_n = exact;
    bot->_check_balances_and_limits();
    EXPECT_EQ(bot->grid()->rows.size(), 4u);
    bot->settings()->balance_limit_n = exact + 1e-6;
    bot->_check_balances_and_limits();
    EXPECT_EQ(bot->grid()->rows.size(), 5u);
}

TEST_F(EngineTest, RecomputingAStoredGridGivesTheSameLadder) {
    auto bot = make_bot();
    auto first = bot->get_playground_grid(*bot->settings(), 5000, 1000);
    auto second = bot->get_playground_grid(*bot->settings(), 5000, 1000);
    ASSERT_EQ(first->rows.size(), second->rows.size());
    for (std::size_t i = 0; i < first->rows.size(); ++i) {
        EXPECT_EQ(first->rows[i]->price, second->rows[i]->price);
        EXPECT_EQ(first->rows[i]->amount, second->rows[i]->amount);
    }
}

TEST_F(EngineTest, LoweringTheNumberLimitRemovesOrderlessRowsPastIt) {
    struct Case {
        double new_limit;
        std::size_t rows_left;
    };
    for (const auto& c : {Case{400, 3}, Case{500, 4}}) {
        auto bot = make_bot();
        auto grid = bot->get_playground_grid(*bot->settings(), 5000, 1000);
        grid->start_price = 1000;
        bot->set_grid(grid);
        // Rows 1 and 2 hold orders.
        grid->rows[0]->order = {{"id", "1"}, {"status", "open"}};
        grid->rows[1]->order = {{"id", "2"}, {"status", "open"}};
        bot->settings()->balance_limit_n = c.new_limit;
        bot->_check_balances_and_limits();
        EXPECT_EQ(bot->grid()->rows.size(), c.rows_left) << c.new_limit;
        EXPECT_DOUBLE_EQ(bot->grid()->balance_limit, c.new_limit);
    }
}

TEST_F(EngineTest, RaisingTheNumberLimitContinuesTheLadder) {
    auto bot = make_bot();
    auto grid = bot->get_playground_grid(*bot->settings(), 5000, 1000);
    bot->set_grid(grid);
    ASSERT_EQ(grid->rows.size(), 4u);
    bot->settings()->balance_limit_n = 1500;
    bot->_check_balances_and_limits();
    ASSERT_EQ(bot->grid()->rows.size(), 5u);
    EXPECT_DOUBLE_EQ(bot->grid()->rows[4]->price, 825);
    EXPECT_DOUBLE_EQ(bot->grid()->rows[4]->amount, 0.508);
    EXPECT_EQ(bot->grid()->rows[4]->step, 5);
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

// A market with a minimum cost but no minimum amount.
class NoMinimumAmountTest : public testing::EngineTest {
  protected:
    exchange_sim::Config make_config() override {
        auto config = testing::worked_example_config();
        config.binance_markets[0].min_qty = "0";
        return config;
    }
};

TEST_F(NoMinimumAmountTest, AZeroShortLimitEndsWithoutAGridInsteadOfRaisingForever) {
    auto bot = make_bot(Strategies::SHORT, 0);
    auto grid = bot->get_playground_grid(*bot->settings(), 5, 1000);
    ASSERT_TRUE(grid);
    EXPECT_TRUE(grid->rows.empty());
    EXPECT_EQ(grid->error, "Calculated rows < 2");
}

}  // namespace
}  // namespace tarvel
