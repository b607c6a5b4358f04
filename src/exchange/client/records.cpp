#include "exchange/client/records.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "base/number_format.h"

namespace tarvel::client {

namespace {

// Escaped as JSON text, invalid UTF-8 from an exchange replaced rather than thrown. Plain
// printable ASCII, nearly every text an exchange sends, goes as it is; anything else takes the
// JSON library's own escaping, so that the result is the same either way.
void write_text(std::string_view text, std::string& out) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\';
    });
    if (plain) {
        out.push_back('"');
        out.append(text);
        out.push_back('"');
        return;
    }
    out += Record(std::string(text)).dump(-1, ' ', false, Record::error_handler_t::replace);
}

void write(const Record& value, std::string& out) {
    switch (value.type()) {
        case Record::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : value.get_ref<const Record::object_t&>()) {
                if (!first) {
                    out += ", ";
                }
                first = false;
                write_text(key, out);
                out += ": ";
                write(item, out);
            }
            out.push_back('}');
            break;
        }
        case Record::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) {
                    out += ", ";
                }
                first = false;
                write(item, out);
            }
            out.push_back(']');
            break;
        }
        case Record::value_t::number_float:
            out += shortest_double(value.get<double>());
            break;
        case Record::value_t::string:
            write_text(value.get_ref<const std::string&>(), out);
            break;
        case Record::value_t::number_integer:
        case Record::value_t::number_unsigned: {
            char digits[24];
            const auto [end, ec] =
                value.is_number_unsigned()
                    ? std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>())
                    : std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>());
            out.append(digits, ec == std::errc{} ? end : digits);
            break;
        }
        case Record::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            break;
        case Record::value_t::null:
            out += "null";
            break;
        default:
            out += value.dump();
            break;
    }
}

}  // namespace

std::string json_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    write_text(text, out);
    return out;
}

BalanceBuilder::BalanceBuilder(Record info) : info_(std::move(info)) {}

void BalanceBuilder::reserve(std::size_t currencies) {
    for (Record* list : {&entries_, &free_, &used_, &total_}) {
        list->get_ref<Record::object_t&>().reserve(currencies);
    }
    positions_.reserve(currencies);
}

void BalanceBuilder::add(const std::string& currency, double free, double used, double total) {
    if (total == 0.0) {
        return;
    }
    // Built in place: an initializer list would make and copy a small list per field.
    Record entry(Record::value_t::object);
    auto& fields = entry.get_ref<Record::object_t&>();
    fields.reserve(3);
    fields.emplace_back("free", free);
    fields.emplace_back("used", used);
    fields.emplace_back("total", total);
    // Appended, or put in the place of the currency's earlier entry as a map's [] would: an
    // account lists each currency once, and looking each up in four lists that grow with it
    // made the listing quadratic.
    const auto [at, added] = positions_.try_emplace(currency, positions_.size());
    if (added) {
        entries_.get_ref<Record::object_t&>().emplace_back(currency, std::move(entry));
        free_.get_ref<Record::object_t&>().emplace_back(currency, free);
        used_.get_ref<Record::object_t&>().emplace_back(currency, used);
        total_.get_ref<Record::object_t&>().emplace_back(currency, total);
        return;
    }
    const std::size_t i = at->second;
    (entries_.get_ref<Record::object_t&>().begin() + static_cast<std::ptrdiff_t>(i))->second =
        std::move(entry);
    (free_.get_ref<Record::object_t&>().begin() + static_cast<std::ptrdiff_t>(i))->second = free;
    (used_.get_ref<Record::object_t&>().begin() + static_cast<std::ptrdiff_t>(i))->second = used;
    (total_.get_ref<Record::object_t&>().begin() + static_cast<std::ptrdiff_t>(i))->second = total;
}

Record BalanceBuilder::finish() && {
    Record out(Record::value_t::object);
    auto& fields = out.get_ref<Record::object_t&>();
    fields.reserve(entries_.size() + 4);
    fields.emplace_back("info", std::move(info_));
    for (auto& [currency, entry] : entries_.get_ref<Record::object_t&>()) {
        if (currency == "info") {
            fields.front().second = std::move(entry);  // a currency of that name takes its place
        } else {
            fields.emplace_back(currency, std::move(entry));
        }
    }
    out["free"] = std::move(free_);
    out["used"] = std::move(used_);
    out["total"] = std::move(total_);
    return out;
}

Record number_or_null(std::optional<double> value) {
    return value ? Record(*value) : Record(nullptr);
}

void sort_oldest_first(Record& orders) {
    if (!orders.is_array()) {
        return;
    }
    const auto time_of = [](const Record& o) -> std::int64_t {
        const auto it = o.find("timestamp");
        return it != o.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
    };
    const auto id_of = [](const Record& o) -> std::string {
        const auto it = o.find("id");
        return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::stable_sort(orders.begin(), orders.end(), [&](const Record& a, const Record& b) {
        const auto ta = time_of(a);
        const auto tb = time_of(b);
        if (ta != tb) {
            return ta < tb;
        }
        const std::string ia = id_of(a);
        const std::string ib = id_of(b);
        // Numeric ids compare by length first: "99" before "100".
        return ia.size() != ib.size() ? ia.size() < ib.size() : ia < ib;
    });
}

std::string wire_text(const Record& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number_float()) {
        return plain_decimal(value.get<double>());
    }
    return value.dump(-1, ' ', false, Record::error_handler_t::replace);
}

std::string record_text(const Record& record) {
    std::string out;
    write(record, out);
    return out;
}

}  // namespace tarvel::client
