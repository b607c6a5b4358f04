#include <gtest/gtest.h>

#include <thread>

#include "engine_fixture.h"

namespace tarvel {
namespace {

using testing::EngineTest;

std::vector<exchange_sim::OrderInfo> open_orders(exchange_sim::Simulator& sim,
                                                 const std::string& key) {
    return sim.orders(key, "BTCUSDT", true);
}

bool has_open(exchange_sim::Simulator& sim, const std::string& key, const std::string& side,
              const std::string& price, const std::string& quantity) {
    for (const auto& o : open_orders(sim, key)) {
        if (o.side == side && o.price == price && o.quantity == quantity) {
            return true;
        }
    }
    return false;
}

// The worked round of the long grid, driven through the simulator: two entry orders, row 1
// fills and the take-profit follows, row 2 fills and it moves, then it fills and books 2.615.
TEST_F(EngineTest, AWholeLongRoundAgainstTheExchange) {
    auto bot = make_bot();
    std::thread worker([bot] { bot->work(); });

    ASSERT_TRUE(eventually([&] { return has_open(*sim, api_key, "BUY", "990", "0.101"); }));
    ASSERT_TRUE(eventually([&] { return has_open(*sim, api_key, "BUY", "961", "0.151"); }));

    sim->set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", "990");
    ASSERT_TRUE(eventually([&] { return has_open(*sim, api_key, "SELL", "1000", "0.101"); }));
    ASSERT_TRUE(eventually([&] { return has_open(*sim, api_key, "BUY", "923", "0.226"); }));

    sim->set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", "961");
    ASSERT_TRUE(eventually([&] { return has_open(*sim, api_key, "SELL", "983", "0.252"); }));
    EXPECT_FALSE(has_open(*sim, api_key, "SELL", "1000", "0.101"));

    sim->set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", "983");
    ASSERT_TRUE(eventually([&] { return bot->profit.load() > 0.0; }));
    EXPECT_NEAR(bot->profit.load(), 2.615, 1e-9);
    EXPECT_NEAR(bot->last_profit.load(), 2.615, 1e-9);
    // The open buys of rows 3 and 4 are cancelled once the profit is stored.
    ASSERT_TRUE(eventually([&] {
        return !has_open(*sim, api_key, "BUY", "923", "0.226") &&
               !has_open(*sim, api_key, "BUY", "877", "0.339");
    }));

    // The next round lays a new grid around the new price; then stop at once.
    bot->state = State::FORCED_STOP;
    worker.join();
    EXPECT_EQ(bot->state.load(), State::STOPPED);
    EXPECT_FALSE(bot->grid());
    const auto logs = bot->logs_from(0);
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Bot FORCED STOP"), logs.end());
    // The open buys of rows 3 and 4 were cancelled when the profit was booked.
    for (const auto& o : sim->orders(api_key, "BTCUSDT")) {
        if (o.price == "923" || o.price == "877") {
            EXPECT_EQ(o.status, "CANCELED") << o.price;
        }
    }
}

TEST_F(EngineTest, StoppingBeforeAnyFillCancelsTheEntryOrdersAndStops) {
    auto bot = make_bot();
    std::thread worker([bot] { bot->work(); });
    ASSERT_TRUE(eventually([&] { return open_orders(*sim, api_key).size() == 2; }));
    bot->run_stop_bot();
    worker.join();
    EXPECT_EQ(bot->state.load(), State::STOPPED);
    EXPECT_TRUE(open_orders(*sim, api_key).empty());
}

TEST_F(EngineTest, ANewStartCancelsEveryOpenOrderOfThePair) {
    exchange_sim::OrderRequest foreign;
    foreign.side = "BUY";
    foreign.quantity = "0.01";
    foreign.price = "500";
    sim->place_order(api_key, "BTCUSDT", foreign);
    auto bot = make_bot();
    std::thread worker([bot] { bot->work(); });
    ASSERT_TRUE(eventually([&] { return has_open(*sim, api_key, "BUY", "990", "0.101"); }));
    EXPECT_FALSE(has_open(*sim, api_key, "BUY", "500", "0.01"));
    bot->state = State::FORCED_STOP;
    worker.join();
    // A forced stop leaves the bot's orders on the exchange.
    EXPECT_FALSE(open_orders(*sim, api_key).empty());
}

TEST_F(EngineTest, AnUntouchedRoundReloadsWhenThePriceRunsAway) {
    auto bot = make_bot();
    std::thread worker([bot] { bot->work(); });
    ASSERT_TRUE(eventually([&] { return has_open(*sim, api_key, "BUY", "990", "0.101"); }));
    sim->set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", "1010");
    // The new grid starts from 1010: its first row is 1010 - 1 % = 999.9, rounded up to 1000.
    ASSERT_TRUE(eventually([&] { return has_open(*sim, api_key, "BUY", "1000", "0.1"); }));
    EXPECT_FALSE(has_open(*sim, api_key, "BUY", "990", "0.101"));
    bot->state = State::FORCED_STOP;
    worker.join();
}

}  // namespace
}  // namespace tarvel
