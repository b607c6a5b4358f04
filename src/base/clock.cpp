#include "base/clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <thread>

#include "base/platform.h"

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
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
}

FakeClock::FakeClock(std::int64_t start_ms, Mode mode) : now_ms_(start_ms), mode_(mode) {}

std::int64_t FakeClock::now_ms() {
    std::lock_guard lock(mutex_);
    return now_ms_;
}

void FakeClock::sleep_for(double seconds) {
    std::unique_lock lock(mutex_);
    sleeps_.push_back(seconds);
    const std::int64_t deadline = now_ms_ + seconds_to_ms(seconds);
    if (mode_ == Mode::kAutoAdvance) {
        now_ms_ = std::max(now_ms_, deadline);
        changed_.notify_all();
        return;
    }
    Sleeper me{deadline, {}};
    sleeping_.push_back(&me);
    changed_.notify_all();
    me.due.wait(lock, [&] { return now_ms_ >= deadline; });
    sleeping_.erase(std::find(sleeping_.begin(), sleeping_.end(), &me));
    changed_.notify_all();
}

void FakeClock::wake_due() {
    for (Sleeper* s : sleeping_) {
        if (s->deadline <= now_ms_) {
            s->due.notify_one();
        }
    }
    changed_.notify_all();
}

void FakeClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    now_ms_ += seconds_to_ms(seconds);
    wake_due();
}

void FakeClock::set_ms(std::int64_t ms) {
    std::lock_guard lock(mutex_);
    now_ms_ = ms;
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
    now_ms_ = std::max(now_ms_, (*earliest)->deadline);
    wake_due();
    return true;
}

int FakeClock::sleepers() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count_if(sleeping_.begin(), sleeping_.end(),
                                          [&](const Sleeper* s) { return s->deadline > now_ms_; }));
}

bool FakeClock::wait_for_sleepers(int count, std::chrono::milliseconds real_limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, real_limit, [&] {
        return std::count_if(sleeping_.begin(), sleeping_.end(),
                             [&](const Sleeper* s) { return s->deadline > now_ms_; }) >= count;
    });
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
}

std::int64_t utc_ms() {
    if (on_system_clock().load(std::memory_order_acquire)) {
        return SystemClock().now_ms();
    }
    return current()->now_ms();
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
    if (on_system_clock().load(std::memory_order_acquire)) {
        SystemClock().sleep_for(seconds);
        return;
    }
    current()->sleep_for(seconds);
}

}  // namespace clock

ScopedClock::ScopedClock(std::shared_ptr<Clock> clock) : previous_(clock::current()) {
    clock::set(std::move(clock));
}

ScopedClock::~ScopedClock() {
    clock::set(previous_);
}

}  // namespace tarvel
