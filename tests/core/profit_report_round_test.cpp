// The profit report of a filled round, received by an endpoint on loopback; a round that
// closes at a loss reports nothing.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "support/profit_endpoint.h"

namespace tarvel {
namespace {

using testing::EngineTest;
using testing::ProfitEndpoint;
using testing::Worker;

struct ReportCase {
    const char* name;
    const char* park;       // the price while the profit setting changes
    double profit_setting;  // percent
    const char* fill;       // the price that fills the take-profit sell
    double round_profit;
    const char* body;  // the report, or "" for none
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class ProfitReportRoundTest : public EngineTest,
                              public ::testing::WithParamInterface<ReportCase> {};

// Row 1 fills alone and its take-profit sell of 0.101 closes the round. A profit setting of 0
// moves the sell to 990, where it trades at once for what row 1 cost; one of -1 % moves it to
// 981, below what row 1 cost (the price is parked below 981 first so that it rests).
INSTANTIATE_TEST_SUITE_P(
    Rounds, ProfitReportRoundTest,
    ::testing::Values(
        ReportCase{"Gain", "990", 1, "1000", 0.101 * 1000 - 99.99,
                   R"({"profit":1.01,"pair":"BTC/USDT","strategy":"LONG","exchange":"binance",)"
                   R"("price":1000.0,"amount":0.101,"cost":101.0,"start_price":1000.0})"},
        ReportCase{"Zero", "990", 0, "990", 0.0, ""},
        ReportCase{"Loss", "970", -1, "981", 0.101 * 981 - 99.99, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(ProfitReportRoundTest, IsReportedOnlyForAGain) {
    const auto& c = GetParam();
    ProfitEndpoint receiver;
    settings_store->set("profit_report_url", receiver.url());
    auto bot = make_bot();
    Worker worker(bot);
    ASSERT_TRUE(reach_first_take_profit(*bot));
    set_price(c.park);
    bot->settings()->profit = c.profit_setting;
    set_price(c.fill);
    ASSERT_TRUE(eventually([&] { return !lines_starting(*bot, "Profit round ").empty(); }));
    bot->state = State::FORCED_STOP;
    worker.join();

    EXPECT_NEAR(bot->last_profit.load(), c.round_profit, 1e-9);
    EXPECT_NEAR(bot->profit.load(), c.round_profit, 1e-9);
    const auto received = receiver.received();
    if (std::string(c.body).empty()) {
        EXPECT_TRUE(received.empty());
    } else {
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].body, c.body);
        EXPECT_EQ(received[0].content_type, "application/json");
    }
}

}  // namespace
}  // namespace tarvel
