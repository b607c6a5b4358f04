// The account's trades through the adapter: read whole or not at all. A failed read raises (a
// retried one after its back-off) and is never an empty list, which an audit would take for a
// period without fills.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter_fixture.h"
#include "exceptions/exceptions.h"

namespace tarvel {
namespace {

using exchange_sim::FaultKind;
using testing::AdapterTest;
using testing::fault;

class TradesAdapterTest : public AdapterTest {
  protected:
    testing::AutoClock fake;
};

TEST_F(TradesAdapterTest, TradesAreReadWholeAndFailuresRaise) {
    const auto b = binance();
    exchange_sim::OrderRequest request;
    request.side = "BUY";
    request.quantity = "0.01";
    request.price = "41000";
    const auto key = sim.binance_account().api_key;
    const auto id = sim.place_order(key, "BTCUSDT", request).order_id;
    sim.fill_order(key, id, "0.004");
    sim.fill_order(key, id);
    const auto since = clock::utc_ms() - 60'000;
    const auto until = clock::utc_ms() + 60'000;

    const auto trades = b->fetch_order_trades(id, "BTC/USDT");
    ASSERT_EQ(trades.size(), 2u);
    EXPECT_EQ(trades[0].amount_text, "0.00400000");
    EXPECT_EQ(trades[1].amount_text, "0.00600000");
    EXPECT_EQ(b->fetch_my_trades("BTC/USDT", since, until).size(), 2u);

    // Throttling is waited out and retried; a 5xx is retried, and raises once the tries are
    // spent; a refused key raises at once.
    sim.inject_fault(fault(FaultKind::kRateLimited, "/api/v3/myTrades", 2));
    EXPECT_EQ(b->fetch_my_trades("BTC/USDT", since, until).size(), 2u);
    sim.inject_fault(fault(FaultKind::kServerError, "/api/v3/myTrades", 1));
    EXPECT_EQ(b->fetch_order_trades(id, "BTC/USDT").size(), 2u);
    sim.inject_fault(fault(FaultKind::kServerError, "/api/v3/myTrades", 100));
    EXPECT_THROW(b->fetch_my_trades("BTC/USDT", since, until), TemporaryError);
    sim.clear_faults();
    sim.inject_fault(fault(FaultKind::kBanned, "/api/v3/myTrades", 100));
    EXPECT_THROW(b->fetch_order_trades(id, "BTC/USDT"), DDosProtection);
    EXPECT_TRUE(b->ban());
    sim.clear_faults();
    sim.inject_fault(fault(FaultKind::kAuthError, "/api/v3/myTrades", 1));
    EXPECT_THROW(b->fetch_my_trades("BTC/USDT", since, until), ExchangeError);
    EXPECT_FALSE(b->good());
}

}  // namespace
}  // namespace tarvel
