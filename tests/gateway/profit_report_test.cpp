#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "gateway/gateway.h"
#include "repository/db.h"
#include "settings/settings.h"

namespace tarvel {
namespace {

// A profit-report endpoint on loopback that keeps what it receives.
class Endpoint {
  public:
    Endpoint() {
        server_.Post("/profit", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            bodies_.push_back(req.body);
            content_types_.push_back(req.get_header_value("Content-Type"));
            authorizations_.push_back(req.get_header_value("Authorization"));
            res.set_content("{}", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    ~Endpoint() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }
    std::vector<std::string> content_types() {
        std::lock_guard lock(mutex_);
        return content_types_;
    }
    std::vector<std::string> authorizations() {
        std::lock_guard lock(mutex_);
        return authorizations_;
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> bodies_, content_types_, authorizations_;
};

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
    Endpoint endpoint;
    store->set("profit_report_url", endpoint.url() + "/");
    store->set("profit_report_token", "account-token");
    Gateway(*store).send_profit(2.615000000000009, "BTC/USDT", "LONG", "binance", 1, 2, 3, 4);
    ASSERT_EQ(endpoint.bodies().size(), 1u);
    EXPECT_EQ(endpoint.bodies()[0].rfind(R"({"profit":2.615,"pair":"BTC/USDT")", 0), 0u);
    EXPECT_EQ(endpoint.content_types()[0], "application/json");
    EXPECT_EQ(endpoint.authorizations()[0], "Bearer account-token");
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
