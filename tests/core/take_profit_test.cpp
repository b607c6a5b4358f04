#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "repository/bot_model.h"
#include "repository/grid_model.h"

namespace tarvel {
namespace {

using testing::EngineTest;

OrderRecord filled(const std::string& id, const std::string& side, double price, double amount,
                   nlohmann::ordered_json fee = nullptr) {
    OrderRecord o;
    o["id"] = id;
    o["side"] = side;
    o["price"] = price;
    o["amount"] = amount;
    o["cost"] = price * amount;
    o["status"] = "closed";
    o["fee"] = fee;
    return o;
}

class TakeProfitTest : public EngineTest {
  protected:
    std::shared_ptr<GridModel> laid(const std::shared_ptr<Bot>& bot, double balance) {
        auto grid = bot->get_playground_grid(*bot->settings(), balance, 1000);
        bot->set_grid(grid);
        return grid;
    }
};

TEST_F(TakeProfitTest, LongFiguresFollowTheFilledRowsWithAndWithoutFee) {
    auto bot = make_bot();
    auto grid = laid(bot, 5000);
    grid->rows[0]->order = filled("1", "buy", 990, 0.101);
    grid->rows[1]->order = filled("2", "buy", 961, 0.151);
    bot->_recalculate_profit(*grid);
    bot->_recalculate_profit_order();
    EXPECT_DOUBLE_EQ(grid->take_profit_price, 983);
    EXPECT_DOUBLE_EQ(grid->take_profit_amount, 0.252);
    EXPECT_NEAR(grid->current_total_cost, 245.101, 1e-9);

    // A fee of 0.0001 BTC on row 1: its profit price and the amount move; truncated per row.
    grid->rows[0]->order = filled("1", "buy", 990, 0.101, {{"cost", 0.0001}, {"currency", "BTC"}});
    bot->_recalculate_profit(*grid);
    bot->_recalculate_profit_order();
    EXPECT_DOUBLE_EQ(grid->rows[0]->profit_price, 1001);
    EXPECT_DOUBLE_EQ(grid->rows[1]->profit_price, 983);
    EXPECT_DOUBLE_EQ(grid->take_profit_amount, 0.251);

    // A fee in the stake currency changes nothing.
    grid->rows[0]->order = filled("1", "buy", 990, 0.101, {{"cost", 0.05}, {"currency", "USDT"}});
    bot->_recalculate_profit(*grid);
    bot->_recalculate_profit_order();
    EXPECT_DOUBLE_EQ(grid->take_profit_amount, 0.252);
    EXPECT_DOUBLE_EQ(grid->take_profit_price, 983);
}

TEST_F(TakeProfitTest, ShortFigures) {
    auto bot = make_bot(Strategies::SHORT, 1);
    auto grid = laid(bot, 5);
    grid->rows[0]->order = filled("1", "sell", 1010, 0.1);
    grid->rows[1]->order = filled("2", "sell", 1041, 0.15);
    bot->_recalculate_profit(*grid);
    bot->_recalculate_profit_order();
    EXPECT_DOUBLE_EQ(grid->take_profit_price, 1019);
    EXPECT_DOUBLE_EQ(grid->take_profit_amount, 0.252);
}

TEST_F(TakeProfitTest, FilledAmountBelowTheMinimumGivesNoTakeProfit) {
    auto bot = make_bot();
    auto grid = laid(bot, 5000);
    grid->rows[0]->order = filled("1", "buy", 990, 0.009);  // 8.91 USDT: below the minimum cost
    bot->_recalculate_profit(*grid);
    bot->_recalculate_profit_order();
    EXPECT_EQ(grid->take_profit_amount, 0.0);
    EXPECT_EQ(grid->take_profit_price, 0.0);
}

TEST_F(TakeProfitTest, FilledTakeProfitBooksTheRoundsProfit) {
    auto bot = make_bot();
    auto grid = laid(bot, 5000);
    grid->rows[0]->order = filled("1", "buy", 990, 0.101);
    grid->rows[1]->order = filled("2", "buy", 961, 0.151);
    bot->_recalculate_profit(*grid);
    bot->_recalculate_profit_order();
    grid->take_profit_order_id = "77";
    auto tp = filled("77", "sell", 983, 0.252);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(bot->_check_take_profit_order({tp}));
    ::testing::internal::GetCapturedStdout();
    EXPECT_NEAR(bot->last_profit, 2.615, 1e-9);
    EXPECT_NEAR(bot->profit, 2.615, 1e-9);
    EXPECT_TRUE(grid->rows.empty());
    EXPECT_EQ(grid->take_profit_order_id, "");
    EXPECT_EQ(grid->remainder, 0.0);
    const auto logs = bot->logs_from(0);
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "Profit round BTC/USDT: 2.6150000000 \n" + std::string(156, '-')),
              logs.end());
    db::init_db("sqlite://");  // nothing else holds the in-memory file: check in this thread
}

}  // namespace
}  // namespace tarvel
