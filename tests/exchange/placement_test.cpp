#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "adapter_fixture.h"
#include "exceptions/exceptions.h"

namespace tarvel {
namespace {

using exchange_sim::Fault;
using exchange_sim::FaultKind;
using testing::AdapterTest;

// The adapter sends one order under one client order id however often it has to try, so a
// placement whose answer is lost never becomes two orders.
class PlacementTest : public AdapterTest {
  protected:
    // A client limit well below the faults' delay: a time-out is the client's.
    Record quick_connection() const {
        Record c = connection();
        c["request_timeout_ms"] = 300;
        return c;
    }

    std::shared_ptr<Exchange> adapter(const std::string& id) {
        if (id == "binance") {
            const auto a = sim.binance_account();
            return std::make_shared<Binance>("binance", a.api_key, a.secret, quick_connection());
        }
        const auto a = sim.okx_account();
        return std::make_shared<Okx>("okx", a.api_key, a.secret, a.passphrase, quick_connection());
    }

    std::string key(const std::string& id) const {
        return id == "binance" ? sim.binance_account().api_key : sim.okx_account().api_key;
    }

    static std::string path(const std::string& id) {
        return id == "binance" ? "/api/v3/order" : "/api/v5/trade/order";
    }

    testing::AutoClock fake;
};

struct PlacementCase {
    const char* name;
    FaultKind kind;
    bool execute;
    // "POST": the placements only; "GET": the look-ups only; "": both.
    const char* method;
    int count;
};

TEST_F(PlacementTest, EveryOutcomeEndsAsOneOrderAndItsRecord) {
    const PlacementCase cases[] = {
        {"answered", FaultKind::kServerError, false, "POST", 0},
        // Not carried out: the look-up finds nothing and the retry places it.
        {"time-out before", FaultKind::kTimeout, false, "POST", 1},
        {"5xx before", FaultKind::kServerError, false, "POST", 1},
        {"dropped before", FaultKind::kDropped, false, "POST", 1},
        // Carried out: the look-up by the client order id finds it.
        {"time-out after", FaultKind::kTimeout, true, "POST", 1},
        {"5xx after", FaultKind::kServerError, true, "POST", 1},
        {"dropped after", FaultKind::kDropped, true, "POST", 1},
        // Carried out, and its look-up fails too: the retry looks again before it sends.
        {"dropped after, look-ups fail", FaultKind::kDropped, true, "", 3},
        // Never carried out, and every look-up fails: each retry tries the look-up first, and
        // sends only once a look-up tells that the order is not there.
        {"5xx before, look-ups fail", FaultKind::kServerError, false, "", 3},
    };
    for (const std::string id : {"binance", "okx"}) {
        const auto a = adapter(id);
        for (const PlacementCase& c : cases) {
            SCOPED_TRACE(id + ": " + c.name);
            sim.reset();
            if (c.count > 0) {
                Fault f;
                f.kind = c.kind;
                f.execute = c.execute;
                f.delay_ms = 1500;
                f.count = c.count;
                f.endpoint = (*c.method != '\0' ? std::string(c.method) + " " : "") + path(id);
                sim.inject_fault(f);
            }
            const Record order = a->create_order("BTC/USDT", "limit", "buy", 0.001, 30000.0);
            const auto placed = sim.orders(key(id));
            ASSERT_EQ(placed.size(), 1u);
            EXPECT_EQ(order["id"], placed[0].order_id);
            EXPECT_EQ(order["clientOrderId"], placed[0].client_order_id);
            EXPECT_EQ(placed[0].quantity, "0.001");
            EXPECT_EQ(placed[0].side, "BUY");
        }
    }
}

TEST_F(PlacementTest, TheCallersIdIsSentAndADuplicateRefusalGivesTheStandingOrder) {
    for (const std::string id : {"binance", "okx"}) {
        SCOPED_TRACE(id);
        sim.reset();
        const auto a = adapter(id);
        OrderRequest request{.pair = "BTC/USDT",
                             .order_type = "limit",
                             .side = "buy",
                             .amount = 0.001,
                             .rate = 30000.0,
                             .client_order_id = "bot7row3"};
        const Record first = a->create_order(request);
        EXPECT_EQ(first["clientOrderId"], "bot7row3");
        // The engine sends the same order again after it lost track of the first answer.
        const Record again = a->create_order(request);
        EXPECT_EQ(again["id"], first["id"]);
        EXPECT_EQ(again["clientOrderId"], "bot7row3");
        ASSERT_EQ(sim.orders(key(id)).size(), 1u);
        EXPECT_EQ(sim.orders(key(id))[0].client_order_id, "bot7row3");
    }
}

TEST_F(PlacementTest, AnOrderThatFilledAtOnceIsFoundBeforeItIsSentAgain) {
    // A filled order no longer blocks its id on either exchange: only the look-up before a
    // retry keeps a market order whose answer was lost from being bought twice.
    for (const std::string id : {"binance", "okx"}) {
        SCOPED_TRACE(id);
        sim.reset();
        const auto a = adapter(id);
        Fault lost;
        lost.kind = FaultKind::kDropped;
        lost.execute = true;
        lost.endpoint = path(id);
        lost.count = 2;  // the placement and the client's look-up after it
        sim.inject_fault(lost);
        const Record order = a->create_order("BTC/USDT", "market", "buy", 0.001, 0.0);
        const auto placed = sim.orders(key(id));
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0].status, "FILLED");
        EXPECT_EQ(order["id"], placed[0].order_id);
        EXPECT_EQ(order["status"], "closed");
    }
}

TEST_F(PlacementTest, APlacementThatKeepsFailingRaisesAndLeavesNoOrder) {
    for (const std::string id : {"binance", "okx"}) {
        SCOPED_TRACE(id);
        sim.reset();
        const auto a = adapter(id);
        Fault f;
        f.kind = FaultKind::kServerError;
        f.endpoint = "POST " + path(id);
        f.count = 5;
        sim.inject_fault(f);
        EXPECT_THROW(a->create_order("BTC/USDT", "limit", "buy", 0.001, 30000.0), TemporaryError);
        EXPECT_TRUE(sim.orders(key(id)).empty());
        // Refusals that no retry changes are raised at once.
        sim.set_balance(key(id), "USDT", "1");
        sim.clear_request_log();
        EXPECT_THROW(a->create_order("BTC/USDT", "limit", "buy", 0.001, 30000.0),
                     InsufficientFundsError);
        EXPECT_EQ(requests("POST " + path(id)), 1);
    }
}

}  // namespace
}  // namespace tarvel
