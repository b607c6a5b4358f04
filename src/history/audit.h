#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvel {
class Exchange;
}

namespace tarvel::history {

class History;

// One way the bot's books and the exchange's record of its fills disagree.
struct AuditDifference {
    enum class Kind {
        kMissingFill,    // the exchange filled it (or more of it) and the books do not count it
        kNotOnExchange,  // the books count a fill the exchange has no trade for
        kBookedTwice,    // one order counted twice: two ledger entries, or two rounds
        kAmountDiffers,  // the base amount filled
        kCostDiffers,    // the quote amount it traded for
        kFeeDiffers,     // a fee, in the coin it was paid in
        kNotBooked,      // an order of a round that no round row counts
    };
    Kind kind = Kind::kMissingFill;
    std::int64_t round = 0;  // 0 when it concerns no one round
    std::string client_id;   // the order's, when it concerns one order
    std::string order_id;    // the exchange's id of it
    std::string ours;        // what the books say ("0.101 BTC")
    std::string exchange;    // what the exchange says
    std::string text;        // the whole difference in a line, for the screen and the log
};

const char* kind_name(AuditDifference::Kind kind);

struct AuditResult {
    std::int64_t bot_id = 0;
    std::int64_t from_ms = 0;
    std::int64_t to_ms = 0;
    int orders = 0;  // the bot's orders of the period that were checked
    int fills = 0;   // the exchange's trades of those orders
    int rounds = 0;  // the rounds those orders belong to
    std::vector<AuditDifference> differences;
    bool matches() const { return differences.empty(); }
    // "matches the exchange: 12 orders, 20 fills, 5 rounds from 2027-01-01T00:00:00.000Z to
    // 2027-01-04T12:00:00.000Z", or the count of differences and each one's line.
    std::string summary() const;
};

// Compares the bot's books for the rounds it placed orders in from..to (UTC ms, to exclusive; 0
// for now; each such round whole, so that the period given back may begin earlier) with
// the exchange's own fills of them (the ledger's orders matched by order id, and by client order
// id where the exchange gives one): each order's amount, cost and fees per coin against its
// trades, each round row's amounts and fees against its orders' trades, an order counted twice,
// a fill the books never took and a fill they count that the exchange does not have. Amounts and
// fees must agree exactly; a cost to 10^-8 of itself, since OKX gives an order's cost as size x
// average price. Reads the exchange's trades from `from` until now, so that orders of the period
// that filled after it are seen whole.
//
// Blocks on the exchange: run it on a worker thread. Raises what the exchange raises
// (DDosProtection, ExchangeError, TemporaryError) and DatabaseError: an audit that could not read
// everything has no result.
AuditResult audit(History& history, Exchange& exchange, std::int64_t bot_id, std::int64_t from_ms,
                  std::int64_t to_ms);

}  // namespace tarvel::history
