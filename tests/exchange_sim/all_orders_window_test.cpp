// Binance allOrders over several days: what a start time answers, and what an order id does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_client.h"

namespace sim_test {
namespace {

constexpr std::int64_t kDayMs = 86'400'000;

class AllOrdersWindow : public SimFixture {
  protected:
    std::int64_t buy_at(std::int64_t ms) {
        clock_->set_ms(ms);
        const Reply r = binance_.sign(
            "POST", "/api/v3/order",
            "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001&price=30000");
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json["orderId"].get<std::int64_t>();
    }
    std::vector<std::int64_t> all(const std::string& params) {
        const Reply r = binance_.sign("GET", "/api/v3/allOrders", "symbol=BTCUSDT" + params);
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::int64_t> out;
        for (const auto& o : r.json) {
            out.push_back(o["orderId"]);
        }
        return out;
    }
};

// A lone startTime is held to the 24 hours after it, as a startTime with an endTime is; the
// edge of the day is in, the next millisecond is not. An orderId reaches across every day.
TEST_F(AllOrdersWindow, StartTimeAnswersOneDayOrderIdAnswersEveryDay) {
    const std::int64_t t0 = kStartMs;
    const std::int64_t a = buy_at(t0);
    const std::int64_t b = buy_at(t0 + kDayMs);      // the last millisecond of day one
    const std::int64_t c = buy_at(t0 + kDayMs + 1);  // day two
    const std::int64_t d = buy_at(t0 + 2 * kDayMs + 5);
    clock_->set_ms(t0 + 3 * kDayMs);
    const auto ms = [](std::int64_t v) { return std::to_string(v); };

    const struct {
        std::string params;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {"&startTime=" + ms(t0), {a, b}},
        {"&startTime=" + ms(t0 + 1), {b, c}},
        {"&startTime=" + ms(t0 + 2 * kDayMs), {d}},
        {"&startTime=" + ms(t0 + 3 * kDayMs), {}},
        {"&startTime=" + ms(t0) + "&endTime=" + ms(t0 + kDayMs), {a, b}},
        {"&startTime=" + ms(t0) + "&limit=1", {a}},
        {"&orderId=" + ms(a), {a, b, c, d}},
        {"&orderId=" + ms(b + 1), {c, d}},
        {"", {a, b, c, d}},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(all(row.params), row.ids) << row.params;
    }
}

}  // namespace
}  // namespace sim_test
