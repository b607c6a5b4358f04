#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/atomic.h"
#include "enums/state.h"
#include "enums/strategies.h"
#include "enums/tradingmode.h"
#include "repository/bot_settings_model.h"
#include "repository/record.h"

namespace tarvel {

// One bot. The live bot extends this record; state, profit and the last activity are read and
// written whole because the screens and the bot's worker share them.
class BotModel : public db::Record {
  public:
    BotModel();
    BotModel(const BotModel& other);
    BotModel& operator=(const BotModel&) = delete;

    static const db::TableDef& definition();
    const db::TableDef& table() const override { return definition(); }

    std::int64_t id = 0;
    std::optional<std::string> exchange_name;
    std::optional<TradingMode> trading_mode;
    std::string base_currency;
    std::string stake_currency;
    std::optional<Strategies> strategy;
    Atomic<State> state;
    Atomic<double> profit;
    Atomic<std::int64_t> last_activity;

    // The bot's settings record, read from the file on first use through the unit of work that
    // holds this bot, and kept from then on; none when the bot has no settings row.
    std::shared_ptr<BotSettingsModel> settings();
    void set_settings(std::shared_ptr<BotSettingsModel> settings);

    static void updated(std::int64_t bot_id, std::int64_t last_activity);
    // Stores the state name and the time; never fails (a failure is printed and dropped).
    static void update_state(std::int64_t bot_id, const std::string& state);
    static void update_profit(std::int64_t bot_id, double profit);
    // Stores the bot's profit, and its state when one is given, in the same transaction as
    // everything the calling thread's unit of work holds pending (the bot's grid record): a
    // booked round and the grid record that closes it are stored together or not at all. The
    // profit is read when the transaction runs.
    static void commit_profit(std::int64_t bot_id, const std::function<double()>& profit,
                              const std::string& state = "");
    // Stores the bot's state together with everything pending, as commit_profit does.
    static void commit_state(std::int64_t bot_id, const std::string& state);
    static void delete_(std::int64_t bot_id);
    static void commit();
    static std::int64_t count(const std::string& base, const std::string& stake,
                              const std::string& strategy, const std::string& exchange_name);
    static std::shared_ptr<BotModel> get(std::int64_t bot_id);
    // Newest last activity first.
    static std::vector<std::shared_ptr<BotModel>> get_all();

    // Makes the objects that stand for rows read from the bots table; the bot registry installs
    // one that makes live bots, so that a live bot is the loaded record itself.
    static void set_record_factory(std::function<std::shared_ptr<BotModel>()> factory);

  private:
    std::mutex settings_mutex_;
    bool settings_loaded_ = false;
    std::shared_ptr<BotSettingsModel> settings_;
};

}  // namespace tarvel
