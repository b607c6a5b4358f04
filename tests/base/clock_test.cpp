#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/clock.h"

namespace tarvel {
namespace {

TEST(FakeClock, AutoAdvanceMovesTimeBySleeps) {
    auto fake = std::make_shared<FakeClock>(1'000'000);
    ScopedClock scoped(fake);
    EXPECT_EQ(clock::utc_ms(), 1'000'000);
    EXPECT_EQ(clock::utc_seconds(), 1'000);
    clock::sleep_for(1.5);
    clock::sleep_for(0);
    EXPECT_EQ(clock::utc_ms(), 1'001'500);
    EXPECT_EQ(fake->sleeps(), (std::vector<double>{1.5, 0.0}));
    EXPECT_DOUBLE_EQ(fake->total_slept(), 1.5);
}

TEST(FakeClock, ManualModeBlocksUntilAdvanced) {
    auto fake = std::make_shared<FakeClock>(0, FakeClock::Mode::kManual);
    ScopedClock scoped(fake);
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        clock::sleep_for(10);
        woke = true;
    });
    ASSERT_TRUE(fake->wait_for_sleepers(1));
    fake->advance(9.999);
    EXPECT_FALSE(woke.load());
    EXPECT_TRUE(fake->advance_to_next_deadline());
    sleeper.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(fake->now_ms(), 10'000);
    EXPECT_FALSE(fake->advance_to_next_deadline());
}

// A pause that a wake-up cuts short: at once for a signal that came before it, and mid-way for
// one that comes while it waits, with the time where it was and the sleeper off the clock's
// list, so that the next move of the time finds nobody.
TEST(FakeClock, AWakeUpEndsAPauseWithoutMovingTheTime) {
    auto fake = std::make_shared<FakeClock>(0, FakeClock::Mode::kManual);
    ScopedClock scoped(fake);
    Wakeup wake;
    wake.signal();
    EXPECT_TRUE(wake.signalled());
    clock::sleep_for(10, wake);
    EXPECT_FALSE(wake.signalled());
    EXPECT_EQ(fake->now_ms(), 0);

    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        clock::sleep_for(10, wake);
        woke = true;
    });
    ASSERT_TRUE(fake->wait_for_sleepers(1));
    EXPECT_FALSE(woke.load());
    wake.signal();
    sleeper.join();
    EXPECT_TRUE(woke.load());
    EXPECT_EQ(fake->now_ms(), 0);
    EXPECT_EQ(fake->sleepers(), 0);
    EXPECT_FALSE(fake->advance_to_next_deadline());
    EXPECT_FALSE(wake.take()) << "the pause it ended took the signal";

    // Without a signal the pause runs to its end.
    std::thread full([&] { clock::sleep_for(2, wake); });
    ASSERT_TRUE(fake->wait_for_sleepers(1));
    EXPECT_TRUE(fake->advance_to_next_deadline());
    full.join();
    EXPECT_EQ(fake->now_ms(), 2'000);
}

TEST(Clock, ScopedClockRestoresTheSystemClock) {
    {
        ScopedClock scoped(std::make_shared<FakeClock>(5));
        EXPECT_EQ(clock::utc_ms(), 5);
    }
    EXPECT_GT(clock::utc_seconds(), 1'700'000'000);
}

}  // namespace
}  // namespace tarvel
