// The profit report of a filled round, received by an endpoint on loopback; a round that
// closes at a loss reports nothing.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include "engine_fixture.h"

namespace tarvel {
namespace {

using testing::EngineTest;
using testing::Worker;

// A profit-report endpoint that keeps the bodies it receives.
class Receiver {
  public:
    Receiver() {
        server_.Post("/profit", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            bodies_.push_back(req.body);
            content_types_.push_back(req.get_header_value("Content-Type"));
            res.set_content("{}", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) {
            std::this_thread::yield();
        }
    }
    ~Receiver() {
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

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> bodies_, content_types_;
};

struct ReportCase {
    const char* name;
    const char* park;       // the price while the profit setting changes
    double profit_setting;  // percent
    const char* fill;       // the price that fills the take-profit sell
    double round_profit;
    const char* body;  // the report, or "" for none
};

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
    Receiver receiver;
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
    const auto bodies = receiver.bodies();
    if (std::string(c.body).empty()) {
        EXPECT_TRUE(bodies.empty());
    } else {
        ASSERT_EQ(bodies.size(), 1u);
        EXPECT_EQ(bodies[0], c.body);
        EXPECT_EQ(receiver.content_types()[0], "application/json");
    }
}

}  // namespace
}  // namespace tarvel
