#include "exchange/order_feed.h"

#include <algorithm>

#include "base/clock.h"
#include "base/number_format.h"
#include "exchange/client/binance.h"
#include "exchange/client/decimal.h"
#include "exchange/client/okx.h"
#include "exchange/stream/stream_hub.h"

namespace tarvel {

namespace {

using Record = client::Record;

double filled_of(const Record& order) {
    const auto it = order.find("filled");
    return it != order.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::string text_of(const Record& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) {
        return {};
    }
    return it->is_string() ? it->get<std::string>() : it->dump();
}

bool is_open(const Record& order) {
    return text_of(order, "status") == "open";
}

bool ended(const Record& order) {
    const std::string status = text_of(order, "status");
    return !status.empty() && status != "open";
}

// Whether the later of two records of one order says at least as much as the earlier: more
// filled, or as much and no reopening of an order that ended.
bool says_as_much(const Record& later, const Record& earlier) {
    const double now = filled_of(later);
    const double before = filled_of(earlier);
    if (now != before) {
        return now > before;
    }
    return !(ended(earlier) && is_open(later));
}

// A Binance executionReport read as the REST answer of the same order, so that the client's own
// reading makes its record.
Record binance_answer(const Record& event, const std::string& client_id) {
    Record raw(Record::value_t::object);
    const auto copy = [&](const char* from, const char* to) {
        const auto it = event.find(from);
        if (it != event.end()) {
            raw[to] = *it;
        }
    };
    copy("s", "symbol");
    copy("i", "orderId");
    raw["clientOrderId"] = client_id;
    copy("p", "price");
    copy("q", "origQty");
    copy("z", "executedQty");
    copy("Z", "cummulativeQuoteQty");
    copy("X", "status");
    copy("f", "timeInForce");
    copy("o", "type");
    copy("S", "side");
    copy("O", "time");
    copy("E", "updateTime");
    copy("Q", "origQuoteOrderQty");
    return raw;
}

}  // namespace

OrderFeed::OrderFeed(std::string exchange) : exchange_(std::move(exchange)) {}

OrderFeed::~OrderFeed() {
    if (auto* hub = hub_.load()) {
        std::vector<std::string> prefixes;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [prefix, wake] : bots_) {
                prefixes.push_back(prefix);
            }
        }
        for (const auto& prefix : prefixes) {
            hub->orders().remove(prefix);
        }
    }
}

void OrderFeed::attach(stream::StreamHub* hub) {
    hub_ = hub;
}

void OrderFeed::add(const std::string& prefix, std::shared_ptr<Wakeup> wake) {
    {
        std::lock_guard lock(mutex_);
        bots_[prefix] = std::move(wake);
    }
    if (auto* hub = hub_.load()) {
        hub->orders().add(prefix, [this](const stream::OrderUpdate& update) { push(update); });
    }
}

void OrderFeed::remove(const std::string& prefix) {
    if (auto* hub = hub_.load()) {
        // After this no push of the prefix is being handled, so none comes after the forgetting.
        hub->orders().remove(prefix);
    }
    std::lock_guard lock(mutex_);
    bots_.erase(prefix);
    for (auto it = orders_.lower_bound(prefix);
         it != orders_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
        by_exchange_id_.erase(text_of(it->second.record, "id"));
        it = orders_.erase(it);
    }
}

std::string OrderFeed::prefix_of(const std::string& client_id) const {
    // The longest registered prefix the id starts with. Every prefix of the id sorts at or
    // below it, a longer one after a shorter: walking down from the id, the first that matches
    // is the longest, and one of another first letter ends the search.
    for (auto it = bots_.upper_bound(client_id); it != bots_.begin();) {
        --it;
        const std::string& prefix = it->first;
        if (client_id.compare(0, prefix.size(), prefix) == 0) {
            return prefix;
        }
        if (prefix.empty() || client_id.empty() || prefix[0] != client_id[0]) {
            break;
        }
    }
    return {};
}

bool OrderFeed::complete(const Entry& entry) const {
    if (entry.okx) {
        return true;  // OKX's records carry the order's whole fee
    }
    const double filled = filled_of(entry.record);
    return filled == 0.0 || entry.through == filled;
}

void OrderFeed::set_record_fees(Entry& entry) {
    if (entry.okx) {
        return;
    }
    if (!complete(entry)) {
        entry.record["fee"] = nullptr;
        entry.record["fees"] = nullptr;
        return;
    }
    if (filled_of(entry.record) == 0.0) {
        entry.record["fee"] = nullptr;
        entry.record["fees"] = Record::array();
        return;
    }
    client::binance::set_fees(
        entry.record, entry.fees,
        client::binance::payout_asset(text_of(entry.record, "symbol"), entry.record["side"]));
}

void OrderFeed::replace_record(Entry& entry, Record record) {
    // The order's own time stays: a cancel's answer (and a push) carries the time of the change.
    const auto placed =
        entry.record.is_object() ? entry.record.find("timestamp") : entry.record.end();
    if (entry.record.is_object() && placed != entry.record.end() && placed->is_number_integer()) {
        record["timestamp"] = *placed;
    }
    entry.record = std::move(record);
}

void OrderFeed::take_rest(Entry& entry, const Record& order) {
    replace_record(entry, order);
    if (entry.okx) {
        entry.through = filled_of(order);
        return;
    }
    const auto fees = order.find("fees");
    if (fees != order.end() && fees->is_array()) {
        // The REST answer's fees cover what it filled: pushes go on from there.
        entry.fees.clear();
        for (const auto& fee : *fees) {
            const auto cost = fee.find("cost");
            const std::string coin = text_of(fee, "currency");
            if (cost != fee.end() && cost->is_number() && !coin.empty()) {
                entry.fees.emplace_back(coin, plain_decimal(cost->get<double>()));
            }
        }
        entry.through = filled_of(order);
    }
    set_record_fees(entry);
}

