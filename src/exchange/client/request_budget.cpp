#include "exchange/client/request_budget.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/clock.h"
#include "exchange/client/errors.h"

namespace tarvel::client {

namespace {

std::mutex& budgets_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Budgets live as long as the process, as its adapters do.
std::map<std::string, std::shared_ptr<RequestBudget>>& budgets() {
    static auto* all = new std::map<std::string, std::shared_ptr<RequestBudget>>();
    return *all;
}

std::int64_t allowed_of(RateLimit limit, double margin) {
    return std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::floor(static_cast<double>(limit.limit) * margin)));
}

std::string seconds_text(std::int64_t ms) {
    return std::to_string((ms + 999) / 1000) + " s";
}

}  // namespace

std::shared_ptr<RequestBudget> RequestBudget::of(const std::string& key, RateLimit limit,
                                                 bool limit_known) {
    std::lock_guard lock(budgets_mutex());
    auto& slot = budgets()[key];
    if (!slot) {
        slot = std::make_shared<RequestBudget>(limit, 0.8, limit_known);
    }
    return slot;
}

void RequestBudget::reset_all() {
    std::vector<std::shared_ptr<RequestBudget>> all;
    {
        std::lock_guard lock(budgets_mutex());
        for (const auto& [key, budget] : budgets()) {
            all.push_back(budget);
        }
    }
    for (const auto& budget : all) {
        std::lock_guard lock(budget->mutex_);
        budget->clear();
    }
}

RequestBudget::RequestBudget(RateLimit limit, double margin, bool limit_known)
    : margin_(margin),
      limit_known_(limit_known),
      limit_(limit),
      allowed_(allowed_of(limit, margin)) {
    limit_.window_ms = std::max<std::int64_t>(1, limit_.window_ms);
}

void RequestBudget::clear() {
    sent_.clear();
    used_ = 0;
    last_seen_ms_ = 0;
    blocked_until_ms_ = 0;
    banned_ = false;
}

void RequestBudget::expire(std::int64_t now_ms) {
    if (now_ms < last_seen_ms_) {
        clear();
    }
    last_seen_ms_ = now_ms;
    while (!sent_.empty() && sent_.front().at_ms <= now_ms - limit_.window_ms) {
        used_ -= sent_.front().units;
        sent_.pop_front();
    }
}

std::uint64_t RequestBudget::acquire(std::int64_t units, const std::string& context) {
    for (;;) {
        std::int64_t wait_ms = 0;
        {
            std::unique_lock lock(mutex_);
            // Not a sleep on the clock: the answer comes whatever the clock does.
            answered_cv_.wait(lock, [this] { return limit_known_ || in_flight_ == 0; });
            const std::int64_t now = clock::utc_ms();
            expire(now);
            if (now >= blocked_until_ms_) {
                banned_ = false;
            }
            if (now < blocked_until_ms_) {
                wait_ms = blocked_until_ms_ - now;
                if (static_cast<double>(wait_ms) > kMaxWaitSeconds * 1000.0) {
                    const std::string message = context +
                                                ": not sent, the exchange asked to wait " +
                                                seconds_text(wait_ms) + " more";
                    if (banned_) {
                        throw DDoSProtection(message);
                    }
                    throw RateLimitExceeded(message);
                }
            } else if (used_ + units <= allowed_ || (used_ == 0 && units > allowed_)) {
                const std::uint64_t ticket = next_ticket_++;
                ++in_flight_;
                if (units > 0) {
                    sent_.push_back(Sent{now, units, ticket});
                    used_ += units;
                }
                return ticket;
            } else {
                // Wait until enough of the oldest units have left the window.
                std::int64_t freed = 0;
                std::int64_t until = now + 1;
                const std::int64_t need = units > allowed_ ? used_ : used_ + units - allowed_;
                for (const auto& entry : sent_) {
                    freed += entry.units;
                    until = std::max(until, entry.at_ms + limit_.window_ms);
                    if (freed >= need) {
                        break;
                    }
                }
                wait_ms = std::max<std::int64_t>(1, until - now);
            }
        }
        clock::sleep_for(static_cast<double>(wait_ms) / 1000.0);
    }
}

void RequestBudget::answered(std::uint64_t ticket) {
    {
        std::lock_guard lock(mutex_);
        in_flight_ = std::max(0, in_flight_ - 1);
        const std::int64_t now = clock::utc_ms();
        // In-flight requests are the newest entries: look from the back.
        for (auto it = sent_.rbegin(); it != sent_.rend(); ++it) {
            if (it->ticket == ticket) {
                it->at_ms = std::max(it->at_ms, now);
                break;
            }
        }
    }
    answered_cv_.notify_all();
}

void RequestBudget::observe_used(std::int64_t used) {
    std::lock_guard lock(mutex_);
    const std::int64_t now = clock::utc_ms();
    expire(now);
    if (used > used_) {
        // Units the budget did not send itself: they count from now, which errs on the safe side.
        sent_.push_back(Sent{now, used - used_, 0});
        used_ = used;
    }
}

void RequestBudget::block_for(double seconds, bool banned) {
    if (!(seconds > 0.0)) {
        return;
    }
    std::lock_guard lock(mutex_);
    const std::int64_t now = clock::utc_ms();
    expire(now);
    const auto until = now + static_cast<std::int64_t>(std::ceil(seconds * 1000.0));
    if (until > blocked_until_ms_) {
        blocked_until_ms_ = until;
    }
    banned_ = banned_ || banned;
}

void RequestBudget::set_limit(RateLimit limit) {
    if (limit.limit <= 0 || limit.window_ms <= 0) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        limit_ = limit;
        allowed_ = allowed_of(limit, margin_);
        limit_known_ = true;
    }
    answered_cv_.notify_all();
}

std::int64_t RequestBudget::used() const {
    std::lock_guard lock(mutex_);
    const std::int64_t now = clock::utc_ms();
    std::int64_t sum = 0;
    for (const auto& entry : sent_) {
        if (entry.at_ms > now - limit_.window_ms) {
            sum += entry.units;
        }
    }
    return sum;
}

std::int64_t RequestBudget::blocked_until_ms() const {
    std::lock_guard lock(mutex_);
    return blocked_until_ms_;
}

std::int64_t RequestBudget::allowed() const {
    std::lock_guard lock(mutex_);
    return allowed_;
}

}  // namespace tarvel::client
