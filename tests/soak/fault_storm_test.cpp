// The fault storm: the market soak with 10 % of requests failing, across every kind of fault the
// simulator has but a placement carried out behind a lost answer. No round may get stuck, no
// order may be carried out twice, and every booking must equal the simulator's fills.
//
// Short version by default; the long one by environment, for example
//   TARVEL_SOAK_ROUNDS=100 TARVEL_SOAK_SEED=3 soak_tests --gtest_filter='FaultStorm.*'
#include <gtest/gtest.h>

#include "soak_driver.h"

namespace tarvel::soak {
namespace {

// Checks that fail today, with the fault behind each (see market_soak_test.cpp).
const std::map<std::string, std::string> kStormKnownFailing = {
    // No check is known to fail.
};

TEST(FaultStorm, TenPercentOfRequestsFailingLeaveNoRoundStuckAndEveryFillBooked) {
    SoakOptions o;
    o.name = "fault storm";
    o.storm = true;
    o.fault_rate = 0.10;
    InProcessSoak soak(o.with_env());
    soak.run();
    judge(soak.findings(), kStormKnownFailing);
}

// The storm on shared accounts: bots two by two on an account and pair beside the user's hand
// trading, each judged by its own orders (see the market soak's shared test).
TEST(FaultStorm, BotsSharingAnAccountWithTheUserKeepToTheirOwnOrdersThroughTheStorm) {
    SoakOptions o;
    o.name = "fault storm, shared accounts";
    o.storm = true;
    o.fault_rate = 0.10;
    o.shared = true;
    o.bots = 4;
    InProcessSoak soak(o.with_env());
    soak.run();
    judge(soak.findings(), kStormKnownFailing);
}

}  // namespace
}  // namespace tarvel::soak