void OrderFeed::observe(const Record& order) {
    if (!order.is_object()) {
        return;
    }
    const std::string client_id = text_of(order, "clientOrderId");
    if (client_id.empty()) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (bots_.empty() || prefix_of(client_id).empty()) {
        return;
    }
    if (text_of(order, "status").empty()) {
        // An acknowledgement (OKX's placement and cancel answers) names the ids alone.
        const std::string id = text_of(order, "id");
        if (!id.empty() && orders_.count(client_id)) {
            by_exchange_id_[id] = client_id;
        }
        return;
    }
    auto [it, fresh] = orders_.try_emplace(client_id);
    Entry& entry = it->second;
    if (fresh) {
        entry.okx = exchange_ == "okx";
    } else if (!says_as_much(order, entry.record)) {
        return;  // an answer older than what a push told
    }
    take_rest(entry, order);
    const std::string id = text_of(order, "id");
    if (!id.empty()) {
        by_exchange_id_[id] = client_id;
    }
}

Record OrderFeed::record_from_push(const stream::OrderUpdate& update) const {
    if (update.pair.empty() || !update.raw.is_object()) {
        return Record();
    }
    try {
        if (exchange_ == "okx") {
            return client::okx::parse_order(Record(update.raw), "okx orders push");
        }
        return client::binance::parse_order(binance_answer(update.raw, update.client_order_id),
                                            update.pair, true, "binance executionReport");
    } catch (const std::exception&) {
        return Record();  // a push that cannot be read tells nothing; REST reads tell instead
    }
}

void OrderFeed::push(const stream::OrderUpdate& update) {
    Record pushed = record_from_push(update);
    if (!pushed.is_object()) {
        return;
    }
    std::shared_ptr<Wakeup> wake;
    {
        std::lock_guard lock(mutex_);
        ++counters_.pushes;
        const std::string prefix = prefix_of(update.client_order_id);
        if (prefix.empty()) {
            return;
        }
        wake = bots_[prefix];
        auto [it, fresh] = orders_.try_emplace(update.client_order_id);
        Entry& entry = it->second;
        if (fresh) {
            entry.okx = exchange_ == "okx";
        }
        bool changed = false;
        if (!entry.okx && update.is_fill) {
            // Binance pushes each fill's fee alone: the sums go on only from a fill that follows
            // the last one known; a fill at or below it was counted already.
            const std::string cumulative = text_of(update.raw, "z");
            const std::string last = text_of(update.raw, "l");
            const auto before = client::subtract_decimals(cumulative, last);
            if (update.filled <= entry.through) {
                // seen already
            } else if (before && *before == entry.through) {
                const std::string coin = text_of(update.raw, "N");
                const std::string fee = text_of(update.raw, "n");
                if (!coin.empty() && !fee.empty()) {
                    auto sum = std::find_if(entry.fees.begin(), entry.fees.end(),
                                            [&](const auto& f) { return f.first == coin; });
                    if (sum == entry.fees.end()) {
                        entry.fees.emplace_back(coin, fee);
                    } else {
                        sum->second =
                            plain_decimal(client::add_decimals(sum->second, fee).value_or(0.0));
                    }
                }
                entry.through = update.filled;
                changed = true;
            } else {
                ++counters_.gaps;
            }
        }
        // Only a push that tells more replaces the record: one that repeats it would put its
        // fee-less reading in place of a REST answer's fees.
        if (fresh || (says_as_much(pushed, entry.record) &&
                      (filled_of(pushed) != filled_of(entry.record) ||
                       text_of(pushed, "status") != text_of(entry.record, "status")))) {
            replace_record(entry, std::move(pushed));
            if (entry.okx) {
                entry.through = filled_of(entry.record);
            }
            changed = true;
        }
        if (!changed) {
            ++counters_.stale;
            return;
        }
        set_record_fees(entry);
        const std::string id = text_of(entry.record, "id");
        if (!id.empty()) {
            by_exchange_id_[id] = update.client_order_id;
        }
    }
    if (wake) {
        wake->signal();
    }
}

bool OrderFeed::live() const {
    auto* hub = hub_.load();
    return hub && hub->user_live();
}

std::uint64_t OrderFeed::epoch() const {
    auto* hub = hub_.load();
    return hub ? hub->counters().user_connects : 0;
}

OrderFeed::Listing OrderFeed::orders(const std::string& prefix, std::int64_t since_ms) {
    Listing out;
    Record list = Record::array();
    std::lock_guard lock(mutex_);
    for (auto it = orders_.lower_bound(prefix);
         it != orders_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
        const Record& record = it->second.record;
        const auto time = record.find("timestamp");
        if (time != record.end() && time->is_number_integer() &&
            time->get<std::int64_t>() < since_ms) {
            if (ended(record)) {
                by_exchange_id_.erase(text_of(record, "id"));
                it = orders_.erase(it);
            } else {
                ++it;
            }
            continue;
        }
        if (!complete(it->second)) {
            out.complete = false;
        }
        list.push_back(record);
        ++it;
    }
    client::sort_oldest_first(list);
    auto& items = list.get_ref<Record::array_t&>();
    out.orders.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return out;
}

Record OrderFeed::complete_record(const std::string& exchange_id) {
    std::lock_guard lock(mutex_);
    const auto id = by_exchange_id_.find(exchange_id);
    if (id == by_exchange_id_.end()) {
        return Record();
    }
    const auto it = orders_.find(id->second);
    if (it == orders_.end() || !complete(it->second)) {
        return Record();
    }
    return it->second.record;
}

OrderFeed::Counters OrderFeed::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

}  // namespace tarvel
