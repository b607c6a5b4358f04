#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

#include "engine_fixture.h"

namespace tarvel {
namespace {

using testing::EngineTest;

bool of_present(const nlohmann::ordered_json& order) {
    return order.is_object() && !order.empty();
}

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

// The highest entry order filled on the exchange by itself (the market not reaching it): the round
// keeps that row filled and its take-profit standing in the steps that follow, places the next
// row's entry once, and never takes the round for an untouched one that may reload.
TEST_F(EngineTest, AnEntryFilledOnTheExchangeStaysFilledWithItsTakeProfitInLaterSteps) {
    auto bot = make_bot();
    std::thread worker([bot] { bot->work(); });

    ASSERT_TRUE(eventually([&] { return has_open(*sim, api_key, "BUY", "990", "0.101"); }));
    ASSERT_TRUE(eventually([&] { return has_open(*sim, api_key, "BUY", "961", "0.151"); }));
    const auto first = open_at("BUY", "990", "0.101");
    ASSERT_TRUE(first);
    // The market stays between the entry and the take-profit, so that neither trades on its own.
    set_price("995");
    sim->fill_order(api_key, first->order_id);

    ASSERT_TRUE(eventually([&] {
        const auto g = bot->grid_snapshot();
        return g && of_present(g->take_profit_order) && is_open("SELL", "1000", "0.101") &&
               is_open("BUY", "923", "0.226");
    }));
    const int step = bot->round_step.load();
    ASSERT_TRUE(eventually([&] { return bot->round_step.load() >= step + 3; }));

    const auto g = bot->grid_snapshot();
    ASSERT_TRUE(g);
    ASSERT_GE(g->rows.size(), 3u);
    EXPECT_EQ(g->rows[0]->order.value("status", ""), "closed");
    EXPECT_EQ(g->rows[0]->order.value("id", ""), first->order_id);
    EXPECT_EQ(g->rows[1]->order.value("status", ""), "open");
    EXPECT_EQ(g->rows[2]->order.value("status", ""), "open");
    EXPECT_TRUE(of_present(g->take_profit_order));
    EXPECT_EQ(g->take_profit_order_id, g->take_profit_order.value("id", ""));
    int sells = 0;
    int buys_at_first = 0;
    for (const auto& o : open_orders(*sim, api_key)) {
        sells += o.side == "SELL" ? 1 : 0;
        buys_at_first += o.side == "BUY" && o.price == "990" ? 1 : 0;
    }
    EXPECT_EQ(sells, 1);
    EXPECT_EQ(buys_at_first, 0);
    EXPECT_FALSE(has_line(*bot, "Reload orders..."));

    bot->state = State::FORCED_STOP;
    worker.join();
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

// A new start clears what the bot itself left open, and nothing of the user's.
TEST_F(EngineTest, ANewStartCancelsTheBotsOwnOpenOrdersAndNoOneElses) {
    auto bot = make_bot();
    {
        std::thread first([bot] { bot->work(); });
        ASSERT_TRUE(eventually([&] { return has_open(*sim, api_key, "BUY", "961", "0.151"); }));
        bot->state = State::FORCED_STOP;
        first.join();
    }
    // A forced stop leaves the bot's orders on the exchange.
    const auto left = open_orders(*sim, api_key);
    ASSERT_EQ(left.size(), 2u);
    exchange_sim::OrderRequest foreign;
    foreign.side = "BUY";
    foreign.quantity = "0.01";
    foreign.price = "500";
    const auto user = sim->place_order(api_key, "BTCUSDT", foreign);
    bot->state = State::STOPPED;
    std::thread worker([bot] { bot->work(); });
    ASSERT_TRUE(eventually([&] { return has_line(*bot, "Close open orders: 2"); }));
    // The old buys go, and the new grid's own stand.
    ASSERT_TRUE(eventually([&] {
        return std::all_of(left.begin(), left.end(), [&](const auto& o) {
            return sim->order(api_key, o.order_id).status == "CANCELED";
        });
    }));
    ASSERT_TRUE(eventually([&] { return has_open(*sim, api_key, "BUY", "961", "0.151"); }));
    EXPECT_EQ(sim->order(api_key, user.order_id).status, "NEW");
    bot->state = State::FORCED_STOP;
    worker.join();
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
