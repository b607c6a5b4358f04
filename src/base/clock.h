#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace tarvel {

// Cuts a pause short from another thread: a bot waiting for its next step is woken by the event
// it waits for (a fill the exchange pushed) instead of sleeping the step's pause out.
class Wakeup {
  public:
    // Wakes the pause under way, or the next one when none is.
    void signal();
    // True when a signal came since the last take (or the last pause that it ended); clears it.
    bool take();
    // The same without clearing it: the next pause will end at once.
    bool signalled() const { return signalled_.load(); }

  private:
    friend class SystemClock;
    friend class FakeClock;
    std::mutex mutex_;
    std::condition_variable cv_;
    // Set under mutex_, but read by a fake clock's sleeper under its own lock alone: signal()
    // takes the sleeper's lock inside mutex_, so the sleeper must never take mutex_ inside it.
    std::atomic<bool> signalled_{false};
    // A fake clock's sleeper that waits on this one, to be woken under its own lock.
    std::mutex* sleeper_mutex_ = nullptr;
    std::condition_variable* sleeper_due_ = nullptr;
};

// Every "now" and every pause of the program goes through the process clock, so that tests can
// swap in a FakeClock and back-offs of seconds or minutes cost no real time.
class Clock {
  public:
    virtual ~Clock() = default;
    // UTC milliseconds since the epoch.
    virtual std::int64_t now_ms() = 0;
    virtual void sleep_for(double seconds) = 0;
    // A pause that a signal of `wake` ends early; a clock that cannot be woken sleeps it out.
    virtual void sleep_for(double seconds, Wakeup& wake) {
        (void)wake;
        sleep_for(seconds);
    }
};

class SystemClock final : public Clock {
  public:
    std::int64_t now_ms() override;
    void sleep_for(double seconds) override;
    void sleep_for(double seconds, Wakeup& wake) override;
};

// A clock for tests.
//
// In auto-advance mode a sleep moves the time forward by its length and returns at once: enough
// for code that runs on one thread. In manual mode a sleep blocks until the test moves the time
// past its deadline with advance(); wait_for_sleepers() lets the test wait (in real time, with a
// generous bound) until the threads under test have reached their pauses.
class FakeClock final : public Clock {
  public:
    enum class Mode { kAutoAdvance, kManual };

    explicit FakeClock(std::int64_t start_ms = 1'700'000'000'000, Mode mode = Mode::kAutoAdvance);

    std::int64_t now_ms() override;
    void sleep_for(double seconds) override;
    // Auto-advance: a signal that came returns at once without moving the time. Manual: the
    // sleep ends at its deadline or at a signal, whichever comes first.
    void sleep_for(double seconds, Wakeup& wake) override;

    void advance(double seconds);
    void set_ms(std::int64_t ms);
    // Manual mode: moves the time to the earliest pending deadline; false when nobody sleeps.
    bool advance_to_next_deadline();
    // Number of threads blocked in sleep_for right now (manual mode).
    int sleepers();
    bool wait_for_sleepers(int count,
                           std::chrono::milliseconds real_limit = std::chrono::seconds(20));
    // Every sleep requested so far, in seconds, in the order asked.
    std::vector<double> sleeps();
    double total_slept();

  private:
    // A thread in a manual-mode sleep. Each has a lock and a condition of its own, and the
    // thread that moves the time takes it off the list: a woken sleeper then needs only its own
    // lock, instead of hundreds of them queueing for the clock's lock at every move.
    struct Sleeper {
        explicit Sleeper(std::int64_t at) : deadline(at) {}
        std::int64_t deadline;
        std::mutex mutex;
        std::condition_variable due;
        bool woken = false;
    };
    // Both sleeps; `wake` may be null.
    void sleep(double seconds, Wakeup* wake);
    // Under the mutex.
    void wake_due();
    // Under the mutex: the count of sleepers reached what a waiting test asked for.
    void notify_if_wanted();

    std::mutex mutex_;
    // Signals the tests that wait for sleepers.
    std::condition_variable changed_;
    // Written under the mutex, read without it.
    std::atomic<std::int64_t> now_ms_;
    Mode mode_;
    std::vector<double> sleeps_;
    // Every sleeper here has a deadline after the current time.
    std::vector<Sleeper*> sleeping_;
    // The counts that tests blocked in wait_for_sleepers wait for: a sleep that begins wakes them
    // only once it reaches one, so that hundreds of threads going to sleep do not wake the test
    // on every one.
    std::vector<int> wanted_;
};

namespace clock {

std::int64_t utc_ms();
std::int64_t utc_seconds();
// UTC seconds with the fraction, as the exchange layer's timers need them.
double utc_time();
std::tm local_time();
std::tm local_time_at_ms(std::int64_t ms);
void sleep_for(double seconds);
// A pause that ends early when `wake` is signalled (or was, since its last take).
void sleep_for(double seconds, Wakeup& wake);

// Replaces the process clock; nullptr puts the system clock back.
void set(std::shared_ptr<Clock> clock);
std::shared_ptr<Clock> current();

// A clock of the calling thread alone, read before the process clock (nullptr: none). A
// backtest runs the engine on simulated time on its own thread while live bots go on around it.
// The caller keeps the clock alive while it is installed.
void set_thread_clock(Clock* clock);
Clock* thread_clock();

}  // namespace clock

// Installs a clock for the calling thread for the lifetime of a scope.
class ScopedThreadClock {
  public:
    explicit ScopedThreadClock(Clock& clock) : previous_(clock::thread_clock()) {
        clock::set_thread_clock(&clock);
    }
    ~ScopedThreadClock() { clock::set_thread_clock(previous_); }
    ScopedThreadClock(const ScopedThreadClock&) = delete;
    ScopedThreadClock& operator=(const ScopedThreadClock&) = delete;

  private:
    Clock* previous_;
};

// Installs a clock for the lifetime of a scope (a test), then restores the one before.
class ScopedClock {
  public:
    explicit ScopedClock(std::shared_ptr<Clock> clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

  private:
    std::shared_ptr<Clock> previous_;
};

}  // namespace tarvel
