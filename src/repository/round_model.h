#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "repository/record.h"

namespace tarvel {

// One round of a bot, as the history shows it: written by the bot's worker while the round runs
// (its figures follow the ledger's orders of the round) and completed in the same transaction
// that books its profit. A file written before rounds were kept gets one summary row per bot
// that holds the bot's profit as it stood (round 0, end "summary").
class RoundModel : public db::Record {
  public:
    RoundModel() = default;

    static const db::TableDef& definition();
    const db::TableDef& table() const override { return definition(); }

    // How a round ended; "" while it runs.
    static constexpr const char* kTakeProfit = "take_profit";
    static constexpr const char* kSellAll = "sell_all";
    static constexpr const char* kForcedStop = "forced_stop";
    // A position too small to sell, carried into the remainder with its cost booked (a reload or
    // a stop of a round whose entries filled only dust, or fills of a round's entries that came
    // after the round had ended).
    static constexpr const char* kCarried = "carried";
    // The round's orders were left behind and a new round began: a restart's recovery found
    // none of them on the exchange.
    static constexpr const char* kAbandoned = "abandoned";
    // The rounds an older version booked, summed into one row.
    static constexpr const char* kSummary = "summary";

    std::int64_t id = 0;
    std::int64_t bot_id = 0;
    std::int64_t round = 0;       // the ledger's round number; 0 for the summary row
    std::string pair;             // "BTC/USDT"
    std::string strategy;         // "LONG" / "SHORT"
    std::int64_t started_at = 0;  // UTC ms
    std::int64_t ended_at = 0;    // UTC ms; 0 while it runs
    std::string end_kind;
    std::int64_t entries_filled = 0;  // entry orders that filled, whole or in part
    // Base amounts and their quote costs: bought is what the round's buy orders took (a long's
    // entries, a short's exits), sold what its sell orders gave.
    double bought = 0.0;
    double bought_cost = 0.0;
    double bought_price = 0.0;  // average
    double sold = 0.0;
    double sold_cost = 0.0;
    double sold_price = 0.0;
    std::string fees = "{}";  // per coin, as paid
    double fees_value = 0.0;  // in the quote coin
    // Booked in profit_coin: the quote coin for a long bot, the base coin for a short one.
    double profit = 0.0;
    std::string profit_coin;
    double profit_quote = 0.0;    // valued in the quote coin at the round's exit price
    double profit_percent = 0.0;  // of what the round spent, in the profit coin
    std::string orders = "[]";    // client order ids of the round's orders, as the ledger has them
    std::int64_t updated_at = 0;

    bool running() const { return end_kind.empty(); }

    // The bot's row of that round, tracked by the calling thread's unit of work; none if none.
    static std::shared_ptr<RoundModel> get(std::int64_t bot_id, std::int64_t round);
    // Every row of the bot, oldest round first.
    static std::vector<std::shared_ptr<RoundModel>> of_bot(std::int64_t bot_id);
    // The profit the bot's last booked round made (take-profit, sell-all or a carried part),
    // read without keeping the row; none when it booked none yet.
    static std::optional<double> last_booked_profit(std::int64_t bot_id);
    static void delete_(std::int64_t bot_id);
    // Deletes the one row of a round (a round that ended without buying or selling anything).
    static void delete_round(std::int64_t bot_id, std::int64_t round);
    static void commit();
};

}  // namespace tarvel
