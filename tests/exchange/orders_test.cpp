#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter_fixture.h"
#include "exceptions/exceptions.h"
#include "support/log_capture.h"

namespace tarvel {
namespace {

using exchange_sim::FaultKind;
using exchange_sim::OrderRequest;
using testing::AdapterTest;
using testing::fault;

constexpr const char* kBinanceOrder = "/api/v3/order";

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

class OrdersTest : public AdapterTest {
  protected:
    std::string place_outside(const std::string& symbol, const std::string& side,
                              const std::string& price, const std::string& quantity = "0.01") {
        OrderRequest request;
        request.side = side;
        request.quantity = quantity;
        request.price = price;
        return sim.place_order(sim.binance_account().api_key, symbol, request).order_id;
    }

    testing::AutoClock fake;
};

TEST_F(OrdersTest, ThrottledListingsBackOffOneTwoFiveTenThenGiveUp) {
    const auto b = binance();
    sim.inject_fault(fault(FaultKind::kRateLimited, "/api/v3/openOrders", 5));
    testing::LogCapture capture;
    EXPECT_THROW(b->open_orders("BTC/USDT"), DDosProtection);
    EXPECT_EQ(fake.clock->sleeps(), (std::vector<double>{1, 2, 5, 10}));
    const auto warnings = capture.messages("WARNING");
    ASSERT_EQ(warnings.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(starts_with(warnings[i], "open_orders() returned exception: \""));
        EXPECT_NE(warnings[i].find("\". Retrying still for " + std::to_string(4 - i) + " times."),
                  std::string::npos)
            << warnings[i];
    }
    EXPECT_NE(warnings[4].find("\". Giving up."), std::string::npos);
    EXPECT_EQ(capture.messages("INFO"),
              (std::vector<std::string>{"Applying DDosProtection backoff delay: 1",
                                        "Applying DDosProtection backoff delay: 2",
                                        "Applying DDosProtection backoff delay: 5",
                                        "Applying DDosProtection backoff delay: 10"}));
    EXPECT_EQ(requests("GET /api/v3/openOrders"), 5);
}

// A Retry-After longer than the back-off holds the next attempt until it ends; one longer than
// a minute (a ban) is not slept through: the attempts fail at once, without sending.
TEST_F(OrdersTest, ThrottledListingsWaitOutRetryAfterAndSendNothingDuringABan) {
    const auto b = binance();
    auto throttled = fault(FaultKind::kRateLimited, "/api/v3/openOrders", 2);
    throttled.retry_after_s = 30;
    sim.inject_fault(throttled);
    EXPECT_NO_THROW(b->open_orders("BTC/USDT"));
    EXPECT_EQ(fake.clock->sleeps(), (std::vector<double>{1, 29, 2, 28}));
    EXPECT_EQ(requests("GET /api/v3/openOrders"), 3);

    auto banned = fault(FaultKind::kBanned, "/api/v3/openOrders", 1);
    banned.retry_after_s = 600;
    sim.inject_fault(banned);
    EXPECT_THROW(b->open_orders("BTC/USDT"), DDosProtection);
    EXPECT_EQ(requests("GET /api/v3/openOrders"), 4);
}

TEST_F(OrdersTest, OpenOrdersListsThePairsRestingOrders) {
    const auto b = binance();
    const auto id = place_outside("BTCUSDT", "BUY", "40000");
    place_outside("ETHUSDT", "BUY", "2000");
    const auto open = b->open_orders("BTC/USDT");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0]["id"], id);
    EXPECT_EQ(open[0]["status"], "open");
    EXPECT_EQ(open[0]["price"], 40000.0);

    sim.inject_fault(fault(FaultKind::kServerError, "/api/v3/openOrders", 5));
    try {
        b->open_orders("BTC/USDT");
        FAIL();
    } catch (const TemporaryError& e) {
        EXPECT_TRUE(starts_with(e.what(), "Could not load orders due to network error. Message: "))
            << e.what();
    }
    EXPECT_TRUE(fake.clock->sleeps().empty());

    sim.inject_fault(fault(FaultKind::kAuthError, "/api/v3/openOrders"));
    EXPECT_TRUE(b->open_orders("BTC/USDT").is_null());
    EXPECT_FALSE(b->good());
}

