// The last candles of a pair through the adapter, for a price chart: oldest first with the
// forming one last, on both exchanges, and the client's errors as the adapter's own.
#include "adapter_fixture.h"
#include "exceptions/exceptions.h"

namespace tarvel::testing {
namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kStart = 1'700'000'040'000;  // on a minute

class RecentCandlesTest : public AdapterTest {
  protected:
    void walk(exchange_sim::Exchange exchange, const std::string& symbol, int minutes) {
        for (int i = 0; i < minutes; ++i) {
            clock->set_ms(kStart + i * kMinute + 5'000);
            sim.set_price(exchange, symbol, std::to_string(2000 + i));
        }
    }
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kStart);
    ScopedClock scoped{clock};
};

TEST_F(RecentCandlesTest, TheLastCandlesOfAPairOldestFirstWithTheFormingOneLast) {
    walk(exchange_sim::Exchange::kBinance, "BTCUSDT", 150);
    walk(exchange_sim::Exchange::kOkx, "BTC-USDT", 150);
    for (const auto& adapter : {binance(), okx()}) {
        const auto candles = adapter->recent_candles("BTC/USDT", "1m", 120);
        ASSERT_EQ(candles.size(), 120u) << adapter->id();
        EXPECT_EQ(candles.back().open_ms, kStart + 149 * kMinute) << adapter->id();
        EXPECT_DOUBLE_EQ(candles.back().close, 2149.0) << adapter->id();
        EXPECT_EQ(candles.front().open_ms, kStart + 30 * kMinute) << adapter->id();
        const auto hours = adapter->recent_candles("BTC/USDT", "1h", 5);
        ASSERT_FALSE(hours.empty()) << adapter->id();
        EXPECT_DOUBLE_EQ(hours.back().close, 2149.0) << adapter->id();
    }
}

TEST_F(RecentCandlesTest, ClientErrorsComeAsTheAdaptersOwn) {
    walk(exchange_sim::Exchange::kBinance, "BTCUSDT", 5);
    auto adapter = binance();
    EXPECT_THROW(adapter->recent_candles("NOPE/USDT", "1m", 10), TemporaryError);
    sim.inject_fault(fault(exchange_sim::FaultKind::kServerError, "/api/v3/klines"));
    EXPECT_THROW(adapter->recent_candles("BTC/USDT", "1m", 10), TemporaryError);
    EXPECT_EQ(adapter->recent_candles("BTC/USDT", "1m", 3).size(), 3u);
}

}  // namespace
}  // namespace tarvel::testing
