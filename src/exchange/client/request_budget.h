#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace tarvel::client {

// How much an exchange lets one IP (or one user) send: `limit` units (Binance request weight, or
// OKX requests of one endpoint) within any `window_ms`.
struct RateLimit {
    std::int64_t limit = 6000;
    std::int64_t window_ms = 60'000;
};

// The request budget of one exchange host and IP (or, for OKX, of one endpoint and user), shared
// by every client of the process that reaches it, since the exchange counts by IP or user and not
// by connection. It delays a request, on the clock module, rather than send one that would take
// the units sent within the last window past the safety margin, and it never sends before a
// Retry-After that the exchange asked for has passed.
//
// The window slides: an exchange that counts per calendar minute (as Binance's header reads) and
// one that counts over the last minute both see at most the margin.
//
// Until the exchange's own figures are known (a budget made with limit_known false learns the
// limit from set_limit), one request is out at a time: what another program on the IP has used,
// and a limit lower than the documented one, arrive with the first answers, and a burst of
// clients starting at once would otherwise spend them blind.
//
// A wait longer than kMaxWaitSeconds (a ban of minutes to days) is not slept: acquire raises the
// throttling error at once without sending, so that a worker stays free to stop and its caller's
// back-off decides when to ask again. Thread-safe.
class RequestBudget {
  public:
    static constexpr double kMaxWaitSeconds = 60.0;

    // The one budget of a key (for example "binance https://api.binance.com"), made on first use.
    static std::shared_ptr<RequestBudget> of(const std::string& key, RateLimit limit,
                                             bool limit_known = true);
    // Forgets every budget's counts and blocks: the program's tests start each case afresh.
    static void reset_all();

    explicit RequestBudget(RateLimit limit, double margin = 0.8, bool limit_known = true);

    // Waits until `units` more stay within the margin and nothing blocks, then counts them.
    // Units above the whole margin are let through alone once the window is empty. Raises
    // RateLimitExceeded (DDoSProtection after a ban) naming `context` when the wait would pass
    // kMaxWaitSeconds. The ticket names the units for answered().
    std::uint64_t acquire(std::int64_t units, const std::string& context = "request");
    // The request of the ticket got its answer (or failed): its units count from now on, since
    // the exchange counted them somewhere between the send and the answer, and a slow answer
    // must not let the next window start early.
    void answered(std::uint64_t ticket);
    // What the exchange says the IP has used within the window (X-MBX-USED-WEIGHT-1M): the
    // budget takes it when it is higher than its own count, since other programs may share the
    // IP.
    void observe_used(std::int64_t used);
    // A 429 (or, with banned, a 418) with Retry-After: nothing is sent for that long.
    void block_for(double seconds, bool banned = false);
    // The exchange's own figure for the limit (Binance's exchangeInfo rateLimits); requests stop
    // going one at a time.
    void set_limit(RateLimit limit);

    // The units counted within the current window, the time until which nothing is sent, and
    // what the margin lets through (tests, logs).
    std::int64_t used() const;
    std::int64_t blocked_until_ms() const;
    std::int64_t allowed() const;

  private:
    // Drops what has left the window; forgets everything when the clock went back (a test that
    // swapped clocks), since times ahead of now would otherwise block for good. Under the mutex.
    void expire(std::int64_t now_ms);
    void clear();

    mutable std::mutex mutex_;
    // Wakes requests held while the limit is unknown when the one out comes back.
    std::condition_variable answered_cv_;
    double margin_;
    bool limit_known_;
    int in_flight_ = 0;
    RateLimit limit_;
    std::int64_t allowed_;
    struct Sent {
        std::int64_t at_ms;
        std::int64_t units;
        std::uint64_t ticket;
    };
    // What went out, in the order sent, and its sum. An answered entry's time moves forward, so
    // the times are not quite in order; expiry then waits for the front, which only errs on the
    // safe side.
    std::deque<Sent> sent_;
    std::uint64_t next_ticket_ = 1;
    std::int64_t used_ = 0;
    std::int64_t last_seen_ms_ = 0;
    std::int64_t blocked_until_ms_ = 0;
    bool banned_ = false;
};

// Marks a ticket answered when the request is over, whether it got an answer or raised.
class BudgetAnswer {
  public:
    BudgetAnswer(RequestBudget& budget, std::uint64_t ticket) : budget_(budget), ticket_(ticket) {}
    ~BudgetAnswer() { budget_.answered(ticket_); }
    BudgetAnswer(const BudgetAnswer&) = delete;
    BudgetAnswer& operator=(const BudgetAnswer&) = delete;

  private:
    RequestBudget& budget_;
    std::uint64_t ticket_;
};

}  // namespace tarvel::client
