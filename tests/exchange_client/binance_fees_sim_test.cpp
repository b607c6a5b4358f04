// Binance order records carry the fees that their trades paid, on every path that builds them,
// and read each order's trades once per fill change.

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "answer_kind.h"
#include "base/clock.h"
#include "sim_fixture.h"

namespace tarvel::client::testing {
namespace {

using exchange_sim::Exchange;

Record fee(double cost, const char* currency) {
    return Record{{"cost", cost}, {"currency", currency}};
}

class BinanceFees : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        since_ = clock::utc_ms() - 1000;
        client_ = open("binance");
        client_->load_markets();
    }
    static std::string key() { return sim().binance_account().api_key; }
    static int trades_read() { return requests("GET /api/v3/myTrades"); }
    static void set_price(const std::string& price) {
        sim().set_price(Exchange::kBinance, "BTCUSDT", price);
    }
    std::string limit(const std::string& side, double amount, double price) {
        return client_->create_order("BTC/USDT", "limit", side, amount, price)["id"];
    }
    // The order as each listing shows it.
    static Record find(const Record& list, const std::string& id) {
        for (const auto& o : list) {
            if (o["id"] == id) {
                return o;
            }
        }
        ADD_FAILURE() << "order " << id << " not listed";
        return nullptr;
    }

    std::int64_t since_ = 0;
    std::unique_ptr<Client> client_;
};

TEST_F(BinanceFees, FilledOrdersCarryTheFeesTheirTradesPaid) {
    struct Case {
        const char* name;
        std::function<std::string()> act;  // gives the id of a filled order
        Record fee;
        Record fees;
    };
    const std::vector<Case> cases = {
        {"buy, fee in base",
         [&] {
             const std::string id = limit("buy", 0.01, 41000.0);
             set_price("40999");
             return id;
         },
         fee(0.00001, "BTC"), Record::array({fee(0.00001, "BTC")})},
        {"sell, fee in quote",
         [&] {
             const std::string id = limit("sell", 0.01, 43000.0);
             set_price("43000.01");
             return id;
         },
         fee(0.43, "USDT"), Record::array({fee(0.43, "USDT")})},
        {"fee in BNB",
         [&] {
             sim().set_fees({"0.001", "0.001", "BNB"});
             const std::string id = limit("buy", 0.01, 41000.0);
             set_price("40999");  // 0.41 USDT at 310 USDT per BNB
             return id;
         },
         fee(0.00132258, "BNB"), Record::array({fee(0.00132258, "BNB")})},
        {"BNB runs out mid-order",
         [&] {
             sim().set_fees({"0.001", "0.001", "BNB"});
             sim().set_balance(key(), "BNB", "0.001");
             const std::string id = limit("buy", 0.01, 41000.0);
             sim().fill_order(key(), id, "0.004");  // 0.00052903 BNB
             set_price("40999");                    // 0.00079354 BNB is not there: BTC
             return id;
         },
         fee(0.000006, "BTC"), Record::array({fee(0.00052903, "BNB"), fee(0.000006, "BTC")})},
    };
    for (const Case& c : cases) {
        SetUp();
        const std::string id = c.act();
        sim().clear_request_log();
        const Record one = client_->fetch_order(id, "BTC/USDT");
        EXPECT_EQ(one["status"], "closed") << c.name;
        EXPECT_EQ(one["fee"], c.fee) << c.name;
        EXPECT_EQ(one["fees"], c.fees) << c.name;
        EXPECT_EQ(trades_read(), 1) << c.name;
        for (const Record& listed : {find(client_->fetch_orders("BTC/USDT", since_), id),
                                     find(client_->fetch_closed_orders("BTC/USDT", since_), id)}) {
            EXPECT_EQ(listed["fee"], c.fee) << c.name;
            EXPECT_EQ(listed["fees"], c.fees) << c.name;
        }
        EXPECT_EQ(trades_read(), 1) << c.name;
    }
}

