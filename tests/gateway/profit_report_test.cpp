#include <gtest/gtest.h>

#include "gateway/gateway.h"
#include "repository/db.h"
#include "settings/settings.h"
#include "support/profit_endpoint.h"

namespace tarvel {
namespace {

using testing::ProfitEndpoint;

class ProfitReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db::init_db("sqlite://");
        Settings::reset_shared_state();
        store = std::make_unique<Settings>();
    }
    std::unique_ptr<Settings> store;
};

TEST_F(ProfitReportTest, BodyCarriesTheMembersInOrderWithTheProfitRounded) {
    EXPECT_EQ(Gateway::profit_body(2.615000000000009, "BTC/USDT", "LONG", "binance", 101.5, 0.011,
                                   1.1165, 100.0),
              R"({"profit":2.615,"pair":"BTC/USDT","strategy":"LONG","exchange":"binance",)"
              R"("price":101.5,"amount":0.011,"cost":1.1165,"start_price":100.0})");
    EXPECT_EQ(Gateway::profit_body(12345678.5, "ETH/BTC", "SHORT", "okx", 0.1, 0.2,
                                   0.30000000000000004, 1e-05),
              R"({"profit":12345678.0,"pair":"ETH/BTC","strategy":"SHORT","exchange":"okx",)"
              R"("price":0.1,"amount":0.2,"cost":0.30000000000000004,"start_price":1e-05})");
}

TEST_F(ProfitReportTest, PostsTheReportWithTheTokenToTheProfitPath) {
    ProfitEndpoint endpoint;
    store->set("profit_report_url", endpoint.url() + "/");
    store->set("profit_report_token", "account-token");
    Gateway(*store).send_profit(2.615000000000009, "BTC/USDT", "LONG", "binance", 1, 2, 3, 4);
    const auto received = endpoint.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].body.rfind(R"({"profit":2.615,"pair":"BTC/USDT")", 0), 0u);
    EXPECT_EQ(received[0].content_type, "application/json");
    EXPECT_EQ(received[0].authorization, "Bearer account-token");
}

TEST_F(ProfitReportTest, FailuresArePrintedAndNeverRaised) {
    ::testing::internal::CaptureStdout();
    store->set("profit_report_url", "");
    EXPECT_NO_THROW(Gateway(*store).send_profit(1, "A/B", "LONG", "binance", 1, 1, 1, 1));
    store->set("profit_report_url", "http://reports.example.com");  // plain http off loopback
    EXPECT_NO_THROW(Gateway(*store).send_profit(1, "A/B", "LONG", "binance", 1, 1, 1, 1));
    store->set("profit_report_url", "http://127.0.0.1:1");  // nothing listens there
    store->set("profit_report_token", "hidden-token");
    EXPECT_NO_THROW(Gateway(*store).send_profit(1, "A/B", "LONG", "binance", 1, 1, 1, 1));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("no profit_report_url is set"), std::string::npos) << out;
    EXPECT_NE(out.find("is not an https:// address"), std::string::npos) << out;
    EXPECT_NE(out.find("Profit report failed: "), std::string::npos) << out;
    EXPECT_EQ(out.find("hidden-token"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
}

}  // namespace
}  // namespace tarvel
