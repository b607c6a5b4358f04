#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "answer_kind.h"
#include "base/clock.h"
#include "sim_fixture.h"

namespace tarvel::client::testing {
namespace {

using exchange_sim::Fault;
using exchange_sim::FaultKind;

// A placement whose outcome the client cannot see must end as exactly one order on the exchange,
// whatever went wrong on the way.
class PlacementTest : public VenueTest {
  protected:
    std::string placement_path() const {
        return venue().id == "binance" ? "/api/v3/order" : "/api/v5/trade/order";
    }

    std::vector<exchange_sim::OrderInfo> with_client_id(const std::string& client_id) {
        std::vector<exchange_sim::OrderInfo> out;
        for (const auto& o : sim().orders(api_key())) {
            if (o.client_order_id == client_id) {
                out.push_back(o);
            }
        }
        return out;
    }

    Record place(Client& c, const std::string& client_id) {
        return c.create_order("BTC/USDT", "limit", "buy", 0.001, 30000.0,
                              Record{{"clientOrderId", client_id}});
    }
};

struct Outcome {
    const char* name;
    FaultKind kind;
    bool execute;
    // The faulted requests: "POST" the placement only, "" the placement and the look-up after it.
    const char* method;
    int count;
    // The first sending gives the order's record; otherwise it raises a network error and a
    // second sending with the same id places it (or finds it refused as a duplicate).
    bool found;
    int status = 0;
};

TEST_P(PlacementTest, EveryOutcomeEndsAsOneOrderUnderItsClientId) {
    // Far past the client's limit, so that a time-out is the client's, never a late answer.
    auto c = client(with_timeout(300));
    const Outcome outcomes[] = {
        {"answered", FaultKind::kServerError, false, "POST", 0, true},
        {"timeoutbefore", FaultKind::kTimeout, false, "POST", 1, false},
        {"timeoutafter", FaultKind::kTimeout, true, "POST", 1, true},
        {"fivexxbefore", FaultKind::kServerError, false, "POST", 1, false},
        {"fivexxafter", FaultKind::kServerError, true, "POST", 1, true},
        // Binance's "server busy" 503 reads as throttling, yet a 5xx leaves the outcome open.
        {"busyafter", FaultKind::kServerError, true, "POST", 1, true, 503},
        {"droppedbefore", FaultKind::kDropped, false, "POST", 1, false},
        {"droppedafter", FaultKind::kDropped, true, "POST", 1, true},
        // Carried out, then the look-up fails as well: unknown still; the second sending meets
        // the exchange's duplicate refusal and finds the first.
        {"droppedlookupfails", FaultKind::kDropped, true, "", 2, false},
    };
    for (const Outcome& o : outcomes) {
        SCOPED_TRACE(o.name);
        const std::string id = std::string("t") + o.name;
        if (o.count > 0) {
            Fault f;
            f.kind = o.kind;
            f.execute = o.execute;
            f.delay_ms = 1500;
            f.count = o.count;
            f.status = o.status;
            f.endpoint = (*o.method != '\0' ? std::string(o.method) + " " : "") + placement_path();
            sim().inject_fault(f);
        }
        Record order;
        if (o.found) {
            order = place(*c, id);
        } else {
            EXPECT_EQ(kind_of([&] { place(*c, id); }), "network error");
            order = place(*c, id);
        }
        const auto placed = with_client_id(id);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(order["id"], placed[0].order_id);
        EXPECT_EQ(order["clientOrderId"], id);
        EXPECT_EQ(placed[0].quantity, "0.001");
        EXPECT_EQ(placed[0].price, "30000");
    }
    EXPECT_EQ(sim().orders(api_key()).size(), std::size(outcomes));
}

TEST_P(PlacementTest, ADuplicateIdIsTheSameOrder) {
    auto c = client();
    const Record first = place(*c, "again1");
    // Sent again with its id while it is open: the exchange refuses it, and the answer is the
    // order that already stands.
    const Record second = place(*c, "again1");
    EXPECT_EQ(second["id"], first["id"]);
    EXPECT_EQ(second["clientOrderId"], "again1");
    EXPECT_EQ(second["status"], "open");
    EXPECT_EQ(with_client_id("again1").size(), 1u);

    // The exchange's own parameter name is taken as well.
    const std::string wire_key = venue().id == "binance" ? "newClientOrderId" : "clOrdId";
    const Record third =
        c->create_order("BTC/USDT", "limit", "buy", 0.001, 30000.0, Record{{wire_key, "again1"}});
    EXPECT_EQ(third["id"], first["id"]);
    EXPECT_EQ(sim().orders(api_key()).size(), 1u);
}

TEST_P(PlacementTest, IdsAreMadeFreshForEachPlacementAndFitBothExchanges) {
    auto c = client();
    const std::regex form("^tv[0-9a-f]{30}$");
    const Record a = c->create_order("BTC/USDT", "limit", "buy", 0.001, 30000.0);
    const Record b = c->create_order("BTC/USDT", "limit", "buy", 0.001, 30000.0);
    ASSERT_TRUE(a["clientOrderId"].is_string());
    ASSERT_TRUE(b["clientOrderId"].is_string());
    EXPECT_TRUE(std::regex_match(a["clientOrderId"].get<std::string>(), form));
    EXPECT_NE(a["clientOrderId"], b["clientOrderId"]);
    EXPECT_EQ(sim().order(api_key(), a["id"].get<std::string>()).client_order_id,
              a["clientOrderId"]);

    const auto found = c->find_order_by_client_id(b["clientOrderId"], "BTC/USDT");
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)["id"], b["id"]);
    EXPECT_EQ((*found)["status"], "open");
    EXPECT_FALSE(c->find_order_by_client_id("tvnosuchorder", "BTC/USDT"));
}

TEST_P(PlacementTest, ThrottlingIsNotLookedUp) {
    // The client waits out each throttled answer's Retry-After: on a fake clock, not in real time.
    ScopedClock fake_clock(std::make_shared<FakeClock>(clock::utc_ms()));
    auto c = client();
    Fault f;
    f.kind = FaultKind::kRateLimited;
    f.endpoint = "POST " + placement_path();
    sim().inject_fault(f);
    EXPECT_EQ(kind_of([&] { place(*c, "throttled1"); }), "rate-limit error");
    EXPECT_EQ(requests("GET " + placement_path()), 0);
    EXPECT_TRUE(sim().orders(api_key()).empty());
}

INSTANTIATE_TEST_SUITE_P(Exchanges, PlacementTest, ::testing::Values(kBinance, kOkx), venue_name);

}  // namespace
}  // namespace tarvel::client::testing
