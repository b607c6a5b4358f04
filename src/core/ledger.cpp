#include "core/ledger.h"

#include <algorithm>
#include <cctype>

#include "base/clock.h"
#include "core/order_fields.h"
#include "exceptions/exceptions.h"
#include "repository/database_error.h"
#include "repository/unit_of_work.h"

namespace tarvel {

namespace of = order_fields;

namespace {

char letter(Ledger::Role role) {
    switch (role) {
        case Ledger::Role::kEntry:
            return 'e';
        case Ledger::Role::kTakeProfit:
            return 't';
        case Ledger::Role::kExit:
            return 'x';
    }
    return 'e';
}

// Digits from `at` on, as a number; false when there are none or too many.
bool read_number(const std::string& text, std::size_t& at, std::int64_t& out) {
    const std::size_t start = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    if (at == start || at - start > 18) {
        return false;
    }
    out = std::stoll(text.substr(start, at - start));
    return true;
}

std::string fees_text(const nlohmann::ordered_json& order) {
    nlohmann::ordered_json per_coin = nlohmann::ordered_json::object();
    auto add = [&](const nlohmann::ordered_json& fee) {
        const std::string coin = of::text(fee, "currency");
        const double cost = of::number(fee, "cost");
        if (coin.empty() || cost == 0.0) {
            return;
        }
        per_coin[coin] = per_coin.value(coin, 0.0) + cost;
    };
    if (order.is_object() && order.contains("fees") && order["fees"].is_array() &&
        !order["fees"].empty()) {
        for (const auto& fee : order["fees"]) {
            add(fee);
        }
    } else if (of::has_fee(order)) {
        add(order["fee"]);
    }
    return per_coin.dump();
}

}  // namespace

const char* Ledger::role_name(Role role) {
    switch (role) {
        case Role::kEntry:
            return "entry";
        case Role::kTakeProfit:
            return "take_profit";
        case Role::kExit:
            return "exit";
    }
    return "entry";
}

std::string Ledger::prefix(std::int64_t bot) {
    return "tv" + std::to_string(bot) + "r";
}

std::string Ledger::client_id(std::int64_t bot, std::int64_t round, Role role, std::int64_t row,
                              std::int64_t attempt) {
    std::string id = prefix(bot) + std::to_string(round) + letter(role) + std::to_string(row) +
                     "n" + std::to_string(attempt);
    if (id.size() > 32) {
        throw OperationalException("client order id " + id + " is longer than 32 characters");
    }
    return id;
}

std::optional<Ledger::Name> Ledger::parse(const std::string& text) {
    if (text.rfind("tv", 0) != 0) {
        return std::nullopt;
    }
    Name name;
    std::size_t at = 2;
    if (!read_number(text, at, name.bot) || at >= text.size() || text[at++] != 'r' ||
        !read_number(text, at, name.round) || at >= text.size()) {
        return std::nullopt;
    }
    const char role = text[at++];
    if (role == 'e') {
        name.role = Role::kEntry;
    } else if (role == 't') {
        name.role = Role::kTakeProfit;
    } else if (role == 'x') {
        name.role = Role::kExit;
    } else {
        return std::nullopt;
    }
    if (!read_number(text, at, name.row) || at >= text.size() || text[at++] != 'n' ||
        !read_number(text, at, name.attempt) || at != text.size()) {
        return std::nullopt;
    }
    return name;
}

void Ledger::load(std::int64_t round) {
    auto loaded = LedgerModel::live(bot_id_, round);
    {
        std::lock_guard lock(mutex_);
        entries_ = std::move(loaded);
        by_client_.clear();
        for (const auto& entry : entries_) {
            by_client_[entry->client_id] = entry;
        }
    }
    publish();
}

std::int64_t Ledger::max_round() const {
    std::int64_t held = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) {
            held = std::max(held, entry->round);
        }
    }
    return std::max(held, LedgerModel::max_round(bot_id_));
}

std::shared_ptr<LedgerModel> Ledger::by_client_id(const std::string& client_id) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = by_client_.find(client_id); it != by_client_.end()) {
            return it->second;
        }
    }
    // An order of an earlier round no longer held (its entry had ended) carries our prefix:
    // the file says whether it is ours.
    if (client_id.rfind(prefix(bot_id_), 0) != 0) {
        return nullptr;
    }
    auto stored = LedgerModel::by_client_id(bot_id_, client_id);
    if (stored) {
        std::lock_guard lock(mutex_);
        entries_.push_back(stored);
        by_client_[stored->client_id] = stored;
    }
    return stored;
}

std::shared_ptr<LedgerModel> Ledger::find(const nlohmann::ordered_json& order) {
    if (!of::present(order)) {
        return nullptr;
    }
    const std::string client = of::text(order, "clientOrderId");
    if (!client.empty()) {
        if (auto entry = by_client_id(client)) {
            return entry;
        }
    }
    const std::string id = of::id(order);
    if (id.empty()) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
        if (entry->exchange_id == id) {
            return entry;
        }
    }
    return nullptr;
}

