#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "exchange/client/records.h"

namespace tarvel {

class Wakeup;

namespace stream {
class StreamHub;
struct OrderUpdate;
}  // namespace stream

// The account's orders of its running bots as they were last seen, by a REST answer or by a
// push of the user data stream: what a bot's step reads instead of listing the pair's orders
// every time. One per adapter, shared by its bots.
//
// Records are the REST client's own shape (a push is read as the exchange's REST answer is), and
// each is kept only while it says at least as much as the one before: a fill never goes back, an
// ended order never reopens, so a fill seen both by push and by REST counts once. A record is
// complete when the fees of all it filled are known; one that is not (a Binance push was lost
// between two fills of an order) makes the bot's listing incomplete, which the bot answers with
// a REST read.
class OrderFeed {
  public:
    using Record = client::Record;

    explicit OrderFeed(std::string exchange);
    ~OrderFeed();
    OrderFeed(const OrderFeed&) = delete;
    OrderFeed& operator=(const OrderFeed&) = delete;

    // The account's streams, or none; set once, before any bot registers.
    void attach(stream::StreamHub* hub);
    bool streamed() const { return hub_.load() != nullptr; }

    // A bot's orders are those whose client order id starts with its prefix. Pushes of them
    // signal `wake` (the bot's pause), and are routed to this feed by the hub. Registering the
    // same prefix again replaces the wake-up.
    void add(const std::string& prefix, std::shared_ptr<Wakeup> wake);
    // Forgets the prefix's orders and stops taking its pushes.
    void remove(const std::string& prefix);

    // Every order record the adapter got from a REST call; records of no registered prefix are
    // not kept.
    void observe(const Record& order);
    // One push of the user stream (on the hub's thread).
    void push(const stream::OrderUpdate& update);

    // Pushes reach the feed now: the user stream is up and subscribed.
    bool live() const;
    // Counts the times the user stream came up. A bot whose last REST reconcile began at a lower
    // count (or while the stream was down) may have missed pushes in between.
    std::uint64_t epoch() const;

    struct Listing {
        std::vector<Record> orders;  // oldest first
        bool complete = true;        // every record's fees are known
    };
    // The prefix's orders placed at or after since_ms, and those of no known time. Ended orders
    // placed before since_ms are forgotten: a round that starts later no longer asks for them.
    Listing orders(const std::string& prefix, std::int64_t since_ms);
    // The order's record by exchange id, when it is known and complete; null otherwise.
    Record complete_record(const std::string& exchange_id);

    // Pushes taken, pushes that told nothing new (seen already by push or REST), and pushes
    // whose fill did not follow on from the fills known (a push lost before it).
    struct Counters {
        std::uint64_t pushes = 0;
        std::uint64_t stale = 0;
        std::uint64_t gaps = 0;
    };
    Counters counters() const;

  private:
    struct Entry {
        Record record;
        // The fees paid by the fills up to `through` (the cumulative filled amount they cover),
        // per coin as decimal texts; `through` below the record's filled: fees not known.
        std::vector<std::pair<std::string, std::string>> fees;
        double through = 0.0;
        bool okx = false;
    };
    // Under mutex_.
    std::string prefix_of(const std::string& client_id) const;
    void take_rest(Entry& entry, const Record& order);
    // Puts the record in the entry's place, keeping the order's placement time.
    static void replace_record(Entry& entry, Record record);
    void set_record_fees(Entry& entry);
    bool complete(const Entry& entry) const;
    Record record_from_push(const stream::OrderUpdate& update) const;

    const std::string exchange_;
    std::atomic<stream::StreamHub*> hub_{nullptr};

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Wakeup>> bots_;
    // By client order id; the exchange id maps to it.
    std::map<std::string, Entry> orders_;
    std::unordered_map<std::string, std::string> by_exchange_id_;
    Counters counters_;
};

}  // namespace tarvel
