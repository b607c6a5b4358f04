// The orderly end: workers stop at their next pause (one in a long wait at once), threads that
// are no workers sleep on as before. A process-wide switch for good, so it has a process of its
// own (the shutdown_tests executable).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/shutdown.h"

namespace tarvel {
namespace {

TEST(Shutdown, WorkersStopAtTheirNextPauseAndOtherThreadsSleepOn) {
    // Static: the threads outlive the test, stopped for good or, the other one, stepping on.
    static std::atomic<int> steps[2] = {0, 0};
    static std::atomic<bool> long_wait_began{false};
    static std::atomic<int> other_steps{0};
    static std::atomic<int> late_steps{0};
    for (int i = 0; i < 2; ++i) {
        std::thread([i] {
            const shutdown::WorkerScope worker;
            for (;;) {
                ++steps[i];
                clock::sleep_for(0.01);
            }
        }).detach();
    }
    // A worker that waits a minute for the exchange.
    std::thread([] {
        const shutdown::WorkerScope worker;
        long_wait_began = true;
        clock::sleep_for(60);
    }).detach();
    std::thread([] {
        for (;;) {
            ++other_steps;
            clock::sleep_for(0.01);
        }
    }).detach();
    while (steps[0] < 3 || steps[1] < 3 || !long_wait_began) {
        std::this_thread::yield();
    }
    EXPECT_EQ(shutdown::workers(), 3);
    EXPECT_FALSE(shutdown::requested());

    shutdown::request();
    // Far less than the minute the long wait asked for: it is cut short.
    ASSERT_TRUE(shutdown::wait_for_workers(std::chrono::seconds(20)));
    EXPECT_EQ(shutdown::stopped_workers(), 3);
    const int stopped_at[2] = {steps[0], steps[1]};
    const int other_at = other_steps;
    // The other thread goes on sleeping and stepping; the workers take no step more.
    while (other_steps < other_at + 3) {
        std::this_thread::yield();
    }
    EXPECT_EQ(steps[0], stopped_at[0]);
    EXPECT_EQ(steps[1], stopped_at[1]);
    // A worker that begins now stops at its first pause.
    std::thread([] {
        const shutdown::WorkerScope worker;
        ++late_steps;
        clock::sleep_for(0.01);
        ++late_steps;
    }).detach();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shutdown::stopped_workers() < 4 && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    EXPECT_EQ(shutdown::stopped_workers(), 4);
    EXPECT_EQ(late_steps, 1);
}

}  // namespace
}  // namespace tarvel