TEST_F(OrdersTest, FetchOrdersUnderFiveRateLimitErrorsRaisesAfter18SecondsWithBanWarning) {
    const auto b = binance();
    sim.inject_fault(fault(FaultKind::kRateLimited, "/api/v3/allOrders", 5));
    EXPECT_THROW(b->fetch_orders("BTC/USDT", 0), DDosProtection);
    EXPECT_EQ(fake.clock->total_slept(), 18.0);
    EXPECT_TRUE(b->ban_warning());
    EXPECT_FALSE(b->ban());

    // A listing that returns clears both flags.
    const auto id = place_outside("BTCUSDT", "SELL", "45000");
    const auto orders = b->fetch_orders("BTC/USDT", 0);
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0]["id"], id);
    EXPECT_FALSE(b->ban_warning());

    sim.inject_fault(fault(FaultKind::kBanned, "/api/v3/allOrders", 5));
    EXPECT_THROW(b->fetch_orders("BTC/USDT", 0), DDosProtection);
    EXPECT_TRUE(b->ban());
    EXPECT_FALSE(b->ban_warning());

    sim.inject_fault(fault(FaultKind::kServerError, "/api/v3/allOrders", 5));
    EXPECT_THROW(b->fetch_orders("BTC/USDT", 0), TemporaryError);
    EXPECT_FALSE(b->ban());
}

TEST_F(OrdersTest, FetchOrderGivesNoneAtOnceForEveryFailureButThrottling) {
    const auto b = binance();
    const auto id = place_outside("BTCUSDT", "BUY", "41000");
    const auto order = b->fetch_order(id, "BTC/USDT");
    EXPECT_EQ(order["id"], id);
    EXPECT_EQ(order["side"], "buy");

    sim.clear_request_log();
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(b->fetch_order("123456789", "BTC/USDT").is_null());
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("binance GET /api/v3/order"), std::string::npos) << printed;
    EXPECT_EQ(requests("GET /api/v3/order"), 1);

    for (const auto kind : {FaultKind::kServerError, FaultKind::kDropped}) {
        sim.inject_fault(fault(kind, kBinanceOrder));
        EXPECT_TRUE(b->fetch_order(id, "BTC/USDT").is_null());
    }
    EXPECT_EQ(requests("GET /api/v3/order"), 3);
    EXPECT_TRUE(fake.clock->sleeps().empty());

    // Throttling is retried with back-off; once it passes, the flags are cleared.
    sim.inject_fault(fault(FaultKind::kRateLimited, kBinanceOrder, 2));
    EXPECT_EQ(b->fetch_order(id, "BTC/USDT")["id"], id);
    EXPECT_EQ(fake.clock->sleeps(), (std::vector<double>{1, 2}));
    EXPECT_FALSE(b->ban_warning());
    sim.inject_fault(fault(FaultKind::kBanned, kBinanceOrder, 5));
    EXPECT_THROW(b->fetch_order(id, "BTC/USDT"), DDosProtection);
    EXPECT_TRUE(b->ban());

    sim.inject_fault(fault(FaultKind::kAuthError, kBinanceOrder));
    EXPECT_TRUE(b->fetch_order(id, "BTC/USDT").is_null());
    EXPECT_FALSE(b->ban());
    EXPECT_FALSE(b->good());
}

