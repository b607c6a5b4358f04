// Market rules that change under the adapter: a refusal for them reloads the markets and places
// the order once more on the new rules, and the refresher reloads them every hour.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adapter_fixture.h"
#include "exceptions/exceptions.h"
#include "support/log_capture.h"

namespace tarvel {
namespace {

using exchange_sim::MarketRulesChange;
using Venue = exchange_sim::Exchange;
using testing::AdapterTest;

// What each exchange calls the market, the placement and the markets' endpoint.
struct Side {
    std::string id;
    Venue venue;
    std::string symbol;
    std::string place;
    std::string look_up;
    std::string markets;
};

const std::vector<Side>& sides() {
    static const auto* all = new std::vector<Side>{
        {"binance", Venue::kBinance, "BTCUSDT", "POST /api/v3/order", "GET /api/v3/order",
         "GET /api/v3/exchangeInfo"},
        {"okx", Venue::kOkx, "BTC-USDT", "POST /api/v5/trade/order", "GET /api/v5/trade/order",
         "GET /api/v5/public/instruments"},
    };
    return *all;
}

class ChangedRulesTest : public AdapterTest {
  protected:
    std::shared_ptr<Exchange> adapter(const Side& side) {
        return side.id == "binance" ? binance() : okx();
    }

    std::string key(const Side& side) const {
        return side.id == "binance" ? sim.binance_account().api_key : sim.okx_account().api_key;
    }

