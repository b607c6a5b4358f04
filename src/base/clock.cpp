#include "base/clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <thread>

#include "base/platform.h"
#include "base/shutdown.h"

namespace tarvel {

namespace {

std::mutex& clock_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Clock>& clock_slot() {
    static std::shared_ptr<Clock> slot = std::make_shared<SystemClock>();
    return slot;
}

// Set while the system clock is the current one: the program's case, where reading the time
// then takes neither the mutex nor a reference to the clock, which every bot's worker and
// every request would otherwise queue for.
std::atomic<bool>& on_system_clock() {
    static std::atomic<bool> flag{true};
    return flag;
}

// Counts the clock's replacements, so that a thread's own copy of the current clock can tell
// that it is out of date.
std::atomic<std::uint64_t>& clock_generation() {
    static std::atomic<std::uint64_t> generation{0};
    return generation;
}

// The current clock as this thread last saw it. A test's clock is read by hundreds of threads
// at once; each holds a reference of its own, so that a reading takes neither the lock nor a
// count on the shared one, and a clock replaced meanwhile lives on until the thread next looks.
Clock& installed() {
    struct Seen {
        std::uint64_t generation = ~std::uint64_t{0};
        std::shared_ptr<Clock> clock;
    };
    thread_local Seen seen;
    const std::uint64_t generation = clock_generation().load(std::memory_order_acquire);
    if (seen.generation != generation) {
        std::lock_guard lock(clock_mutex());
        seen.clock = clock_slot();
        seen.generation = clock_generation().load(std::memory_order_relaxed);
    }
    return *seen.clock;
}

// The calling thread's own clock, if any (clock::set_thread_clock).
thread_local Clock* t_thread_clock = nullptr;

std::int64_t seconds_to_ms(double seconds) {
    if (!(seconds > 0.0)) {
        return 0;
    }
    return static_cast<std::int64_t>(std::llround(seconds * 1000.0));
}

}  // namespace

std::int64_t SystemClock::now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep_for(double seconds) {
    if (seconds > 0.0) {
        // Cut short when the process is about to end, so that a worker in a long wait for the
        // exchange stops at once.
        shutdown::sleep_unless_ending(seconds);
    }
}

void Wakeup::signal() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    cv_.notify_all();
    if (sleeper_mutex_) {
        std::lock_guard own(*sleeper_mutex_);
        sleeper_due_->notify_all();
    }
}

bool Wakeup::take() {
    std::lock_guard lock(mutex_);
    return signalled_.exchange(false);
}

void SystemClock::sleep_for(double seconds, Wakeup& wake) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + duration_cast<steady_clock::duration>(
                                                 duration<double>(std::max(seconds, 0.0)));
    std::unique_lock lock(wake.mutex_);
    // In slices, so that a worker of a process that is ending stops within one.
    while (!wake.signalled_ && !shutdown::requested()) {
        const auto now = steady_clock::now();
        if (now >= until) {
            break;
        }
        wake.cv_.wait_for(lock, std::min<steady_clock::duration>(until - now, milliseconds(250)));
    }
    wake.signalled_.store(false);
}

FakeClock::FakeClock(std::int64_t start_ms, Mode mode) : now_ms_(start_ms), mode_(mode) {}

std::int64_t FakeClock::now_ms() {
    return now_ms_.load(std::memory_order_acquire);
}

void FakeClock::sleep_for(double seconds) {
    sleep(seconds, nullptr);
}

void FakeClock::sleep_for(double seconds, Wakeup& wake) {
    sleep(seconds, &wake);
}

void FakeClock::sleep(double seconds, Wakeup* wake) {
    std::unique_lock lock(mutex_);
    sleeps_.push_back(seconds);
    const std::int64_t now = now_ms_.load(std::memory_order_relaxed);
    const std::int64_t deadline = now + seconds_to_ms(seconds);
    if (wake && wake->signalled_.exchange(false)) {
        return;
    }
    if (mode_ == Mode::kAutoAdvance) {
        now_ms_.store(std::max(now, deadline), std::memory_order_release);
        return;
    }
    if (deadline <= now) {
        return;
    }
    Sleeper me(deadline);
    sleeping_.push_back(&me);
    if (wake) {
        std::lock_guard register_on(wake->mutex_);
        wake->sleeper_mutex_ = &me.mutex;
        wake->sleeper_due_ = &me.due;
    }
    notify_if_wanted();
    lock.unlock();
    {
        // The mover sets `woken` under the sleeper's own lock after taking it off the list, so
        // `me` is not touched once this wait has seen it.
        std::unique_lock own(me.mutex);
        me.due.wait(own, [&] { return me.woken || (wake && wake->signalled_.load()); });
    }
    if (!wake) {
        return;
    }
    {
        std::lock_guard unregister(wake->mutex_);
        wake->sleeper_mutex_ = nullptr;
        wake->sleeper_due_ = nullptr;
        wake->signalled_ = false;
    }
    // Woken by the signal: still on the list, where the next move of the time must not find it.
    std::lock_guard relock(mutex_);
    sleeping_.erase(std::remove(sleeping_.begin(), sleeping_.end(), &me), sleeping_.end());
    changed_.notify_all();
}

