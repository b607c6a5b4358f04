// After a part of a round's exit has filled, the rest is sized from what the round still holds.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "repository/grid_model.h"

namespace tarvel {
namespace {

using testing::EngineTest;
using testing::Worker;

// A short round's take-profit buys back part of the position while the bot is stopped, and is
// then cancelled: the next take-profit spends what the round's sales brought less that part,
// with the carried remainder, never the whole round's sales again.
TEST_F(EngineTest, AShortsNextTakeProfitSpendsOnlyWhatItsRoundStillHolds) {
    auto bot = make_bot(Strategies::SHORT, 1);
    std::string tp_id;
    {
        Worker worker(bot);
        ASSERT_TRUE(eventually([&] { return is_open("SELL", "1041", "0.15"); }));
        set_price("1041");  // rows 1 and 2 fill: 0.1 at 1010 and 0.15 at 1041 bring 257.15
        ASSERT_TRUE(eventually([&] { return is_open("BUY", "1019", "0.252"); }));
        tp_id = open_at("BUY", "1019", "0.252")->order_id;
        bot->state = State::FORCED_STOP;
        worker.join();
    }
    {
        auto stored = GridModel::get(bot->id);
        stored->remainder = 5;  // stake carried in from earlier rounds
        GridModel::commit();
    }
    sim->fill_order(api_key, tp_id, "0.15");  // 152.85 spent
    sim->cancel_order(api_key, tp_id);

    Worker worker(bot);
    // 257.15 - 152.85 = 104.3 held, with the remainder 109.3: 0.107 at 1019.
    ASSERT_TRUE(eventually([&] { return is_open("BUY", "1019", "0.107"); }));
    const int step = bot->round_step.load();
    ASSERT_TRUE(eventually([&] { return bot->round_step.load() > step + 3; }));
    double spent = 0;
    for (const auto& o : sim->orders(api_key, symbol())) {
        if (o.side == "BUY") {
            spent +=
                std::stod(o.price) * std::stod(o.quantity) *
                (o.status == "CANCELED" ? std::stod(o.executed_quantity) / std::stod(o.quantity)
                                        : 1.0);
        }
    }
    EXPECT_LE(spent, 257.15 + 5 + 1e-9);
    int buys = 0;
    for (const auto& o : sim->orders(api_key, symbol(), true)) {
        buys += o.side == "BUY";
    }
    EXPECT_EQ(buys, 1);
}

}  // namespace
}  // namespace tarvel
