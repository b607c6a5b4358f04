// The market soak: bots long and short on both exchanges, each on its own account, trade against
// the simulator with fees on, a price that wanders across their ladders, partial fills, take-profit
// orders cancelled from outside and about 5 % of requests failing, until a number of rounds are
// booked (placements carried out behind a lost answer among the faults in the first). Then the
// market stops and the checks of soak_driver.h run.
//
// Short version by default; the long one by environment, for example
//   TARVEL_SOAK_ROUNDS=400 TARVEL_SOAK_BOTS=16 TARVEL_SOAK_SEED=7 soak_tests
//   --gtest_filter='MarketSoak.*'
// (TARVEL_SOAK_BOTS counts the bots of the shared-account test too: two to an account.)
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "soak_driver.h"

namespace tarvel::soak {
namespace {

// Checks that fail today, with the fault behind each. A check goes on this list only while the
// engine is known to break it; TARVEL_SOAK_STRICT=1 fails on every check meanwhile.
const std::map<std::string, std::string> kMarketKnownFailing = {
    // No check is known to fail.
};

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
// market to convert at; OKX has none, so its fees stay in the asset received). BNB's price drifts
// meanwhile, so a fee is worth what BNB cost when its bot saw the fill.
TEST(MarketSoak, FeesInAThirdAssetKeepTheBookingsEqualToTheFills) {
    SoakOptions o;
    o.name = "market, fees in BNB";
    o.fee_asset = "BNB";
    InProcessSoak soak(o.with_env());
    soak.run();
    judge(soak.findings(), kMarketKnownFailing);
}

// Shared accounts: a long and a short on one account and pair, and two longs alike on another,
// while the user trades by hand on the same pairs (orders placed, filled and cancelled, some
// alike a bot's). Each bot is judged by its own orders: its booked profit, what it put at stake,
// and that it cancelled nothing of another bot's or the user's. TARVEL_SOAK_FEE_ASSET=BNB pays the
// fees in BNB instead.
TEST(MarketSoak, BotsSharingAnAccountWithTheUserKeepToTheirOwnOrdersAndFunds) {
    SoakOptions o;
    o.name = "market, shared accounts";
    o.shared = true;
    o.bots = 4;
    o.placement_lost = true;
    InProcessSoak soak(o.with_env());
    soak.run();
    judge(soak.findings(), kMarketKnownFailing);
}

// The shared accounts on their WebSocket streams, as the program runs by default: fills reach
// the bots by push while requests fail, pushes are lost now and then and the user streams are
// cut every few minutes. Every fill is booked once, each bot keeps to its own orders and funds.
TEST(MarketSoak, OnTheStreamsWithPushesLostAndCutsEveryFillIsBookedOnce) {
    // The streams run Qt event loops on threads of their own, which need the application object.
    static QCoreApplication* app = [] {
        static int argc = 1;
        static char name[] = "soak_tests";
        static char* argv[] = {name, nullptr};
        return new QCoreApplication(argc, argv);
    }();
    (void)app;
    SoakOptions o;
    o.name = "market, shared accounts, streams";
    o.shared = true;
    o.bots = 4;
    o.placement_lost = true;
    o.streams = true;
    InProcessSoak soak(o.with_env());
    soak.run();
    judge(soak.findings(), kMarketKnownFailing);
}

}  // namespace
}  // namespace tarvel::soak