void FakeClock::notify_if_wanted() {
    const int count = static_cast<int>(sleeping_.size());
    for (const int wanted : wanted_) {
        if (count >= wanted) {
            changed_.notify_all();
            return;
        }
    }
}

void FakeClock::wake_due() {
    const std::int64_t now = now_ms_.load(std::memory_order_relaxed);
    const auto due = std::stable_partition(sleeping_.begin(), sleeping_.end(),
                                           [&](const Sleeper* s) { return s->deadline > now; });
    for (auto it = due; it != sleeping_.end(); ++it) {
        Sleeper* s = *it;
        std::lock_guard own(s->mutex);
        s->woken = true;
        s->due.notify_one();
    }
    sleeping_.erase(due, sleeping_.end());
    changed_.notify_all();
}

void FakeClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    now_ms_.store(now_ms_.load(std::memory_order_relaxed) + seconds_to_ms(seconds),
                  std::memory_order_release);
    wake_due();
}

void FakeClock::set_ms(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    now_ms_.store(ms, std::memory_order_release);
    wake_due();
}

bool FakeClock::advance_to_next_deadline() {
    std::lock_guard lock(mutex_);
    if (sleeping_.empty()) {
        return false;
    }
    const auto earliest = std::min_element(
        sleeping_.begin(), sleeping_.end(),
        [](const Sleeper* a, const Sleeper* b) { return a->deadline < b->deadline; });
    now_ms_.store(std::max(now_ms_.load(std::memory_order_relaxed), (*earliest)->deadline),
                  std::memory_order_release);
    wake_due();
    return true;
}

int FakeClock::sleepers() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(sleeping_.size());
}

bool FakeClock::wait_for_sleepers(int count, std::chrono::milliseconds real_limit) {
    std::unique_lock lock(mutex_);
    wanted_.push_back(count);
    const bool reached = changed_.wait_for(
        lock, real_limit, [&] { return static_cast<int>(sleeping_.size()) >= count; });
    wanted_.erase(std::find(wanted_.begin(), wanted_.end(), count));
    return reached;
}

std::vector<double> FakeClock::sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

double FakeClock::total_slept() {
    std::lock_guard lock(mutex_);
    return std::accumulate(sleeps_.begin(), sleeps_.end(), 0.0);
}

namespace clock {

std::shared_ptr<Clock> current() {
    std::lock_guard lock(clock_mutex());
    return clock_slot();
}

void set(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(clock_mutex());
    clock_slot() = clock ? std::move(clock) : std::make_shared<SystemClock>();
    on_system_clock().store(dynamic_cast<SystemClock*>(clock_slot().get()) != nullptr,
                            std::memory_order_release);
    clock_generation().fetch_add(1, std::memory_order_release);
}

void set_thread_clock(Clock* clock) {
    t_thread_clock = clock;
}

Clock* thread_clock() {
    return t_thread_clock;
}

std::int64_t utc_ms() {
    if (Clock* own = t_thread_clock) {
        return own->now_ms();
    }
    if (on_system_clock().load(std::memory_order_acquire)) {
        return SystemClock().now_ms();
    }
    return installed().now_ms();
}

std::int64_t utc_seconds() {
    const std::int64_t ms = utc_ms();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

double utc_time() {
    return static_cast<double>(utc_ms()) / 1000.0;
}

std::tm local_time_at_ms(std::int64_t ms) {
    return platform::to_local_tm(static_cast<std::time_t>(ms >= 0 ? ms / 1000 : ms / 1000 - 1));
}

std::tm local_time() {
    return local_time_at_ms(utc_ms());
}

void sleep_for(double seconds) {
    // A worker of a process that is ending stops here, between two exchange calls.
    shutdown::at_pause();
    if (Clock* own = t_thread_clock) {
        own->sleep_for(seconds);
        return;
    }
    if (on_system_clock().load(std::memory_order_acquire)) {
        SystemClock().sleep_for(seconds);
    } else {
        installed().sleep_for(seconds);
    }
    shutdown::at_pause();
}

void sleep_for(double seconds, Wakeup& wake) {
    shutdown::at_pause();
    if (Clock* own = t_thread_clock) {
        own->sleep_for(seconds, wake);
        return;
    }
    if (on_system_clock().load(std::memory_order_acquire)) {
        SystemClock().sleep_for(seconds, wake);
    } else {
        installed().sleep_for(seconds, wake);
    }
    shutdown::at_pause();
}

}  // namespace clock

ScopedClock::ScopedClock(std::shared_ptr<Clock> clock) : previous_(clock::current()) {
    clock::set(std::move(clock));
}

ScopedClock::~ScopedClock() {
    clock::set(previous_);
}

}  // namespace tarvel
