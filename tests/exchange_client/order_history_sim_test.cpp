// Order history of rounds that run for days: every order since the round's start is listed,
// whatever day it was placed on, with few list requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "sim_fixture.h"

namespace tarvel::client::testing {
namespace {

constexpr std::int64_t kDayMs = 86'400'000;

// The text of the malformed-answer error the call raises, "none" when it returns.
std::string malformed_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const ExchangeError& e) {
        return e.what();
    }
    return "none";
}

exchange_sim::Fault repeated_order(const std::string& endpoint) {
    exchange_sim::Fault f;
    f.kind = exchange_sim::FaultKind::kRepeatedOrder;
    f.endpoint = endpoint;
    f.count = 100'000;  // every request of the listing, however many it would make
    return f;
}

class BinanceHistory : public SimTest {
  protected:
    // Places the orders of one day of a round: the first is a buy that fills, the second its
    // take-profit sell, the rest resting buys.
    static void place_day(const std::string& key, int count) {
        for (int i = 0; i < count; ++i) {
            if (i == 1) {
                exchange_sim::OrderRequest sell = outside_buy("0.01", "100000");
                sell.side = "SELL";
                sim().place_order(key, "BTCUSDT", sell);
                continue;
            }
            const auto buy = sim().place_order(key, "BTCUSDT", outside_buy("0.01", "1000"));
            if (i == 0) {
                sim().fill_order(key, buy.order_id);
            }
        }
    }
};

