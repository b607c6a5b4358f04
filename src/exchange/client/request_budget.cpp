#include "exchange/client/request_budget.h"

#include <algorithm>
#include <cmath>

#include "base/clock.h"

namespace tarvel::client {

std::shared_ptr<RequestBudget> RequestBudget::of(const std::string& host, RateLimit limit) {
    static std::mutex mutex;
    // Budgets live as long as the process, as its adapters do.
    static auto* budgets = new std::map<std::string, std::shared_ptr<RequestBudget>>();
    std::lock_guard lock(mutex);
    auto& slot = (*budgets)[host];
    if (!slot) {
        slot = std::make_shared<RequestBudget>(limit);
    }
    return slot;
}

RequestBudget::RequestBudget(RateLimit limit, double margin)
    : limit_(limit),
      allowed_(std::max<std::int64_t>(
          1, static_cast<std::int64_t>(std::floor(static_cast<double>(limit.limit) * margin)))) {}

void RequestBudget::roll(std::int64_t now_ms) {
    const std::int64_t start = now_ms - (now_ms % limit_.window_ms);
    if (start != window_start_ms_) {
        window_start_ms_ = start;
        used_ = 0;
    }
}

void RequestBudget::acquire(std::int64_t units) {
    for (;;) {
        double wait_s = 0.0;
        {
            std::lock_guard lock(mutex_);
            const std::int64_t now = clock::utc_ms();
            roll(now);
            if (now < blocked_until_ms_) {
                wait_s = static_cast<double>(blocked_until_ms_ - now) / 1000.0;
            } else if (used_ + units <= allowed_ || (used_ == 0 && units > allowed_)) {
                used_ += units;
                return;
            } else {
                wait_s = static_cast<double>(window_start_ms_ + limit_.window_ms - now) / 1000.0;
            }
        }
        clock::sleep_for(wait_s);
    }
}

void RequestBudget::observe_used(std::int64_t used) {
    std::lock_guard lock(mutex_);
    roll(clock::utc_ms());
    used_ = std::max(used_, used);
}

void RequestBudget::block_for(double seconds) {
    if (!(seconds > 0.0)) {
        return;
    }
    std::lock_guard lock(mutex_);
    const auto until = clock::utc_ms() + static_cast<std::int64_t>(std::ceil(seconds * 1000.0));
    blocked_until_ms_ = std::max(blocked_until_ms_, until);
}

std::int64_t RequestBudget::used() const {
    std::lock_guard lock(mutex_);
    return used_;
}

std::int64_t RequestBudget::blocked_until_ms() const {
    std::lock_guard lock(mutex_);
    return blocked_until_ms_;
}

}  // namespace tarvel::client
