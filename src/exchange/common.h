#pragma once

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/logging.h"
#include "exceptions/exceptions.h"

namespace tarvel {

// Default number of retries of every wrapped exchange operation: at most five attempts.
inline constexpr int API_RETRY_COUNT = 4;

// Whole seconds to wait before a retry: (max_retries - retry_count)^2 + 1.
int calculate_backoff(int retry_count, int max_retries);

// Merges `source` into `destination` in place (maps merged key by key, values from `source`
// win, keys only in `destination` stay) and returns `destination`. A null in `source` replaces
// the destination's value only while `allow_null_overrides` is true.
nlohmann::ordered_json& deep_merge_dicts(const nlohmann::ordered_json& source,
                                         nlohmann::ordered_json& destination,
                                         bool allow_null_overrides = true);

namespace detail {
// Logs one failed attempt; false when the caller must give up and rethrow.
bool retry_after(const std::string& name, const std::exception& error, bool back_off, int& count,
                 int retries);
}  // namespace detail

// Wraps an operation so that passing failures (TemporaryError, with DDosProtection, and
// RetryableOrderError) are retried up to `retries` times; throttling and retryable order errors
// back off first. Every other error passes at once. Calling it runs the operation with the
// full count; with_count() starts from a given number of retries still allowed.
template <typename F>
class Retrier {
  public:
    Retrier(std::string name, F operation, int retries)
        : name_(std::move(name)), operation_(std::move(operation)), retries_(retries) {}

    template <typename... Args>
    decltype(auto) operator()(Args&&... args) const {
        return with_count(retries_, std::forward<Args>(args)...);
    }

    template <typename... Args>
    decltype(auto) with_count(int count, Args&&... args) const {
        for (;;) {
            try {
                return operation_(args...);
            } catch (const DDosProtection& e) {
                if (!detail::retry_after(name_, e, true, count, retries_)) {
                    throw;
                }
            } catch (const TemporaryError& e) {
                if (!detail::retry_after(name_, e, false, count, retries_)) {
                    throw;
                }
            } catch (const RetryableOrderError& e) {
                if (!detail::retry_after(name_, e, true, count, retries_)) {
                    throw;
                }
            }
        }
    }

    const std::string& name() const { return name_; }

  private:
    std::string name_;
    F operation_;
    int retries_;
};

template <typename F>
Retrier<std::decay_t<F>> retrier(std::string name, F&& operation, int retries = API_RETRY_COUNT) {
    return Retrier<std::decay_t<F>>(std::move(name), std::forward<F>(operation), retries);
}

}  // namespace tarvel