TEST_F(BinanceFees, ASecondFillReadsTheTradesOnceMore) {
    const std::string id = limit("buy", 0.01, 41000.0);
    sim().fill_order(key(), id, "0.004");
    sim().clear_request_log();
    for (int i = 0; i < 3; ++i) {
        const Record open = find(client_->fetch_open_orders("BTC/USDT"), id);
        EXPECT_EQ(open["filled"], 0.004);
        EXPECT_EQ(open["fee"], fee(0.000004, "BTC"));
    }
    EXPECT_EQ(client_->fetch_order(id, "BTC/USDT")["fee"], fee(0.000004, "BTC"));
    EXPECT_EQ(trades_read(), 1);

    set_price("40999");
    for (int i = 0; i < 3; ++i) {
        const Record done = find(client_->fetch_orders("BTC/USDT", since_), id);
        EXPECT_EQ(done["status"], "closed");
        EXPECT_EQ(done["fee"], fee(0.00001, "BTC"));
    }
    EXPECT_EQ(trades_read(), 2);
    // An open order with nothing filled needs no trades and has paid nothing.
    const std::string resting = limit("buy", 0.01, 30000.0);
    const Record fresh = find(client_->fetch_open_orders("BTC/USDT"), resting);
    EXPECT_TRUE(fresh["fee"].is_null());
    EXPECT_EQ(fresh["fees"], Record::array());
    EXPECT_EQ(trades_read(), 2);
}

TEST_F(BinanceFees, RepeatedListingsOfFilledOrdersCostNoFurtherTradeReads) {
    sim().set_balance(key(), "USDT", "1000000");
    for (int i = 0; i < 40; ++i) {
        const std::string id =
            sim().place_order(key(), "BTCUSDT", outside_buy("0.001", "30000")).order_id;
        if (i % 4 != 0) {
            sim().fill_order(key(), id);
        }
    }
    sim().clear_request_log();
    const Record first = client_->fetch_orders("BTC/USDT", since_);
    ASSERT_EQ(first.size(), 40u);
    EXPECT_EQ(trades_read(), 30);
    for (const auto& o : first) {
        EXPECT_EQ(o["fee"].is_null(), o["status"] == "open") << o["id"];
    }

    sim().clear_request_log();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(client_->fetch_orders("BTC/USDT", since_), first);
        EXPECT_EQ(client_->fetch_closed_orders("BTC/USDT", since_).size(), 30u);
        EXPECT_EQ(client_->fetch_open_orders("BTC/USDT").size(), 10u);
    }
    EXPECT_EQ(trades_read(), 0);
    // allOrders twice and openOrders once per round: the listings' own weight alone.
    EXPECT_EQ(sim().request_log().binance_weight, 3 * (20 + 20 + 6));
}

TEST_F(BinanceFees, PlacementAnswersCarryTheirFills) {
    sim().clear_request_log();
    const Record market = client_->create_order("BTC/USDT", "market", "buy", 0.01, std::nullopt);
    EXPECT_EQ(market["fee"], fee(0.00001, "BTC"));
    EXPECT_EQ(market["fees"], Record::array({fee(0.00001, "BTC")}));
    const Record again = client_->fetch_order(market["id"], "BTC/USDT");
    EXPECT_EQ(again["fee"], fee(0.00001, "BTC"));
    EXPECT_EQ(trades_read(), 0);  // the fills were in the answer and are remembered

    // A RESULT answer lists no fills: its trades tell the fee.
    const Record crossing = client_->create_order("BTC/USDT", "limit", "sell", 0.01, 41000.0,
                                                  {{"newOrderRespType", "RESULT"}});
    EXPECT_EQ(crossing["status"], "closed");
    EXPECT_EQ(crossing["fee"], fee(0.42, "USDT"));
    EXPECT_EQ(trades_read(), 1);
}

