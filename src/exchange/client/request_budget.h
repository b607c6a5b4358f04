#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tarvel::client {

// How much an exchange lets one IP send: `limit` units (Binance request weight, or OKX requests
// of one endpoint) in each fixed window of `window_ms`, as the exchange counts them.
struct RateLimit {
    std::int64_t limit = 6000;
    std::int64_t window_ms = 60'000;
};

// The request budget of one exchange and IP, shared by every client of the process that reaches
// that host, since the exchange counts by IP and not by key. It delays a request, on the clock
// module, rather than send one that would go past the safety margin, and it never sends before a
// Retry-After the exchange asked for has passed. Thread-safe.
class RequestBudget {
  public:
    // The one budget of a host (for example "binance api.binance.com"), made on first use.
    static std::shared_ptr<RequestBudget> of(const std::string& host, RateLimit limit);

    RequestBudget(RateLimit limit, double margin = 0.8);

    // Waits until `units` more stay within the margin of the current window and nothing blocks,
    // then counts them. Units above the whole margin are let through alone in a fresh window.
    void acquire(std::int64_t units);
    // What the exchange says it has counted in the current window (X-MBX-USED-WEIGHT-1M): it
    // replaces the budget's own count when it is higher, since other programs may share the IP.
    void observe_used(std::int64_t used);
    // A 429 or 418 with Retry-After: nothing is sent for that long.
    void block_for(double seconds);

    // The count of the current window and the time until which nothing is sent (tests, logs).
    std::int64_t used() const;
    std::int64_t blocked_until_ms() const;

  private:
    // Starts a new window when the clock has left the current one. Under the mutex.
    void roll(std::int64_t now_ms);

    mutable std::mutex mutex_;
    RateLimit limit_;
    std::int64_t allowed_;
    std::int64_t window_start_ms_ = -1;
    std::int64_t used_ = 0;
    std::int64_t blocked_until_ms_ = 0;
};

}  // namespace tarvel::client
