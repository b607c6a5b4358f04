#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/comma_decimal_locale.h"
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
    // No server set: reporting is off, and says nothing.
    EXPECT_EQ(out.find("no profit_report_url is set"), std::string::npos) << out;
    EXPECT_NE(out.find("is not an https:// address"), std::string::npos) << out;
    EXPECT_NE(out.find("Profit report failed: "), std::string::npos) << out;
    EXPECT_EQ(out.find("hidden-token"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
}

TEST(ProfitTarget, PlainHttpGoesOnlyToALoopbackAddressAndHttpsAnywhere) {
    struct Case {
        const char* base;
        const char* url;      // where the report goes, or "" when it goes nowhere
        const char* refusal;  // a piece of the console reason when it goes nowhere
    };
    const char* const loopback_only = " is not an https:// address, and plain http:// goes only";
    const Case cases[] = {
        // Loopback in every form the URL parser reads as an address.
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/profit", ""},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/profit", ""},
        {"http://127.1.2.3/reports//", "http://127.1.2.3/reports/profit", ""},
        {"http://127.255.255.255", "http://127.255.255.255/profit", ""},
        {"http://127.1:9", "http://127.0.0.1:9/profit", ""},
        {"http://0x7f000001/", "http://127.0.0.1/profit", ""},
        {"http://2130706433/", "http://127.0.0.1/profit", ""},
        {"http://0177.0.0.1/", "http://127.0.0.1/profit", ""},
        {"http://[::1]:8080/", "http://[::1]:8080/profit", ""},
        {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/profit", ""},
        {"http://localhost:8080", "http://localhost:8080/profit", ""},
        {"http://LocalHost/", "http://LocalHost/profit", ""},
        {"HTTP://127.0.0.1/", "http://127.0.0.1/profit", ""},
        {"http://127.0.0.1:8080/base/?account=7#part",
         "http://127.0.0.1:8080/base/profit?account=7", ""},
        // https goes to any host, even one that looks like a loopback address.
        {"https://reports.example.com", "https://reports.example.com/profit", ""},
        {"https://127.0.0.1.example.com/api/", "https://127.0.0.1.example.com/api/profit", ""},
        {"https://[2001:db8::1]:8443", "https://[2001:db8::1]:8443/profit", ""},
        // Names that merely start like a loopback address, and look-alike numbers.
        {"http://127.0.0.1.evil.com/", "", "http://127.0.0.1.evil.com is not an https:// address"},
        {"http://127.evil/", "", loopback_only},
        {"http://localhost.evil.com/", "", loopback_only},
        {"http://localhost./", "", loopback_only},
        {"http://127.0.0.1./", "", loopback_only},
        {"http://127.0.0.08/", "", loopback_only},  // not an octal number: left to a resolver
        {"http://127.0.0.256/", "", loopback_only},
        {"http://128.0.0.1/", "", loopback_only},
        {"http://0.0.0.0/", "", loopback_only},
        {"http://[::2]/", "", loopback_only},
        {"http://[::ffff:127.0.0.1]/", "", loopback_only},
        {"http://10.0.0.5:8080/", "", loopback_only},
        // User info does not make the host: the host behind it is checked and shown.
        {"http://127.0.0.1@evil.com/", "", "http://evil.com is not an https:// address"},
        {"http://127.0.0.1:8080@evil.com/", "", "http://evil.com is not"},
        {"http://localhost:s3cret@evil.com/?token=abc-token", "", "http://evil.com is not"},
        // Other schemes and text that is no URL.
        {"ftp://127.0.0.1/", "", "ftp://127.0.0.1 is not an https:// address."},
        {"127.0.0.1:8080", "", "profit_report_url is not a valid URL ("},
        {"http://127.0.0.1:99999/", "", "profit_report_url is not a valid URL ("},
        {"http://127.0.0.1 /", "", "profit_report_url is not a valid URL ("},
        {"https://", "", "profit_report_url is not a valid URL ("},
        {"", "", "no profit_report_url is set."},
    };
    for (const auto& c : cases) {
        const auto target = Gateway::profit_target(c.base);
        EXPECT_EQ(target.url, c.url) << c.base;
        if (*c.url == '\0') {
            EXPECT_NE(target.refusal.find(c.refusal), std::string::npos)
                << c.base << " -> " << target.refusal;
        } else {
            EXPECT_EQ(target.refusal, "") << c.base;
        }
        // User info and query stay off the console.
        for (const char* hidden : {"s3cret", "abc-token", "account=7", "127.0.0.1@", ":8080@"}) {
            EXPECT_EQ(target.refusal.find(hidden), std::string::npos)
                << c.base << " -> " << target.refusal;
        }
    }
}

TEST_F(ProfitReportTest, OnlyTheLoopbackFormsReachTheEndpoint) {
    ProfitEndpoint endpoint;
    const std::string port = endpoint.url().substr(endpoint.url().rfind(':') + 1);
    store->set("profit_report_token", "account-token");
    // Each of these reaches the endpoint when sent.
    for (const std::string& base :
         std::vector<std::string>{"http://127.1:" + port, "http://0x7f000001:" + port + "/",
                                  "http://localhost:" + port + "/"}) {
        store->set("profit_report_url", base);
        const auto before = endpoint.received().size();
        Gateway(*store).send_profit(1.5, "A/B", "LONG", "binance", 1, 1, 1, 1);
        EXPECT_EQ(endpoint.received().size(), before + 1) << base;
    }
    // Names under .localhost resolve to loopback, so a check that let them through would deliver
    // the report, and its token, to this endpoint.
    const auto reached = endpoint.received().size();
    ::testing::internal::CaptureStdout();
    for (const std::string& base : std::vector<std::string>{
             "http://127.0.0.1.localhost:" + port, "http://localhost.localhost:" + port + "/",
             "http://127.0.0.1:" + port + "@127.0.0.1.localhost:" + port + "/"}) {
        store->set("profit_report_url", base);
        Gateway(*store).send_profit(1.5, "A/B", "LONG", "binance", 1, 1, 1, 1);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(endpoint.received().size(), reached);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    EXPECT_EQ(out.find("account-token"), std::string::npos) << out;
    EXPECT_NE(out.find("Profit report not sent: http://127.0.0.1.localhost is not an https://"),
              std::string::npos)
        << out;
}

TEST_F(ProfitReportTest, TheReportIsTheSameUnderACommaDecimalLocale) {
    // Made before the endpoint's thread starts and gone after it ends.
    testing::CommaDecimalLocale locale;
    TARVEL_REQUIRE_COMMA_LOCALE(locale);
    ProfitEndpoint endpoint;
    store->set("profit_report_url", endpoint.url());
    Gateway(*store).send_profit(2.615000000000009, "BTC/USDT", "LONG", "binance", 101.5, 0.011,
                                1.1165, 100.0);
    Gateway(*store).send_profit(12345678.5, "ETH/BTC", "SHORT", "okx", 0.1, 0.2,
                                0.30000000000000004, 1e-05);
    Gateway(*store).send_profit(0.000123456789, "ETH/BTC", "SHORT", "okx", 2.5e-07, 4000.25, 0.001,
                                3.0);
    const std::vector<std::string> expected = {
        R"({"profit":2.615,"pair":"BTC/USDT","strategy":"LONG","exchange":"binance",)"
        R"("price":101.5,"amount":0.011,"cost":1.1165,"start_price":100.0})",
        R"({"profit":12345678.0,"pair":"ETH/BTC","strategy":"SHORT","exchange":"okx",)"
        R"("price":0.1,"amount":0.2,"cost":0.30000000000000004,"start_price":1e-05})",
        R"({"profit":0.00012345679,"pair":"ETH/BTC","strategy":"SHORT","exchange":"okx",)"
        R"("price":2.5e-07,"amount":4000.25,"cost":0.001,"start_price":3.0})",
    };
    EXPECT_EQ(endpoint.bodies(), expected) << locale.name();
}

}  // namespace
}  // namespace tarvel
