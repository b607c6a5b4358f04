// The demonstration swing: its extremes, its ticks, its seed, and the fills it makes on its way.

#include <algorithm>
#include <cstdint>
#include <map>

#include "sim_client.h"

namespace sim_test {
namespace {

using exchange_sim::Exchange;

// A plain decimal text in units of 10^-8, the simulator's own precision, so that ticks compare
// exactly.
std::int64_t units(const std::string& text) {
    const std::size_t dot = text.find('.');
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    fraction.resize(8, '0');
    return std::stoll(text.substr(0, dot)) * 100'000'000 + std::stoll(fraction);
}

struct Seen {
    std::int64_t low = INT64_MAX;
    std::int64_t high = 0;
    bool all_on_tick = true;
    std::string off_tick;
};

class SwingTest : public SimFixture {
  protected:
    // Every market's lowest and highest price over `seconds`, looked at once a second, and
    // whether each price seen lay on the market's tick.
    std::map<std::string, Seen> watch(double seconds) {
        std::map<std::string, Seen> seen;
        const auto config = sim_.config();
        for (double t = 0; t < seconds; t += 1) {
            clock_->advance(1);
            sim_.swing_step();
            auto look = [&](Exchange exchange, const std::vector<exchange_sim::Market>& markets) {
                for (const auto& m : markets) {
                    const std::string text = sim_.price(exchange, m.symbol);
                    const std::int64_t price = units(text);
                    Seen& s = seen[m.symbol];
                    s.low = std::min(s.low, price);
                    s.high = std::max(s.high, price);
                    if (price % units(m.tick_size) != 0) {
                        s.all_on_tick = false;
                        s.off_tick = text;
                    }
                }
            };
            look(Exchange::kBinance, config.binance_markets);
            look(Exchange::kOkx, config.okx_markets);
        }
        return seen;
    }
    static std::int64_t d(const char* text) { return units(text); }
};

TEST_F(SwingTest, ReachesBothExtremesWithinAPeriodWithEveryPriceOnTheTick) {
    // Without noise the extremes are exact: 42000 less and plus 1.5 %, on Binance's 0.01 and
    // OKX's 0.1 tick alike; every other market, however fine its tick, stays on it too.
    sim_.start_swing({.percent = 1.5, .period_s = 60, .noise_percent = 0, .steps_per_period = 60});
    auto seen = watch(60);
    for (const char* symbol : {"BTCUSDT", "BTC-USDT"}) {
        EXPECT_EQ(seen[symbol].low, d("41370")) << symbol;
        EXPECT_EQ(seen[symbol].high, d("42630")) << symbol;
    }
    for (const auto& [symbol, s] : seen) {
        EXPECT_TRUE(s.all_on_tick) << symbol << " " << s.off_tick;
    }
    // One period later it is back at its centre.
    EXPECT_EQ(sim_.price(Exchange::kBinance, "BTCUSDT"), "42000");

    // With noise, within each period of a long run it still comes within the noise of both
    // extremes, and never further out than the swing and its noise: the noise does not build up.
    sim_.start_swing(
        {.percent = 1.5, .period_s = 60, .noise_percent = 0.1, .steps_per_period = 60});
    for (int period = 0; period < 10; ++period) {
        seen = watch(60);
        const Seen& btc = seen["BTCUSDT"];
        EXPECT_LE(btc.low, d("41412")) << period;  // 42000 x (1 - 1.4 %)
        EXPECT_GE(btc.high, d("42588")) << period;
        EXPECT_GE(btc.low, d("41328")) << period;  // 42000 x (1 - 1.6 %)
        EXPECT_LE(btc.high, d("42672")) << period;
        for (const auto& [symbol, s] : seen) {
            EXPECT_TRUE(s.all_on_tick) << symbol << " " << s.off_tick;
        }
    }
}

TEST_F(SwingTest, FallsFirstAndTheSameSeedGivesTheSamePath) {
    auto path = [](std::uint64_t seed) {
        auto config = exchange_sim::default_config();
        config.seed = seed;
        auto clock = std::make_shared<tarvel::FakeClock>(kStartMs);
        tarvel::ScopedClock scoped(clock);
        exchange_sim::Simulator sim(config);
        sim.start_swing({});
        std::vector<std::string> prices;
        for (int i = 0; i < 90; ++i) {
            clock->advance(0.5);
            sim.swing_step();
            prices.push_back(sim.price(Exchange::kOkx, "ETH-USDT"));
        }
        return prices;
    };
    const auto seven = path(7);
    EXPECT_EQ(seven, path(7));
    EXPECT_NE(seven, path(8));
    // A quarter of the default period in, the price is near its bottom, 1.5 % under 2200.
    EXPECT_LT(std::stod(seven[29]), 2200 * (1 - 0.014));
}

TEST_F(SwingTest, FillsWhatItCrossesEvenWhenNobodyLooksForAPeriod) {
    // A buy near the bottom and a sell near the top, then a whole period passes without a step:
    // the next step walks the period's steps, so both fill at their limits.
    exchange_sim::OrderRequest buy;
    buy.side = "BUY";
    buy.quantity = "0.01";
    buy.price = "41400";
    const auto placed_buy = sim_.place_order(binance_key(), "BTCUSDT", buy);
    exchange_sim::OrderRequest sell = buy;
    sell.side = "SELL";
    sell.price = "42600";
    const auto placed_sell = sim_.place_order(binance_key(), "BTCUSDT", sell);

    sim_.start_swing({.percent = 1.5, .period_s = 60, .noise_percent = 0, .steps_per_period = 60});
    clock_->advance(3600 + 30);
    sim_.swing_step();
    EXPECT_EQ(sim_.order(binance_key(), placed_buy.order_id).status, "FILLED");
    EXPECT_EQ(sim_.order(binance_key(), placed_sell.order_id).status, "FILLED");
    // Half a period after the hour: back at the centre on the way down.
    EXPECT_EQ(sim_.price(Exchange::kBinance, "BTCUSDT"), "42000");
}

TEST_F(SwingTest, EveryRequestSeesThePriceOfItsStepAndStoppingKeepsTheLastOne) {
    sim_.start_swing({.percent = 1.5, .period_s = 60, .noise_percent = 0, .steps_per_period = 60});
    clock_->advance(15);  // the bottom, and no step taken
    auto reply = binance_.pub("/api/v3/ticker/price", "symbol=BTCUSDT");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json["price"], "41370.00000000");
    clock_->advance(30);  // the top
    reply = okx_.pub("/api/v5/market/ticker?instId=BTC-USDT");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json["data"][0]["last"], "42630");

    sim_.stop_swing();
    clock_->advance(15);
    sim_.swing_step();
    EXPECT_EQ(sim_.price(Exchange::kOkx, "BTC-USDT"), "42630");
}

TEST_F(SwingTest, RefusesSwingsThatCannotBe) {
    const std::vector<exchange_sim::Swing> bad = {
        {.percent = 0},          {.percent = 50},          {.percent = -1},
        {.period_s = 0},         {.noise_percent = -0.1},  {.percent = 1, .noise_percent = 1},
        {.steps_per_period = 0}, {.steps_per_period = 30},
    };
    for (const auto& swing : bad) {
        EXPECT_THROW(sim_.start_swing(swing), exchange_sim::SimError)
            << swing.percent << " " << swing.period_s << " " << swing.noise_percent << " "
            << swing.steps_per_period;
    }
}

}  // namespace
}  // namespace sim_test
