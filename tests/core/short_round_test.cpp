// The worked round of the short grid against the exchange, and its reload when the price falls
// away from an untouched grid.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "repository/grid_model.h"

namespace tarvel {
namespace {

using testing::EngineTest;
using testing::Worker;

// Rows of 0.1 at 1010, 0.15 at 1041, 0.224 at 1083 and 0.336 at 1138 (L = 1 BTC); row 3 is
// 0.15 + 0.075 = 0.22499999999999998 in doubles, truncated.
TEST_F(EngineTest, AWholeShortRoundAgainstTheExchange) {
    auto bot = make_bot(Strategies::SHORT, 1);
    Worker worker(bot);
    ASSERT_TRUE(eventually([&] { return is_open("SELL", "1010", "0.1"); }));
    ASSERT_TRUE(eventually([&] { return is_open("SELL", "1041", "0.15"); }));

    // Row 1 fills: the take-profit buys back 101 USDT worth at its profit price 1000.
    set_price("1010");
    ASSERT_TRUE(eventually([&] { return is_open("BUY", "1000", "0.101"); }));
    ASSERT_TRUE(eventually([&] { return is_open("SELL", "1083", "0.224"); }));

    // Row 2 fills: the take-profit moves to 0.252 at 1019.
    set_price("1041");
    ASSERT_TRUE(eventually([&] { return is_open("BUY", "1019", "0.252"); }));
    EXPECT_FALSE(is_open("BUY", "1000", "0.101"));

    set_price("1019");
    ASSERT_TRUE(eventually([&] { return bot->profit.load() > 0.0; }));
    // 0.252 bought back for 0.25 sold; the 257.15 - 256.788 USDT left over is carried on.
    EXPECT_NEAR(bot->profit.load(), 0.002, 1e-12);
    EXPECT_NEAR(bot->last_profit.load(), 0.002, 1e-12);
    // The open sells of rows 3 and 4 are cancelled once the profit is stored.
    ASSERT_TRUE(eventually([&] {
        for (const auto& o : sim->orders(api_key, "BTCUSDT", true)) {
            if (o.price == "1083" || o.price == "1138") {
                return false;
            }
        }
        return true;
    }));
    bot->state = State::FORCED_STOP;
    worker.join();
    const auto stored = GridModel::get(bot->id);
    ASSERT_TRUE(stored);
    EXPECT_NEAR(stored->remainder, 0.362, 1e-9);
    EXPECT_TRUE(lines_starting(*bot, "Profit round BTC/USDT: 0.0020000000 ").size() == 1u);
    for (const auto& o : sim->orders(api_key, "BTCUSDT")) {
        if (o.price == "1083" || o.price == "1138") {
            EXPECT_EQ(o.status, "CANCELED") << o.price;
        }
    }
}

TEST_F(EngineTest, AnUntouchedShortRoundReloadsWhenThePriceFallsAway) {
    auto bot = make_bot(Strategies::SHORT, 1);
    Worker worker(bot);
    ASSERT_TRUE(eventually([&] { return is_open("SELL", "1010", "0.1"); }));
    set_price("990");  // below the reload price PR(1000 - 5) = 995
    // The new grid starts from 990: its first row is 990 + 1 % = 999.9, rounded up to 1000.
    ASSERT_TRUE(eventually([&] { return is_open("SELL", "1000", "0.1"); }));
    EXPECT_FALSE(is_open("SELL", "1010", "0.1"));
    EXPECT_TRUE(has_line(*bot, "Reload orders..."));
}

}  // namespace
}  // namespace tarvel
