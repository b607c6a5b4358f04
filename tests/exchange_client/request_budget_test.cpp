// The request budget of one exchange and IP, on the fake clock: it delays what would pass the
// margin until the next window, takes the exchange's own count when that is higher, honours a
// Retry-After, and counts the requests of many threads without losing one.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "exchange/client/request_budget.h"

namespace tarvel::client {
namespace {

constexpr std::int64_t kStart = 1'699'999'980'000;  // on a minute boundary

TEST(RequestBudget, DelaysPastTheMarginUntilTheNextWindowAndHonoursRetryAfter) {
    auto fake = std::make_shared<FakeClock>(kStart);
    ScopedClock scoped(fake);
    RequestBudget budget({6000, 60'000});  // 80 %: 4800 a minute

    // Under the margin nothing waits.
    for (int i = 0; i < 240; ++i) {
        budget.acquire(20);
    }
    EXPECT_EQ(budget.used(), 4800);
    EXPECT_EQ(fake->total_slept(), 0.0);

    // One more waits for the next minute, and counts there.
    budget.acquire(20);
    EXPECT_EQ(clock::utc_ms(), kStart + 60'000);
    EXPECT_EQ(budget.used(), 20);

    // The exchange counts more (another program on the IP): its count wins.
    budget.observe_used(4790);
    EXPECT_EQ(budget.used(), 4790);
    budget.acquire(10);
    EXPECT_EQ(clock::utc_ms(), kStart + 60'000);
    budget.acquire(1);
    EXPECT_EQ(clock::utc_ms(), kStart + 120'000);
    budget.observe_used(3);  // a lower count leaves the budget's own
    EXPECT_EQ(budget.used(), 3);

    // A 418 with Retry-After 120: nothing goes out before it ends.
    budget.block_for(120);
    budget.acquire(1);
    EXPECT_GE(clock::utc_ms(), kStart + 240'000);
    // A shorter block never shortens a longer one.
    budget.block_for(300);
    budget.block_for(1);
    EXPECT_EQ(budget.blocked_until_ms(), clock::utc_ms() + 300'000);

    // A request heavier than the whole margin goes alone in a fresh window.
    RequestBudget small({10, 1000});
    small.acquire(50);
    EXPECT_EQ(small.used(), 50);
}

TEST(RequestBudget, ManyThreadsStayWithinTheMarginOfEachWindow) {
    auto fake = std::make_shared<FakeClock>(kStart);
    ScopedClock scoped(fake);
    auto budget = RequestBudget::of("test budget host", {100, 1000});  // 80 a second
    EXPECT_EQ(budget, RequestBudget::of("test budget host", {5, 5}));  // one per host
    std::atomic<int> sent{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                budget->acquire(1);
                ++sent;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(sent.load(), 400);
    // 400 requests at 80 a window need at least four more windows.
    EXPECT_GE(clock::utc_ms(), kStart + 4000);
    EXPECT_LE(budget->used(), 80);
}

}  // namespace
}  // namespace tarvel::client