    static OrderRequest buy(double amount, double rate) {
        return OrderRequest{.pair = "BTC/USDT",
                            .order_type = "limit",
                            .side = "buy",
                            .amount = amount,
                            .rate = rate,
                            .client_order_id = "rulesBot1row1"};
    }
};

struct ChangeCase {
    const char* name;
    MarketRulesChange binance;
    MarketRulesChange okx;
    // The order as the old rules made it (on Binance's tick of 0.01 and step of 0.00001, OKX's
    // 0.1 and 0.00000001), then as the exchange must hold it.
    double amount;
    double rate;
    std::string quantity;
    std::string binance_price;
    std::string okx_price;
};

TEST_F(ChangedRulesTest, ARefusalForChangedRulesReloadsThemAndPlacesTheOrderOnceOnTheNewOnes) {
    testing::AutoClock fake;
    const ChangeCase cases[] = {
        // Binance: PRICE_FILTER; OKX: 51000 "Parameter px error". The price goes up to the tick.
        {"a coarser tick",
         {.tick_size = "0.1"},
         {.tick_size = "1"},
         0.001,
         30000.05,
         "0.001",
         "30000.1",
         "30001"},
        // Binance: LOT_SIZE; OKX: 51121. The amount is cut to the step.
        {"a coarser step",
         {.step_size = "0.001"},
         {.step_size = "0.001"},
         0.0015,
         30000.0,
         "0.001",
         "30000",
         "30000"},
    };
    for (const Side& side : sides()) {
        for (const ChangeCase& c : cases) {
            SCOPED_TRACE(side.id + ": " + c.name);
            sim.reset();
            const auto a = adapter(side);
            const std::uint64_t generation = a->markets_generation();
            sim.set_market_rules(side.venue, side.symbol, side.id == "binance" ? c.binance : c.okx);
            sim.clear_request_log();

            const Record order = a->create_order(buy(c.amount, c.rate));

            const auto placed = sim.orders(key(side));
            ASSERT_EQ(placed.size(), 1u);
            EXPECT_EQ(placed[0].quantity, c.quantity);
            EXPECT_EQ(placed[0].price, side.id == "binance" ? c.binance_price : c.okx_price);
            EXPECT_EQ(placed[0].client_order_id, "rulesBot1row1");
            EXPECT_EQ(order["id"], placed[0].order_id);
            // The refused sending, one load of the markets, the look-up of the id, the new one.
            EXPECT_EQ(requests(side.place), 2);
            EXPECT_EQ(requests(side.markets), 1);
            EXPECT_EQ(requests(side.look_up), 1);
            // A bot that asks for the rules now rounds as the exchange does.
            EXPECT_EQ(a->markets_generation(), generation + 1);
            const auto rules = a->market_rules("BTC/USDT");
            ASSERT_NE(rules, nullptr);
            EXPECT_EQ(rules->truncate_amount(c.amount), order["amount"].get<double>());
            EXPECT_EQ(a->price_to_precision("BTC/USDT", c.rate), order["price"].get<double>());
        }
    }
}

struct PersistCase {
    const char* name;
    MarketRulesChange change;
    double amount;
    // Sendings of the order: a second only when the new rules make another order of it.
    int sendings;
};

TEST_F(ChangedRulesTest, ARefusalThatOutlivesTheReloadRaisesTheUsualErrorWithoutLooping) {
    testing::AutoClock fake;
    const PersistCase cases[] = {
        // Above the market's largest order: the new rules cut the order as the old ones did.
        {"a smaller maximum", {.max_qty = "0.0005"}, 0.001, 1},
        // Cut to the new step, and still above the new maximum.
        {"a coarser step and a smaller maximum",
         {.step_size = "0.001", .max_qty = "0.0005"},
         0.0015,
         2},
    };
    for (const Side& side : sides()) {
        for (const PersistCase& c : cases) {
            SCOPED_TRACE(side.id + ": " + c.name);
            sim.reset();
            const auto a = adapter(side);
            sim.set_market_rules(side.venue, side.symbol, c.change);
            sim.clear_request_log();
            try {
                a->create_order(buy(c.amount, 30000.0));
                ADD_FAILURE() << "placed";
            } catch (const TemporaryError& e) {
                ADD_FAILURE() << "retryable: " << e.what();
            } catch (const ExchangeError& e) {
                EXPECT_EQ(std::string(e.what()).rfind("Could not create limit buy order on market "
                                                      "BTC/USDT. Tried to buy amount 0.001 at rate "
                                                      "30000.0. Message: ",
                                                      0),
                          0u)
                    << e.what();
            }
            EXPECT_TRUE(sim.orders(key(side)).empty());
            EXPECT_EQ(requests(side.place), c.sendings);
            EXPECT_EQ(requests(side.markets), 1);
        }
    }
}

TEST_F(ChangedRulesTest, TheRefresherReloadsTheRulesEveryHourAndAMinuteAfterAFailedLoad) {
    testing::ManualClock fake;
    testing::LogCapture capture;
    std::vector<std::shared_ptr<Exchange>> adapters;
    for (const Side& side : sides()) {
        adapters.push_back(adapter(side));
        adapters.back()->run_refresher();
    }
    const int refreshers = static_cast<int>(adapters.size());
    const auto pass = [&](double seconds) {
        fake.clock->advance(seconds);
        ASSERT_TRUE(fake.clock->wait_for_sleepers(refreshers));
    };
    const auto loads = [&] {
        int n = 0;
        for (const Side& side : sides()) {
            n += requests(side.markets);
        }
        return n;
    };
    ASSERT_TRUE(fake.clock->wait_for_sleepers(refreshers));
    sim.clear_request_log();
    std::vector<std::shared_ptr<const MarketRules>> before;
    for (const auto& a : adapters) {
        before.push_back(a->market_rules("BTC/USDT"));
    }

    pass(3599);
    EXPECT_EQ(loads(), 0);
    pass(1);  // an hour after the load at construction
    EXPECT_EQ(loads(), 2);
    for (std::size_t i = 0; i < adapters.size(); ++i) {
        // The same rules came: readers keep the ones they hold.
        EXPECT_EQ(adapters[i]->markets_generation(), 1u);
        EXPECT_EQ(adapters[i]->market_rules("BTC/USDT"), before[i]);
    }

    for (const Side& side : sides()) {
        sim.set_market_rules(side.venue, side.symbol, {.tick_size = "5"});
    }
    pass(3599);
    for (const Side& side : sides()) {
        sim.inject_fault(testing::fault(exchange_sim::FaultKind::kServerError,
                                        side.markets.substr(side.markets.find(' ') + 1)));
    }
    pass(1);  // the second hour's load fails
    EXPECT_EQ(loads(), 4);
    EXPECT_EQ(capture.messages("ERROR").size(), 2u);
    for (const auto& a : adapters) {
        EXPECT_EQ(a->price_to_precision("BTC/USDT", 30001.0), 30001.0);
    }
    pass(59);
    EXPECT_EQ(loads(), 4);
    pass(1);  // a minute after the failure
    EXPECT_EQ(loads(), 6);
    for (const auto& a : adapters) {
        SCOPED_TRACE(a->id());
        EXPECT_EQ(a->markets_generation(), 2u);
        EXPECT_EQ(a->price_to_precision("BTC/USDT", 30001.0), 30005.0);
        EXPECT_EQ(a->market_rules("BTC/USDT")->round_price_up(30001.0), 30005.0);
    }
    end_refreshers(*fake.clock, adapters);
}

}  // namespace
}  // namespace tarvel