TEST_F(OrdersTest, CancelOrderRaisesOnTheFirstFailure) {
    const auto b = binance();
    const auto id = place_outside("BTCUSDT", "BUY", "39000");
    b->cancel_order(id, "BTC/USDT");
    EXPECT_EQ(sim.order(sim.binance_account().api_key, id).status, "CANCELED");

    try {
        b->cancel_order("987654321", "BTC/USDT");
        FAIL();
    } catch (const InvalidOrderException& e) {
        EXPECT_TRUE(starts_with(e.what(), "Could not cancel order. Message: ")) << e.what();
    }
    const auto second = place_outside("BTCUSDT", "BUY", "39000");
    sim.clear_request_log();
    sim.inject_fault(fault(FaultKind::kServerError, kBinanceOrder));
    try {
        b->cancel_order(second, "BTC/USDT");
        FAIL();
    } catch (const TemporaryError& e) {
        EXPECT_TRUE(starts_with(e.what(), "Could not cancel order due to network error. Message: "))
            << e.what();
    }
    EXPECT_EQ(requests("DELETE /api/v3/order"), 1);

    sim.inject_fault(fault(FaultKind::kRateLimited, kBinanceOrder));
    EXPECT_THROW(b->cancel_order(second, "BTC/USDT"), DDosProtection);
    EXPECT_TRUE(b->ban_warning());
    sim.inject_fault(fault(FaultKind::kBanned, kBinanceOrder));
    EXPECT_THROW(b->cancel_order(second, "BTC/USDT"), DDosProtection);
    EXPECT_TRUE(b->ban());
    EXPECT_FALSE(b->ban_warning());  // cleared before the call
    // No back-off: the one wait is the request budget's, for the 429's Retry-After of 1 s.
    EXPECT_EQ(fake.clock->sleeps(), (std::vector<double>{1}));

    sim.inject_fault(fault(FaultKind::kAuthError, kBinanceOrder));
    EXPECT_TRUE(b->cancel_order(second, "BTC/USDT").is_null());
    EXPECT_FALSE(b->ban());
    EXPECT_FALSE(b->good());
}

TEST_F(OrdersTest, CreateOrderTruncatesTheAmountAndQuotesItInItsMessages) {
    const auto b = binance();
    ::testing::internal::CaptureStdout();
    const auto order = b->create_order({.pair = "ETH/USDT",
                                        .order_type = "limit",
                                        .side = "buy",
                                        .amount = 0.0112345,
                                        .rate = 2000.0});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "try create order: ETH/USDT limit buy amount: 0.0112 rate: 2000.0 "
              "rate_for_order:2000.0 params: {}\n");
    const auto placed = sim.order(sim.binance_account().api_key, order["id"].get<std::string>());
    EXPECT_EQ(placed.quantity, "0.0112");
    EXPECT_EQ(placed.price, "2000");
    EXPECT_EQ(placed.type, "LIMIT");

    // Below the exchange's smallest order value: rejected as invalid.
    try {
        b->create_order("ETH/USDT", "limit", "buy", 0.0012345, 2000.0);
        FAIL();
    } catch (const InsufficientFundsError&) {
        FAIL();
    } catch (const ExchangeError& e) {
        EXPECT_TRUE(starts_with(e.what(),
                                "Could not create limit buy order on market ETH/USDT. Tried to "
                                "buy amount 0.0012 at rate 2000.0. Message: "))
            << e.what();
    }

    sim.set_balance(sim.binance_account().api_key, "USDT", "1");
    try {
        b->create_order("ETH/USDT", "limit", "buy", 0.0112345, 2000.0);
        FAIL();
    } catch (const InsufficientFundsError& e) {
        EXPECT_TRUE(starts_with(e.what(),
                                "Insufficient funds to create limit buy order on market ETH/USDT. "
                                "Tried to buy amount 0.0112 at rate 2000.0.Message: "))
            << e.what();
    }

    // Every one of the five sendings dropped, and each look-up by the client order id in
    // between finds nothing: the placement failed.
    sim.inject_fault(fault(FaultKind::kDropped, "POST /api/v3/order", 5));
    try {
        b->create_order("ETH/USDT", "limit", "sell", 0.01, 2500.0);
        FAIL();
    } catch (const TemporaryError& e) {
        EXPECT_TRUE(starts_with(e.what(),
                                "Could not place sell order due to network error. "
                                "Message: "))
            << e.what();
    }
    EXPECT_TRUE(fake.clock->sleeps().empty());
    sim.inject_fault(fault(FaultKind::kRateLimited, "POST /api/v3/order", 5));
    EXPECT_THROW(b->create_order("ETH/USDT", "limit", "sell", 0.01, 2500.0), DDosProtection);
    EXPECT_EQ(fake.clock->sleeps(), (std::vector<double>{1, 2, 5, 10}));
    EXPECT_EQ(sim.orders(sim.binance_account().api_key).size(), 1u);
    // A pair missing from the markets is not a client error: it passes unchanged.
    EXPECT_THROW(b->create_order("NOPE/USDT", "limit", "sell", 0.01, 1.0), Record::out_of_range);

    sim.inject_fault(fault(FaultKind::kAuthError, "POST /api/v3/order"));
    EXPECT_TRUE(b->create_order("ETH/USDT", "limit", "sell", 0.01, 2500.0).is_null());
    EXPECT_FALSE(b->good());
}

