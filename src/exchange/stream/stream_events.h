#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

// The typed events the exchanges' WebSocket streams bring, one shape for both exchanges. Numbers
// are read from the exchanges' decimal texts; an amount the push leaves out reads 0.
namespace tarvel::stream {

// How a connection keeps itself alive and comes back.
struct Timing {
    // With nothing received for this long, the connection sends its probe (an exchange request
    // that must be answered: Binance LIST_SUBSCRIPTIONS or ping, OKX "ping").
    int probe_after_ms = 20'000;
    // No answer for this long after the probe: the connection is dead (it may never have
    // closed), so it is cut and opened again.
    int dead_after_ms = 10'000;
    // Waits between attempts: from min, doubling to max, each drawn from its upper half.
    int backoff_min_ms = 1'000;
    int backoff_max_ms = 60'000;
    // Both exchanges cut a connection at 24 hours; it is renewed before that.
    std::int64_t lifetime_ms = 23LL * 3600 * 1000 + 30 * 60 * 1000;
    // Outgoing text messages per second (Binance market streams take 5, pongs included); 0: no
    // limit.
    int messages_per_second = 0;
};

// Which of an account's connections an event or a status is about.
enum class StreamKind { kMarket, kUser };

const char* kind_name(StreamKind kind);

// The price of one pair as the market stream last gave it.
struct PriceUpdate {
    std::string exchange;  // "binance" / "okx"
    std::string pair;      // "BTC/USDT"
    std::string symbol;    // the exchange's name: "BTCUSDT" / "BTC-USDT"
    double last = 0.0;     // the last trade (miniTicker, tickers) or the middle of bid and ask
    double bid = 0.0;      // 0 when the stream does not carry it (miniTicker)
    double ask = 0.0;
    std::int64_t time_ms = 0;  // the exchange's event time; 0 when the push has none
};

// One change of one order: placed, filled (partly), cancelled, expired or rejected. A fill is
// `is_fill` with this fill's amount, price, fee and fee coin; `filled` and `cost` are the
// order's totals after it, so a fill seen twice (a push and a REST read) is recognised by them
// (and by trade_id).
struct OrderUpdate {
    std::string exchange;
    std::string pair;  // empty when the symbol could not be mapped to a pair
    std::string symbol;
    std::string client_order_id;    // the order's own id (Binance: the original id on a cancel)
    std::string exchange_order_id;  // Binance orderId, OKX ordId, as text
    std::string side;               // "buy" / "sell"
    std::string type;               // "limit", "market", ... in lower case
    // "open", "closed" (fully filled), "canceled", "expired", "rejected".
    std::string state;
    std::string exchange_state;  // the exchange's own word: "PARTIALLY_FILLED", "live", ...
    double price = 0.0;          // the order's limit price; 0 for market orders
    double amount = 0.0;         // the order's amount (OKX market buys: in the unit sent)
    double filled = 0.0;         // cumulative, base coin
    double cost = 0.0;           // cumulative, quote coin
    bool is_fill = false;
    double last_fill_amount = 0.0;
    double last_fill_price = 0.0;
    std::string trade_id;  // this fill's trade; empty when no fill
    // This fill's fee, positive when paid (a rebate reads negative), in fee_coin.
    double fee = 0.0;
    std::string fee_coin;
    std::int64_t event_time_ms = 0;
    std::int64_t fill_time_ms = 0;
    // The push's order object as the exchange sent it (Binance's executionReport event, one
    // entry of OKX's orders data): its decimal texts, which an order record is read from exactly
    // as from a REST answer.
    nlohmann::ordered_json raw;
};

// One coin of the account after a change.
struct BalanceUpdate {
    std::string exchange;
    std::string coin;
    double free = 0.0;
    double used = 0.0;   // locked in orders
    double total = 0.0;  // free + used
    std::int64_t time_ms = 0;
};

// A connection came up (live: subscribed and answered) or went down. `gap` on a live status
// that follows a loss: events may have been missed in between, so whoever keeps state from them
// reconciles through REST now. While a kind is not live, prices and fills come from REST.
struct StreamStatus {
    std::string exchange;
    StreamKind kind = StreamKind::kMarket;
    bool live = false;
    bool gap = false;
    // Why it went down or was refused ("no answer for 10000 ms", "-1022 Signature for this
    // request is not valid.", "closed"); never a secret.
    std::string reason;
};

}  // namespace tarvel::stream
