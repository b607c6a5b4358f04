// The request budget of one exchange and IP, on the fake clock: it delays what would take the
// last window past the margin, takes the exchange's own count when that is higher, honours a
// Retry-After (and refuses at once to wait out a ban), and counts the requests of many threads
// without losing one.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "exchange/client/errors.h"
#include "exchange/client/request_budget.h"

namespace tarvel::client {
namespace {

constexpr std::int64_t kStart = 1'699'999'980'000;

TEST(RequestBudget, DelaysWhatWouldPassTheMarginOfTheLastWindow) {
    auto fake = std::make_shared<FakeClock>(kStart);
    ScopedClock scoped(fake);
    RequestBudget budget({6000, 60'000});  // 80 %: 4800 within any minute
    EXPECT_EQ(budget.allowed(), 4800);

    // Half the margin now, half 30 s later: nothing waits.
    for (int i = 0; i < 120; ++i) {
        budget.acquire(20);
    }
    fake->advance(30);
    for (int i = 0; i < 120; ++i) {
        budget.acquire(20);
    }
    EXPECT_EQ(budget.used(), 4800);
    EXPECT_EQ(fake->total_slept(), 0.0);

    // One more waits until the first half has left the window, not for a whole new minute.
    budget.acquire(20);
    EXPECT_EQ(clock::utc_ms(), kStart + 60'000);
    EXPECT_EQ(budget.used(), 2420);

    // The exchange counts more (another program on the IP): its count wins.
    budget.observe_used(4790);
    EXPECT_EQ(budget.used(), 4790);
    budget.acquire(10);
    EXPECT_EQ(clock::utc_ms(), kStart + 60'000);
    budget.observe_used(3);  // a lower count leaves the budget's own
    EXPECT_EQ(budget.used(), 4800);

    // A slow answer counts from when it came: the window it holds ends a minute after that.
    RequestBudget slow({10, 1000});  // 8 a second
    std::uint64_t first = slow.acquire(8);
    fake->advance(0.5);
    slow.answered(first);
    fake->advance(0.6);  // 1.1 s after the send, 0.6 s after the answer
    slow.acquire(1);
    EXPECT_EQ(clock::utc_ms(), kStart + 60'000 + 1500);

    // A request heavier than the whole margin goes alone, once the window is empty.
    RequestBudget small({10, 1000});
    small.acquire(5);
    const std::int64_t before = clock::utc_ms();
    small.acquire(50);
    EXPECT_EQ(clock::utc_ms(), before + 1000);
    EXPECT_EQ(small.used(), 50);
}

TEST(RequestBudget, HonoursRetryAfterAndRefusesToSleepThroughABan) {
    auto fake = std::make_shared<FakeClock>(kStart);
    ScopedClock scoped(fake);
    RequestBudget budget({6000, 60'000});

    // A 429 with Retry-After 30: the next request goes 30 s later.
    budget.block_for(30);
    budget.acquire(1);
    EXPECT_EQ(clock::utc_ms(), kStart + 30'000);

    // A shorter block never shortens a longer one.
    budget.block_for(45);
    budget.block_for(1);
    EXPECT_EQ(budget.blocked_until_ms(), clock::utc_ms() + 45'000);
    budget.acquire(1);
    EXPECT_EQ(clock::utc_ms(), kStart + 75'000);

    // Longer than a minute is not slept: the throttling error comes at once, nothing counted.
    budget.block_for(120);
    const std::int64_t used = budget.used();
    try {
        budget.acquire(1, "binance GET /api/v3/account");
        FAIL() << "a wait of two minutes was slept";
    } catch (const RateLimitExceeded& e) {
        EXPECT_STREQ(e.what(),
                     "binance GET /api/v3/account: not sent, the exchange asked to wait 120 s "
                     "more");
    }
    EXPECT_EQ(budget.used(), used);
    EXPECT_EQ(clock::utc_ms(), kStart + 75'000);

    // A ban (418) raises the DDoS-protection kind, and lifts when its time is over.
    budget.block_for(3600, true);
    bool rate_limit = false;
    bool ddos = false;
    try {
        budget.acquire(1);
    } catch (const RateLimitExceeded&) {
        rate_limit = true;
    } catch (const DDoSProtection&) {
        ddos = true;
    }
    EXPECT_TRUE(ddos);
    EXPECT_FALSE(rate_limit);
    fake->advance(3600);
    budget.acquire(1);
    EXPECT_EQ(budget.blocked_until_ms(), clock::utc_ms());

    // A clock that goes back (another test's clock) forgets counts and blocks.
    budget.block_for(50);
    fake->set_ms(kStart - 3'600'000);
    budget.acquire(1);
    EXPECT_EQ(clock::utc_ms(), kStart - 3'600'000);
    EXPECT_EQ(budget.used(), 1);
}

TEST(RequestBudget, UntilTheLimitIsKnownOneRequestIsOutAtATime) {
    auto fake = std::make_shared<FakeClock>(kStart);
    ScopedClock scoped(fake);
    RequestBudget budget({6000, 60'000}, 0.8, /*limit_known=*/false);
    const auto first = budget.acquire(20);
    std::atomic<bool> second_out{false};
    std::thread second([&] {
        budget.answered(budget.acquire(20));
        second_out = true;
    });
    // The second waits for the first's answer, which told what the IP has used.
    for (int i = 0; i < 50 && !second_out; ++i) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(second_out.load());
    budget.observe_used(500);
    budget.answered(first);
    second.join();
    EXPECT_TRUE(second_out.load());
    EXPECT_EQ(budget.used(), 520);

    // Once the exchange's figure is in, requests go side by side.
    budget.set_limit({1200, 60'000});
    EXPECT_EQ(budget.allowed(), 960);
    budget.acquire(1);
    budget.acquire(1);
    EXPECT_EQ(fake->total_slept(), 0.0);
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
                budget->answered(budget->acquire(1));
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

    RequestBudget::reset_all();
    EXPECT_EQ(budget->used(), 0);
}

}  // namespace
}  // namespace tarvel::client
