#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "repository/record.h"

namespace tarvel {

// One order a bot placed, or is about to place: the bot's ledger entry for it. The entry is
// stored before the order is sent, under the client order id the order carries, so that an
// order whose answer is lost is still known to be the bot's, and is never placed a second time.
class LedgerModel : public db::Record {
  public:
    LedgerModel() = default;

    static const db::TableDef& definition();
    const db::TableDef& table() const override { return definition(); }

    std::int64_t id = 0;
    std::int64_t bot_id = 0;
    std::string client_id;
    std::int64_t round = 0;
    std::string role;      // "entry", "take_profit", "exit"
    std::int64_t row = 0;  // the grid row's step for an entry, else 0
    std::int64_t attempt = 0;
    std::string pair;
    std::string side;
    std::string type;
    double price = 0.0;
    double amount = 0.0;
    // "sent" (stored, the answer not in yet), "unknown" (sent, the outcome not known), "open",
    // "filled", "cancelled" (also expired: it trades no more), "rejected" (refused, or the
    // exchange knows no order of that id: nothing was placed).
    std::string state = "sent";
    std::string exchange_id;
    double filled = 0.0;
    double cost = 0.0;
    std::string fees = "{}";      // what it paid, per coin, as a JSON object
    std::int64_t created_at = 0;  // UTC ms
    std::int64_t updated_at = 0;
    // The round it belongs to was booked while this order's end was not known (an entry whose
    // cancel was not confirmed): what that booking counted of it, so that a later fill beyond
    // it is carried, once.
    std::int64_t booked = 0;
    double booked_filled = 0.0;
    double booked_cost = 0.0;
    // The fees it paid in coins other than the pair's two, valued in the quote coin when they
    // were seen; `fees_valued` is the fees text that value is of.
    double fee_value = 0.0;
    std::string fees_valued;

    // An entry that will change no more.
    bool final() const;

    // The bot's entries that may still change or that belong to the given round or a later one.
    static std::vector<std::shared_ptr<LedgerModel>> live(std::int64_t bot_id, std::int64_t round);
    static std::shared_ptr<LedgerModel> by_client_id(std::int64_t bot_id,
                                                     const std::string& client_id);
    // All entries of one round, oldest first.
    static std::vector<std::shared_ptr<LedgerModel>> of_round(std::int64_t bot_id,
                                                              std::int64_t round);
    static std::int64_t max_round(std::int64_t bot_id);
    static void delete_(std::int64_t bot_id);
    static void commit();
};

}  // namespace tarvel
