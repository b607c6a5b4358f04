#pragma once

#include <memory>
#include <optional>

#include "base/atomic.h"
#include "repository/record.h"

namespace tarvel {

// The user's settings of one bot. The bot page edits this record while the bot's worker reads
// it, so every field is read and written whole.
class BotSettingsModel : public db::Record {
  public:
    BotSettingsModel();

    static const db::TableDef& definition();
    const db::TableDef& table() const override { return definition(); }

    std::int64_t id = 0;
    std::optional<std::int64_t> bot_id;
    Atomic<int> open_orders;
    Atomic<double> first_step;
    Atomic<double> order_step;
    Atomic<double> step_plus;
    Atomic<double> martingale;
    Atomic<double> profit;
    Atomic<double> reload;
    Atomic<double> order_size;
    Atomic<double> interval;
    Atomic<int> limit_in_percent;
    Atomic<double> balance_limit_p;
    Atomic<double> balance_limit_n;

    static void delete_(std::int64_t bot_id);
    static void commit();
};

}  // namespace tarvel