std::shared_ptr<LedgerModel> Ledger::enter(std::int64_t round, Role role, std::int64_t row,
                                           const std::string& pair, const std::string& side,
                                           const std::string& type, double amount, double price) {
    std::int64_t attempt = 0;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) {
            if (entry->round == round && entry->role == role_name(role) && entry->row == row) {
                attempt = std::max(attempt, entry->attempt + 1);
            }
        }
    }
    for (int tries = 0;; ++tries, ++attempt) {
        auto entry = std::make_shared<LedgerModel>();
        entry->bot_id = bot_id_;
        entry->client_id = client_id(bot_id_, round, role, row, attempt);
        entry->round = round;
        entry->role = role_name(role);
        entry->row = row;
        entry->attempt = attempt;
        entry->pair = pair;
        entry->side = side;
        entry->type = type;
        entry->amount = amount;
        entry->price = price;
        entry->state = "sent";
        entry->created_at = clock::utc_ms();
        entry->updated_at = entry->created_at;
        auto uow = db::UnitOfWork::current();
        uow->add(entry);
        try {
            uow->commit();
        } catch (const DatabaseError& e) {
            // An id in the file that this ledger does not hold (entered by an earlier run that
            // ended before it kept it): the next attempt's id is free.
            if (!db::is_constraint(e) || tries >= 20) {
                throw;
            }
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(entry);
            by_client_[entry->client_id] = entry;
        }
        publish();
        return entry;
    }
}

std::shared_ptr<LedgerModel> Ledger::adopt(std::int64_t round, Role role, std::int64_t row,
                                           const nlohmann::ordered_json& order) {
    if (auto known = find(order)) {
        return known;
    }
    auto entry = std::make_shared<LedgerModel>();
    entry->bot_id = bot_id_;
    entry->client_id = of::text(order, "clientOrderId");
    if (entry->client_id.empty()) {
        entry->client_id = "id:" + of::id(order);
    }
    entry->round = round;
    entry->role = role_name(role);
    entry->row = row;
    entry->pair = of::text(order, "symbol");
    entry->side = of::text(order, "side");
    entry->type = of::text(order, "type");
    entry->amount = of::number(order, "amount");
    entry->price = of::number(order, "price");
    entry->created_at = clock::utc_ms();
    observe(*entry, order);
    auto uow = db::UnitOfWork::current();
    uow->add(entry);
    try {
        uow->commit();
    } catch (const DatabaseError& e) {
        // Another bot's ledger holds the order already (two bots of that version found the same
        // order): it is that bot's, not this one's.
        if (!db::is_constraint(e)) {
            throw;
        }
        return nullptr;
    }
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(entry);
        by_client_[entry->client_id] = entry;
    }
    publish();
    return entry;
}

void Ledger::observe(LedgerModel& entry, const nlohmann::ordered_json& order) {
    if (!of::present(order)) {
        return;
    }
    const std::string id = of::id(order);
    const std::string status = of::status(order);
    std::string state = entry.state;
    if (status == "open") {
        state = "open";
    } else if (status == "closed") {
        state = "filled";
    } else if (of::finished(order)) {
        state = "cancelled";
    }
    // A read older than one already taken (a listing made before a cancel) never takes an
    // ended order back to open, nor a fill back down.
    if (entry.final() && !(state == "filled" || state == "cancelled")) {
        state = entry.state;
    }
    const double filled = std::max(entry.filled, of::filled(order));
    const double cost = filled > entry.filled ? of::number(order, "cost") : entry.cost;
    std::string fees = entry.fees;
    if (filled > entry.filled || fees == "{}") {
        const auto read = fees_text(order);
        if (read != "{}") {
            fees = read;
        }
    }
    if (state == entry.state && (id.empty() || id == entry.exchange_id) && filled == entry.filled &&
        cost == entry.cost && fees == entry.fees) {
        return;
    }
    entry.state = state;
    if (!id.empty()) {
        entry.exchange_id = id;
    }
    entry.filled = filled;
    entry.cost = cost;
    entry.fees = fees;
    entry.updated_at = clock::utc_ms();
}

void Ledger::unknown(LedgerModel& entry) {
    if (entry.state == "sent") {
        entry.state = "unknown";
        entry.updated_at = clock::utc_ms();
    }
    LedgerModel::commit();
    publish();
}

void Ledger::rejected(LedgerModel& entry) {
    entry.state = "rejected";
    entry.updated_at = clock::utc_ms();
    LedgerModel::commit();
    publish();
}

std::vector<nlohmann::ordered_json> Ledger::own(std::vector<nlohmann::ordered_json> listed) {
    std::vector<nlohmann::ordered_json> out;
    out.reserve(listed.size());
    for (auto& order : listed) {
        if (auto entry = find(order)) {
            observe(*entry, order);
            out.push_back(std::move(order));
        }
    }
    publish();
    return out;
}

std::vector<std::shared_ptr<LedgerModel>> Ledger::unresolved(std::int64_t round, Role role,
                                                             std::int64_t row) const {
    std::vector<std::shared_ptr<LedgerModel>> out;
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
        if (entry->round == round && entry->role == role_name(role) &&
            (row < 0 || entry->row == row) &&
            (entry->state == "sent" || entry->state == "unknown")) {
            out.push_back(entry);
        }
    }
    return out;
}

std::vector<std::shared_ptr<LedgerModel>> Ledger::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<LedgerModel> Ledger::snapshot() const {
    std::lock_guard lock(mutex_);
    return published_;
}

void Ledger::publish() {
    // Called on the worker's thread, the only one that changes the entries: copying them here
    // is safe, and readers copy only the published list.
    std::vector<LedgerModel> copy;
    {
        std::lock_guard lock(mutex_);
        copy.reserve(entries_.size());
        for (const auto& entry : entries_) {
            copy.push_back(*entry);
        }
    }
    std::lock_guard lock(mutex_);
    published_ = std::move(copy);
}

void Ledger::prune(std::int64_t round) {
    std::vector<std::shared_ptr<LedgerModel>> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if ((*it)->round < round && (*it)->final() && !(*it)->booked) {
                done.push_back(*it);
                by_client_.erase((*it)->client_id);
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    auto uow = db::UnitOfWork::current();
    for (const auto& entry : done) {
        uow->forget(*entry);
    }
    publish();
}

}  // namespace tarvel