TEST_F(BinanceHistory, EveryOrderOfALongRoundWithFewRequests) {
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> days;  // day of the round, orders placed that day
        int requests;
    } cases[] = {
        // One day-window, then the order ids onwards.
        {"three days with orders on each", {{0, 3}, {1, 4}, {2, 2}}, 2},
        {"a week, the last days quiet", {{0, 3}, {1, 1}, {6, 2}}, 2},
        // The day is still running: nothing can follow it.
        {"a round of an hour", {{0, 5}}, 1},
        // The newest orders reach back before the first quiet day.
        {"the first days quiet", {{2, 4}, {3, 2}}, 2},
        {"a start a month ago", {{30, 3}, {31, 2}}, 2},
        // Full pages: the ids page on after the window.
        {"a full first day", {{0, 1000}, {1, 2}}, 2},
        // The newest page does not reach back: the oldest orders of the account, by id, do.
        {"a busy day after quiet ones", {{2, 1500}}, 4},
        {"no order yet", {}, 1},
        {"no order for ten days", {{10, 0}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedClock fake(std::make_shared<FakeClock>());
        sim().reset();
        const std::string key = sim().binance_account().api_key;
        sim().set_balance(key, "USDT", "10000000");
        sim().set_balance(key, "BTC", "1000");
        // Orders of an earlier round, an hour before this one starts.
        place_day(key, 3);
        clock::current()->sleep_for(3600);
        const std::int64_t since = clock::utc_ms();
        for (const auto& [day, count] : c.days) {
            const std::int64_t at = since + day * kDayMs + 3'600'000;
            clock::current()->sleep_for(static_cast<double>(at - clock::utc_ms()) / 1000.0);
            place_day(key, count);
        }
        clock::current()->sleep_for(3600);

        std::vector<std::string> expected;
        for (const auto& o : sim().orders(key, "BTCUSDT")) {
            if (o.time_ms >= since) {
                expected.push_back(o.order_id);
            }
        }
        auto client = open("binance");
        client->load_markets();
        sim().clear_request_log();
        const Record listed = client->fetch_orders("BTC/USDT", since);
        std::vector<std::string> ids;
        int closed = 0;
        for (const auto& o : listed) {
            ids.push_back(o["id"].get<std::string>());
            closed += o["status"] == "closed" ? 1 : 0;
        }
        EXPECT_EQ(ids, expected);
        // Each busy day's filled buy.
        EXPECT_EQ(closed, std::count_if(c.days.begin(), c.days.end(),
                                        [](const auto& d) { return d.second > 0; }));
        EXPECT_EQ(requests("GET /api/v3/allOrders"), c.requests);
    }
}

// A start long before the orders (0: every order there is) reaches today without walking the
// quiet days between, which would take some twenty thousand day-windows from 1970.
TEST_F(BinanceHistory, AStartLongBeforeTheOrdersReachesTodayInFewRequests) {
    const struct {
        const char* name;
        std::int64_t since_day;  // -1: time 0
        // Whether the round's first order is searched for by id; from time 0 the first look, at
        // id 0, is already the round's first page.
        bool searched;
    } cases[] = {
        {"every order since time 0", -1, false},
        {"a start between two busy days long ago", 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedClock fake(std::make_shared<FakeClock>());
        sim().reset();
        const std::string key = sim().binance_account().api_key;
        sim().set_balance(key, "USDT", "10000000");
        const std::int64_t day0 = clock::utc_ms();
        // Two busy days long ago, more than a page each, then a few orders today.
        for (const auto& [day, count] : {std::pair{0, 1500}, {100, 1500}, {400, 3}}) {
            clock::current()->sleep_for(static_cast<double>(day0 + day * kDayMs - clock::utc_ms()) /
                                        1000.0);
            place_day(key, count);
        }
        clock::current()->sleep_for(3600);
        const std::int64_t since = c.since_day < 0 ? 0 : day0 + c.since_day * kDayMs;
        std::vector<std::string> expected;
        std::int64_t newest_id = 0;
        for (const auto& o : sim().orders(key, "BTCUSDT")) {
            newest_id = std::max<std::int64_t>(newest_id, std::stoll(o.order_id));
            if (o.time_ms >= since) {
                expected.push_back(o.order_id);
            }
        }
        auto client = open("binance");
        client->load_markets();
        sim().clear_request_log();
        std::vector<std::string> ids;
        for (const auto& o : client->fetch_orders("BTC/USDT", since)) {
            ids.push_back(o["id"].get<std::string>());
        }
        EXPECT_EQ(ids, expected);
        // The day-window, the newest page, the looks by id (the first at 0, then one per bit of
        // the newest id at most) and the round's pages by id.
        const int pages = static_cast<int>(expected.size()) / 1000 + 1;
        const int looks =
            c.searched ? 2 + std::bit_width(static_cast<std::uint64_t>(newest_id)) : 0;
        EXPECT_LE(requests("GET /api/v3/allOrders"), 2 + looks + pages);
    }
}

// An answer that lists one order over a whole page cannot be paged on from: it is a malformed
// answer at once, not a reason to walk every day since the start.
TEST_F(BinanceHistory, AnOrderRepeatedOverThePageIsMalformedAtOnce) {
    ScopedClock fake(std::make_shared<FakeClock>());
    const std::string key = sim().binance_account().api_key;
    const std::string id = sim().place_order(key, "BTCUSDT", outside_buy("0.01", "1000")).order_id;
    const struct {
        const char* name;
        std::int64_t since;
        int requests;
    } cases[] = {
        // The day-window of 1970 is empty; the newest page is the order a thousand times.
        {"from time 0", 0, 2},
        {"from the order's day", clock::utc_ms() - 3'600'000, 1},
    };
    auto client = open("binance");
    client->load_markets();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim().clear_faults();
        sim().inject_fault(repeated_order("/api/v3/allOrders"));
        sim().clear_request_log();
        const std::string error = malformed_of([&] { client->fetch_orders("BTC/USDT", c.since); });
        EXPECT_NE(error.find("malformed answer: order " + id + " listed twice"), std::string::npos)
            << error;
        EXPECT_EQ(requests("GET /api/v3/allOrders"), c.requests);
    }
}

// OKX keeps a week of finished orders in orders-history; a round of three days pages through it
// (100 a page, newest first) without the archive.
using OkxHistory = SimTest;

TEST_F(OkxHistory, EveryOrderOfAThreeDayRound) {
    ScopedClock fake(std::make_shared<FakeClock>());
    const std::string key = sim().okx_account().api_key;
    sim().set_balance(key, "USDT", "10000000");
    const auto buy = [&] {
        return sim().place_order(key, "BTC-USDT", outside_buy("0.01", "1000")).order_id;
    };
    buy();
    sim().fill_order(key, buy());  // an earlier round
    clock::current()->sleep_for(3600);
    const std::int64_t since = clock::utc_ms();
    std::vector<std::string> filled, resting;
    for (const int count : {120, 2, 1}) {
        std::vector<std::string> day;
        for (int i = 0; i < count; ++i) {
            day.push_back(buy());
        }
        sim().fill_orders(key, day);
        filled.insert(filled.end(), day.begin(), day.end());
        resting.push_back(buy());
        clock::current()->sleep_for(86400);
    }
    auto client = open("okx");
    client->load_markets();
    sim().clear_request_log();
    const auto ids = [](const Record& list) {
        std::vector<std::string> out;
        for (const auto& o : list) {
            out.push_back(o["id"].get<std::string>());
        }
        return out;
    };
    EXPECT_EQ(ids(client->fetch_closed_orders("BTC/USDT", since)), filled);
    EXPECT_EQ(ids(client->fetch_open_orders("BTC/USDT", since)), resting);
    EXPECT_EQ(requests("GET /api/v5/trade/orders-history"), 2);
    EXPECT_EQ(requests("GET /api/v5/trade/orders-history-archive"), 0);
}

// OKX pages by the last order's id: a page of one order repeated would leave its cursor where it
// was, so it is malformed on the first request, open orders and closed alike.
TEST_F(OkxHistory, AnOrderRepeatedOverThePageIsMalformedAtOnce) {
    const std::string key = sim().okx_account().api_key;
    sim().set_balance(key, "USDT", "10000000");
    const std::int64_t since = clock::utc_ms() - 1000;
    const std::string filled =
        sim().place_order(key, "BTC-USDT", outside_buy("0.01", "1000")).order_id;
    sim().fill_order(key, filled);
    const std::string resting =
        sim().place_order(key, "BTC-USDT", outside_buy("0.01", "1000")).order_id;
    auto client = open("okx");
    client->load_markets();
    const struct {
        const char* route;
        std::string id;
        std::function<void()> list;
    } cases[] = {
        {"GET /api/v5/trade/orders-history", filled,
         [&] { client->fetch_closed_orders("BTC/USDT", since); }},
        {"GET /api/v5/trade/orders-pending", resting,
         [&] { client->fetch_open_orders("BTC/USDT", since); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        sim().clear_faults();
        sim().inject_fault(repeated_order(std::string(c.route).substr(4)));
        sim().clear_request_log();
        const std::string error = malformed_of(c.list);
        EXPECT_NE(error.find("malformed answer: order " + c.id + " listed twice"),
                  std::string::npos)
            << error;
        EXPECT_EQ(requests(c.route), 1);
    }
}

}  // namespace
}  // namespace tarvel::client::testing
