#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "exchange/stream/stream_events.h"

namespace tarvel::stream {

// Hands each order update to whoever registered the start of its client order id: one account's
// connection serves all its bots, and each bot registers its ledger's prefix (Ledger::prefix,
// "tv<bot id>r", which no other bot's id starts with). The longest registered prefix wins;
// orders of no registered prefix (the user's own trading, other programs) are counted and
// dropped. Thread-safe; handlers are called without the router's lock held, on the stream's
// thread, so they must be quick (post to the bot's worker) and may add or remove routes.
class OrderRouter {
  public:
    using Handler = std::function<void(const OrderUpdate&)>;

    // Replaces the handler of the same prefix. An empty prefix is refused (std::invalid_argument):
    // it would take every order of the account.
    void add(const std::string& prefix, Handler handler);
    // After it returns, only a call that had already picked this handler may still run.
    void remove(const std::string& prefix);
    // True when a handler took the update.
    bool dispatch(const OrderUpdate& update) const;

    std::uint64_t delivered() const { return delivered_.load(); }
    std::uint64_t ignored() const { return ignored_.load(); }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const Handler>> routes_;
    // The lengths of the registered prefixes, longest first: a look-up per length.
    std::map<std::size_t, int, std::greater<>> lengths_;
    mutable std::atomic<std::uint64_t> delivered_{0};
    mutable std::atomic<std::uint64_t> ignored_{0};
};

}  // namespace tarvel::stream
