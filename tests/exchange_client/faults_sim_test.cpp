#include <gtest/gtest.h>

#include <cstdlib>

#include "answer_kind.h"
#include "base/clock.h"
#include "sim_fixture.h"

namespace tarvel::client::testing {
namespace {

using exchange_sim::Fault;
using exchange_sim::FaultKind;

std::string balance_route(const Venue& v) {
    return v.id == "binance" ? "GET /api/v3/account" : "GET /api/v5/account/balance";
}

std::string time_route(const Venue& v) {
    return v.id == "binance" ? "GET /api/v3/time" : "GET /api/v5/public/time";
}

struct FaultCase {
    const char* name;
    Fault fault;
    const char* binance_kind;
    const char* okx_kind;
};

Fault custom(int status, std::string code, std::string message) {
    Fault f;
    f.kind = FaultKind::kCustom;
    f.status = status;
    f.code = std::move(code);
    f.message = std::move(message);
    return f;
}

Fault of_kind(FaultKind kind, int status = 0) {
    Fault f;
    f.kind = kind;
    f.status = status;
    f.delay_ms = 800;
    return f;
}

class FaultTest : public VenueTest {};

// Every injected fault comes back as its kind, and no error text carries a secret.
TEST_P(FaultTest, InjectedFaultsByKind) {
    // The client waits out each throttled answer's Retry-After: on a fake clock, not in real time.
    ScopedClock fake_clock(std::make_shared<FakeClock>(clock::utc_ms()));
    const FaultCase cases[] = {
        {"auth", of_kind(FaultKind::kAuthError), "authentication error", "authentication error"},
        {"429", of_kind(FaultKind::kRateLimited), "rate-limit error", "rate-limit error"},
        // OKX has no ban status of its own: the simulator answers 418 with its rate-limit code.
        {"418", of_kind(FaultKind::kBanned), "DDoS-protection error", "rate-limit error"},
        {"403", custom(403, "", "blocked"), "DDoS-protection error", "DDoS-protection error"},
        {"500", of_kind(FaultKind::kServerError), "network error", "network error"},
        {"503", of_kind(FaultKind::kServerError, 503), "DDoS-protection error", "network error"},
        {"504", of_kind(FaultKind::kServerError, 504), "network error", "network error"},
        {"time-out", of_kind(FaultKind::kTimeout), "network error", "network error"},
        {"dropped", of_kind(FaultKind::kDropped), "network error", "network error"},
        {"funds",
         custom(0, venue().id == "binance" ? "-2010" : "51008",
                venue().id == "binance" ? "Account has insufficient balance for requested action."
                                        : "Insufficient balance"),
         "insufficient-funds error", "insufficient-funds error"},
        {"unknown code", custom(0, venue().id == "binance" ? "-1199" : "58000", "new"),
         "exchange-reported error", "exchange-reported error"},
    };
    const auto a = account(venue().id);
    auto c = client();
    // A short request limit for the time-out case only; the simulator holds its answer 800 ms.
    auto impatient = client(with_timeout(300));
    for (const auto& fc : cases) {
        Fault f = fc.fault;
        f.endpoint = balance_route(venue());
        sim().inject_fault(f);
        std::string what;
        const std::string kind = kind_of([&] {
            try {
                (fc.fault.kind == FaultKind::kTimeout ? impatient : c)->fetch_balance();
            } catch (const ClientError& e) {
                what = e.what();
                throw;
            }
        });
        EXPECT_EQ(kind, venue().id == "binance" ? fc.binance_kind : fc.okx_kind) << fc.name;
        EXPECT_EQ(what.find(a.secret), std::string::npos) << what;
        EXPECT_EQ(what.find("signature="), std::string::npos) << what;
        if (!a.passphrase.empty()) {
            EXPECT_EQ(what.find(a.passphrase), std::string::npos) << what;
        }
        sim().clear_faults();
    }
    // The client is still good for the next call.
    EXPECT_EQ(c->fetch_balance()["USDT"]["free"], 10000.0);
}

TEST_P(FaultTest, TimeOutNamesTheRequestNotItsQuery) {
    auto c = client(with_timeout(200));
    Fault f = of_kind(FaultKind::kTimeout);
    f.endpoint = balance_route(venue());
    sim().inject_fault(f);
    try {
        c->fetch_balance();
        FAIL();
    } catch (const NetworkError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("timed out"), std::string::npos) << what;
        EXPECT_NE(what.find(balance_route(venue()).substr(4)), std::string::npos) << what;
        EXPECT_EQ(what.find('?'), std::string::npos) << what;
    }
}

TEST_P(FaultTest, ClockSkewResyncsOnceAndRetriesOnce) {
    auto c = client();
    Fault skew = of_kind(FaultKind::kClockSkew);
    skew.endpoint = balance_route(venue());
    sim().inject_fault(skew);
    EXPECT_EQ(c->fetch_balance()["USDT"]["free"], 10000.0);
    EXPECT_EQ(requests(time_route(venue())), 1);
    EXPECT_EQ(requests(balance_route(venue())), 2);
    EXPECT_LE(std::abs(c->time_offset_ms()), 1000);  // same clock on both sides here

    // Skewed again on the retry: an exchange error, never an authentication error.
    sim().clear_request_log();
    skew.count = 2;
    sim().inject_fault(skew);
    EXPECT_EQ(kind_of([&] { c->fetch_balance(); }), "exchange-reported error");
    EXPECT_EQ(requests(time_route(venue())), 1);
    EXPECT_EQ(requests(balance_route(venue())), 2);
}

TEST_P(FaultTest, PlacementFaultsKeepTheirKind) {
    // The client waits out each throttled answer's Retry-After: on a fake clock, not in real time.
    ScopedClock fake_clock(std::make_shared<FakeClock>(clock::utc_ms()));
    auto c = client();
    const std::string route =
        venue().id == "binance" ? "POST /api/v3/order" : "POST /api/v5/trade/order";
    Fault f = of_kind(FaultKind::kServerError);
    f.endpoint = route;
    sim().inject_fault(f);
    EXPECT_EQ(kind_of([&] { c->create_order("BTC/USDT", "limit", "buy", 0.001, 40000.0); }),
              "network error");
    f = of_kind(FaultKind::kRateLimited);
    f.endpoint = route;
    sim().inject_fault(f);
    EXPECT_EQ(kind_of([&] { c->create_order("BTC/USDT", "limit", "buy", 0.001, 40000.0); }),
              "rate-limit error");
    EXPECT_TRUE(c->fetch_open_orders("BTC/USDT").empty());
}

INSTANTIATE_TEST_SUITE_P(Exchanges, FaultTest, ::testing::Values(kBinance, kOkx), venue_name);

}  // namespace
}  // namespace tarvel::client::testing
