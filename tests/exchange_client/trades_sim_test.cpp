// The account's trades as typed records, read from the simulator on both exchanges: an order's
// every fill however many pages it takes, a period over several of Binance's 24-hour windows,
// the exchange's decimal texts, and failures that raise instead of answering an empty list.

#include <gtest/gtest.h>

#include <set>

#include "answer_kind.h"
#include "base/clock.h"
#include "base/number_format.h"
#include "exchange/client/decimal.h"
#include "sim_fixture.h"

namespace tarvel::client::testing {
namespace {

constexpr std::int64_t kHourMs = 3'600'000;

class TradesTest : public VenueTest {
  protected:
    std::string key() const { return api_key(); }
    std::string outside_buy_of(const std::string& quantity, const std::string& price) {
        return sim().place_order(key(), venue().sim_symbol, outside_buy(quantity, price)).order_id;
    }
};

TEST_P(TradesTest, AnOrdersTradesAreAllItsFillsOverManyPages) {
    ScopedClock fake(std::make_shared<FakeClock>(1'700'000'000'000));
    sim().reset();
    sim().set_balance(key(), "USDT", "10000000");
    // More fills than a page of either exchange (1000 and 100) holds.
    const int fills = 1003;
    const std::string id = outside_buy_of("0.02", "40000");
    const std::string other = outside_buy_of("0.001", "39000");
    sim().fill_order(key(), other);
    for (int i = 0; i < fills; ++i) {
        sim().fill_order(key(), id, "0.00001");
    }
    auto c = client();
    c->load_markets();
    const auto trades = c->fetch_order_trades("BTC/USDT", id);
    ASSERT_EQ(static_cast<int>(trades.size()), fills);
    std::set<std::string> ids;
    std::string sum = "0";
    for (const auto& t : trades) {
        EXPECT_EQ(t.order_id, id);
        EXPECT_EQ(t.side, "buy");
        EXPECT_EQ(t.symbol, "BTC/USDT");
        EXPECT_EQ(t.price, 40000.0);
        EXPECT_EQ(t.amount, 0.00001);
        EXPECT_EQ(t.cost, 0.4);
        EXPECT_TRUE(t.maker);
        EXPECT_EQ(t.fee_currency, "BTC");
        EXPECT_EQ(t.fee, 1e-08);  // 0.1 % of 0.00001, paid
        ids.insert(t.id);
        sum = tarvel::plain_decimal(*add_decimals(sum, t.amount_text));
    }
    EXPECT_EQ(ids.size(), trades.size());
    EXPECT_EQ(sum, "0.01003");
    EXPECT_TRUE(std::is_sorted(trades.begin(), trades.end(), [](const auto& a, const auto& b) {
        return std::stoll(a.id) < std::stoll(b.id);
    }));
    if (venue().id == "okx") {
        EXPECT_EQ(trades.front().client_order_id, "");  // placed from outside without one
    }
}

TEST_P(TradesTest, APeriodOverSeveralDaysIsReadWholeAndNothingOutsideIt) {
    ScopedClock fake(std::make_shared<FakeClock>(1'700'000'000'000));
    sim().reset();
    sim().set_balance(key(), "USDT", "10000000");
    const std::string before = outside_buy_of("0.001", "40000");
    sim().fill_order(key(), before);
    clock::current()->sleep_for(3600);
    const std::int64_t since = clock::utc_ms();
    std::vector<std::string> expected;
    // A fill every 20 hours for two and a half days: Binance's windows of a day cut between them.
    for (int i = 0; i < 4; ++i) {
        const std::string id = outside_buy_of("0.001", "40000");
        expected.push_back(sim().fill_order(key(), id).order_id);
        clock::current()->sleep_for(20 * 3600);
    }
    // Fills at 0, 20, 40 and 60 hours, now at 80: the period ends before the last one.
    const std::int64_t until = since + 50 * kHourMs;
    expected.pop_back();
    sim().clear_request_log();
    auto c = client();
    c->load_markets();
    const auto trades = c->fetch_my_trades("BTC/USDT", since, until);
    std::vector<std::string> got;
    for (const auto& t : trades) {
        got.push_back(t.order_id);
        EXPECT_GE(t.timestamp, since);
        EXPECT_LE(t.timestamp, until);
    }
    EXPECT_EQ(got, expected);
    if (venue().id == "binance") {
        EXPECT_EQ(requests("GET /api/v3/myTrades"), 3);  // 50 hours: three windows of a day
    } else {
        // Begun more than 3 days ago: the history, which holds 3 months.
        EXPECT_EQ(requests("GET /api/v5/trade/fills-history"), 1);
        EXPECT_EQ(requests("GET /api/v5/trade/fills"), 0);
    }
}

TEST_P(TradesTest, AFailedReadRaisesRatherThanAnsweringNoTrades) {
    ScopedClock fake(std::make_shared<FakeClock>(1'700'000'000'000));
    sim().reset();
    auto c = client(with_timeout(2000));
    c->load_markets();
    exchange_sim::Fault fault;
    fault.kind = exchange_sim::FaultKind::kServerError;
    fault.endpoint = venue().id == "binance" ? "/api/v3/myTrades" : "/api/v5/trade/fills";
    fault.count = 1;
    sim().inject_fault(fault);
    EXPECT_EQ(
        kind_of([&] { c->fetch_my_trades("BTC/USDT", clock::utc_ms() - 1000, clock::utc_ms()); }),
        "network error");
    sim().clear_faults();
    EXPECT_TRUE(c->fetch_my_trades("BTC/USDT", clock::utc_ms() - 1000, clock::utc_ms()).empty());
}

INSTANTIATE_TEST_SUITE_P(Exchanges, TradesTest, ::testing::Values(kBinance, kOkx), venue_name);

}  // namespace
}  // namespace tarvel::client::testing