TEST_F(OrdersTest, MarketOrdersCarryNoPrice) {
    for (const auto& adapter : {binance(), okx()}) {
        ::testing::internal::CaptureStdout();
        const auto order = adapter->create_order("ETH/USDT", "market", "sell", 0.05, 0.0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "try create order: ETH/USDT market sell amount: 0.05 rate: 0.0 "
                  "rate_for_order:None params: {}\n");
        const auto key =
            adapter->id() == "okx" ? sim.okx_account().api_key : sim.binance_account().api_key;
        const auto placed = sim.order(key, order["id"].get<std::string>());
        EXPECT_EQ(placed.type, "MARKET");
        EXPECT_EQ(placed.price, "0");
        EXPECT_EQ(placed.status, "FILLED");
    }
}

TEST_F(OrdersTest, ExtraOrderParametersAreEmptyForTheEnginesOrders) {
    const auto b = binance();
    const auto o = okx();
    struct Case {
        const std::shared_ptr<Exchange>& adapter;
        std::string type;
        bool reduce_only;
        std::string tif;
        Record expected;
    };
    const std::vector<Case> cases = {
        {b, "limit", false, "gtc", Record::object()},
        {o, "limit", false, "gtc", Record::object()},
        {b, "market", false, "gtc", Record::object()},
        {b, "limit", false, "ioc", Record{{"timeInForce", "ioc"}}},
        {b, "market", false, "ioc", Record::object()},
        {b, "limit", true, "gtc", Record{{"reduceOnly", true}}},
        // OKX names no time-in-force parameter: the key is the empty text.
        {o, "limit", false, "fok", Record{{"", "fok"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.adapter->_get_params(c.type, 0, c.reduce_only, c.tif), c.expected)
            << c.adapter->id() << " " << c.type << " " << c.tif;
    }
    EXPECT_EQ(Exchange::_params(), Record::object());
}

TEST(OkxMerge, ClosedOrdersReplaceTheirOpenRecordsOrGoAtTheEnd) {
    const Record open = {{{"id", "A"}, {"status", "open"}}, {{"id", "B"}, {"status", "open"}}};
    const Record closed = {{{"id", "B"}, {"status", "closed"}},
                           {{"id", "C"}, {"status", "closed"}}};
    EXPECT_EQ(Okx::merge_orders(open, closed), (Record{{{"id", "A"}, {"status", "open"}},
                                                       {{"id", "B"}, {"status", "closed"}},
                                                       {{"id", "C"}, {"status", "closed"}}}));
    EXPECT_EQ(Okx::merge_orders(Record::array(), Record::array()), Record::array());
}

TEST_F(OrdersTest, OkxListsOpenAndDoneOrdersAndLetsClientErrorsThrough) {
    const auto o = okx();
    const auto key = sim.okx_account().api_key;
    OrderRequest request;
    request.side = "BUY";
    request.quantity = "0.01";
    request.price = "41000";
    const auto resting = sim.place_order(key, "BTC-USDT", request).order_id;
    const auto filled = sim.place_order(key, "BTC-USDT", request).order_id;
    sim.fill_order(key, filled);
    const auto orders = o->fetch_orders("BTC/USDT", 0);
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0]["id"], resting);
    EXPECT_EQ(orders[0]["status"], "open");
    EXPECT_EQ(orders[1]["id"], filled);
    EXPECT_EQ(orders[1]["status"], "closed");

    sim.clear_request_log();
    sim.inject_fault(fault(FaultKind::kDropped, "/api/v5/trade/orders-pending"));
    EXPECT_THROW(o->fetch_orders("BTC/USDT", 0), client::NetworkError);
    EXPECT_EQ(requests("GET /api/v5/trade/orders-pending"), 1);
    sim.inject_fault(fault(FaultKind::kRateLimited, "/api/v5/trade/orders-history"));
    EXPECT_THROW(o->fetch_orders("BTC/USDT", 0), client::RateLimitExceeded);
    EXPECT_FALSE(o->ban_warning());
    EXPECT_TRUE(fake.clock->sleeps().empty());
}

}  // namespace
}  // namespace tarvel
