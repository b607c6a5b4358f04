// The market soak: bots long and short on both exchanges, each on its own account, trade against
// the simulator with fees on, a price that wanders across their ladders, partial fills, take-profit
// orders cancelled from outside and about 5 % of requests failing, until a number of rounds are
// booked (placements carried out behind a lost answer among the faults in the first). Then the
// market stops and the checks of soak_driver.h run.
//
// Short version by default; the long one by environment, for example
//   TARVEL_SOAK_ROUNDS=400 TARVEL_SOAK_BOTS=16 TARVEL_SOAK_SEED=7 soak_tests
//   --gtest_filter='MarketSoak.*'
#include <gtest/gtest.h>

#include "soak_driver.h"

namespace tarvel::soak {
namespace {

// Checks that fail today, with the fault behind each; none since the engine takes partly filled
// entry orders into the position. A check goes on this list only while the engine is known to
// break it; TARVEL_SOAK_STRICT=1 fails on every check meanwhile.
const std::map<std::string, std::string> kMarketKnownFailing = {};

TEST(MarketSoak, BotsOnBothExchangesKeepOneTakeProfitAndBookEveryFill) {
    SoakOptions o;
    o.name = "market";
    // Among the faults, placements that the exchange carries out and whose answer is then lost:
    // each must end as exactly one order.
    o.placement_lost = true;
    InProcessSoak soak(o.with_env());
    soak.run();
    judge(soak.findings(), kMarketKnownFailing);
}

// The fee of every fill is taken in BNB where the account holds it (Binance, which has a BNB/USDT
// market to convert at; OKX has none, so its fees stay in the asset received).
TEST(MarketSoak, FeesInAThirdAssetKeepTheBookingsEqualToTheFills) {
    SoakOptions o;
    o.name = "market, fees in BNB";
    o.fee_asset = "BNB";
    InProcessSoak soak(o.with_env());
    soak.run();
    judge(soak.findings(), kMarketKnownFailing);
}

}  // namespace
}  // namespace tarvel::soak
