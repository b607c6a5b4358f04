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

// No check is known to fail (see market_soak_test.cpp for how one would be marked).
const std::map<std::string, std::string> kStormKnownFailing = {};

TEST(FaultStorm, TenPercentOfRequestsFailingLeaveNoRoundStuckAndEveryFillBooked) {
    SoakOptions o;
    o.name = "fault storm";
    o.storm = true;
    o.fault_rate = 0.10;
    InProcessSoak soak(o.with_env());
    soak.run();
    judge(soak.findings(), kStormKnownFailing);
}

}  // namespace
}  // namespace tarvel::soak
