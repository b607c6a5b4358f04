#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "repository/ledger_model.h"

namespace tarvel {

// The orders one bot placed: the one place that answers "is this order mine?". Every order the
// bot sends is entered here, under a client order id that names the bot, the round, the order's
// part in the round and an attempt count, and stored before it is sent. The account is shared
// with the user's own trading and with other bots: an order the ledger does not hold is never
// cancelled, adopted or counted by the bot.
//
// The worker changes the ledger; readers on other threads take a snapshot.
class Ledger {
  public:
    enum class Role { kEntry, kTakeProfit, kExit };

    // What a client order id of ours says.
    struct Name {
        std::int64_t bot = 0;
        std::int64_t round = 0;
        Role role = Role::kEntry;
        std::int64_t row = 0;
        std::int64_t attempt = 0;
    };

    // "tv" + bot + "r" + round + role letter (e entry, t take-profit, x market exit) + row + "n"
    // + attempt: letters and digits only, at most 32, which both exchanges take (Binance
    // newClientOrderId: 36 of [A-Za-z0-9._-]; OKX clOrdId: 32 letters and digits). The "r" ends
    // the bot's number, so that no bot's prefix is the start of another's.
    static std::string client_id(std::int64_t bot, std::int64_t round, Role role, std::int64_t row,
                                 std::int64_t attempt);
    static std::string prefix(std::int64_t bot);
    static std::optional<Name> parse(const std::string& client_id);
    static const char* role_name(Role role);

    explicit Ledger(std::int64_t bot_id = 0) : bot_id_(bot_id) {}
    void set_bot(std::int64_t bot_id) { bot_id_ = bot_id; }
    std::int64_t bot_id() const { return bot_id_; }

    // Takes from the file the entries that may still change and those of `round` on.
    void load(std::int64_t round);
    // The highest round any of the bot's orders was entered for; 0 for none.
    std::int64_t max_round() const;

    // The entry of an exchange order record: by its client order id, else by its exchange id;
    // none when the order is not the bot's.
    std::shared_ptr<LedgerModel> find(const nlohmann::ordered_json& order);
    bool mine(const nlohmann::ordered_json& order) { return find(order) != nullptr; }
    std::shared_ptr<LedgerModel> by_client_id(const std::string& client_id);

    // A new entry for an order about to be sent, under the next attempt of its round, role and
    // row; stored (committed) before it returns, so that nothing is sent unrecorded.
    std::shared_ptr<LedgerModel> enter(std::int64_t round, Role role, std::int64_t row,
                                       const std::string& pair, const std::string& side,
                                       const std::string& type, double amount, double price);
    // An order of the bot that was placed before the ledger kept its orders (an older version's
    // running round): entered under the id it carries, as it stands; none when another bot's
    // ledger holds that order.
    std::shared_ptr<LedgerModel> adopt(std::int64_t round, Role role, std::int64_t row,
                                       const nlohmann::ordered_json& order);
    // Takes what an exchange record says of the entry's order: its id, state, fill and fees.
    // Not committed: the caller's next commit stores it.
    static void observe(LedgerModel& entry, const nlohmann::ordered_json& order);
    // The sent order's outcome is not known (its answer was lost), or it was refused outright.
    void unknown(LedgerModel& entry);
    void rejected(LedgerModel& entry);
    // The orders of a listing that are the bot's, each taken into its entry.
    std::vector<nlohmann::ordered_json> own(std::vector<nlohmann::ordered_json> listed);

    // Entries of the round whose outcome is not known yet (sent, unknown), for a role, and a row
    // (any row for -1).
    std::vector<std::shared_ptr<LedgerModel>> unresolved(std::int64_t round, Role role,
                                                         std::int64_t row = -1) const;
    // Every entry held, of any round, as it stands. The worker's own: only its thread changes
    // or reads what these point to.
    std::vector<std::shared_ptr<LedgerModel>> entries() const;
    // Copies of the entries as the worker last published them, for readers on other threads
    // (the screens, tests).
    std::vector<LedgerModel> snapshot() const;
    // Publishes the entries as they stand now for snapshot(); the worker calls it after it
    // changed them (the ledger's own changes publish themselves).
    void publish();

    // Stops holding the entries of rounds before `round` that will change no more.
    void prune(std::int64_t round);

  private:
    std::int64_t bot_id_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<LedgerModel>> entries_;
    std::map<std::string, std::shared_ptr<LedgerModel>> by_client_;
    std::vector<LedgerModel> published_;
};

}  // namespace tarvel