TEST_F(BinanceFees, AFailedTradesReadFailsLikeTheListingAndIsNotRemembered) {
    // The client waits out each throttled answer's Retry-After: on a fake clock, not in real time.
    ScopedClock fake_clock(std::make_shared<FakeClock>(clock::utc_ms()));
    const std::string id = limit("buy", 0.01, 41000.0);
    struct Path {
        const char* name;
        std::function<Record()> read;
    };
    const Path paths[] = {
        {"fetch_order", [&] { return client_->fetch_order(id, "BTC/USDT"); }},
        {"fetch_open_orders", [&] { return find(client_->fetch_open_orders("BTC/USDT"), id); }},
        {"fetch_orders", [&] { return find(client_->fetch_orders("BTC/USDT", since_), id); }},
    };
    const std::pair<exchange_sim::FaultKind, const char*> faults[] = {
        {exchange_sim::FaultKind::kServerError, "network error"},
        {exchange_sim::FaultKind::kRateLimited, "rate-limit error"},
    };
    double filled = 0.0;
    for (const auto& path : paths) {
        for (const auto& [kind, expected] : faults) {
            sim().fill_order(key(), id, "0.001");  // a fill change: the trades must be read
            filled += 0.001;
            exchange_sim::Fault fault;
            fault.kind = kind;
            fault.endpoint = "/api/v3/myTrades";
            sim().inject_fault(fault);
            sim().clear_request_log();
            EXPECT_EQ(kind_of([&] { path.read(); }), expected) << path.name;
            const Record o = path.read();
            EXPECT_NEAR(o["fee"]["cost"].get<double>(), filled * 0.001, 1e-12) << path.name;
            EXPECT_EQ(trades_read(), 2) << path.name;
        }
    }

    // A placement stands even when its trades cannot be read: the fee comes with the next read.
    exchange_sim::Fault fault;
    fault.kind = exchange_sim::FaultKind::kServerError;
    fault.endpoint = "/api/v3/myTrades";
    sim().inject_fault(fault);
    const Record placed = client_->create_order("BTC/USDT", "limit", "buy", 0.01, 43000.0,
                                                {{"newOrderRespType", "RESULT"}});
    EXPECT_EQ(placed["status"], "closed");
    EXPECT_TRUE(placed["fee"].is_null());
    EXPECT_TRUE(placed["fees"].is_null());
    EXPECT_EQ(sim().order(key(), placed["id"]).status, "FILLED");
    EXPECT_EQ(client_->fetch_order(placed["id"], "BTC/USDT")["fee"], fee(0.00001, "BTC"));
}

TEST_F(BinanceFees, AnOrderWithMoreThanAPageOfTrades) {
    const std::string id = limit("buy", 0.01001, 41000.0);
    for (int i = 0; i < 1001; ++i) {
        sim().fill_order(key(), id, "0.00001");  // 0.00000001 BTC each
    }
    sim().clear_request_log();
    const Record o = client_->fetch_order(id, "BTC/USDT");
    EXPECT_EQ(o["status"], "closed");
    EXPECT_EQ(o["fee"], fee(0.00001001, "BTC"));
    // The newest page was full, so the trades were read again from the first: 1000, then 1.
    EXPECT_EQ(trades_read(), 3);
}

TEST_F(BinanceFees, ThreadsShareOneCache) {
    sim().set_balance(key(), "USDT", "1000000");
    for (int i = 0; i < 10; ++i) {
        sim().fill_order(
            key(), sim().place_order(key(), "BTCUSDT", outside_buy("0.001", "30000")).order_id);
    }
    sim().clear_request_log();
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            try {
                for (int i = 0; i < 5; ++i) {
                    for (const auto& o : client_->fetch_orders("BTC/USDT", since_)) {
                        EXPECT_EQ(o["fee"], fee(0.000001, "BTC"));
                    }
                }
            } catch (const std::exception& e) {
                std::lock_guard lock(failures_mutex);
                failures.emplace_back(e.what());
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    ASSERT_TRUE(failures.empty()) << failures.front();
    // Threads that missed together may each have read an order once; never more.
    EXPECT_GE(trades_read(), 10);
    EXPECT_LE(trades_read(), 80);
    sim().clear_request_log();
    EXPECT_EQ(client_->fetch_orders("BTC/USDT", since_).size(), 10u);
    EXPECT_EQ(trades_read(), 0);
}

}  // namespace
}  // namespace tarvel::client::testing
