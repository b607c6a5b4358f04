#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace tarvel::client {

// Every record the client hands back is an ordered_json object: field order is the client's
// order, and a field that the exchange did not give is present with null ("none"), never left
// out, so that none and a value stay apart. Each record carries the exchange's raw answer for
// it under "info".
//
// Market:  id, symbol, base, quote, active, precision {amount, price},
//          limits {amount {min, max}, price {min, max}, cost {min, max}}, taker, info
// Ticker:  symbol, timestamp, last, info
// Balance: info, then one entry per currency {free, used, total}, then free, used, total
//          (each a map currency -> number)
// Order:   id, clientOrderId, timestamp, symbol, type, side, price, average, amount, filled,
//          remaining, cost, status, fee, info
// Fee:     cost, currency
using Record = nlohmann::ordered_json;

// Builds the balance answer: info first, then the entries by currency, then the three maps.
// Currencies with a zero total are left out.
class BalanceBuilder {
  public:
    explicit BalanceBuilder(Record info);
    // The raw answer the builder holds, to be read while the entries are added.
    const Record& info() const { return info_; }
    void add(const std::string& currency, double free, double used, double total);
    // Room for that many currencies: the lists grow by copying every entry, as their keys are
    // constant.
    void reserve(std::size_t currencies);
    Record finish() &&;

  private:
    Record info_;
    // The entries by currency, each once.
    Record entries_ = Record::object();
    Record free_ = Record::object();
    Record used_ = Record::object();
    Record total_ = Record::object();
    // Where each currency's entry stands in the four lists.
    std::unordered_map<std::string, std::size_t> positions_;
};

// A text as a JSON string, as nlohmann::json writes it (not forced to ASCII, invalid UTF-8
// replaced).
std::string json_text(std::string_view text);

// A number or null.
Record number_or_null(std::optional<double> value);

// The record text form of log lines: every field with its name and value in the record's order,
// nested records and lists likewise, numbers in their shortest round-trip decimal form,
// none as null: {"id": "7", "price": 0.1, "fee": null}.
std::string record_text(const Record& record);

// Orders oldest first: by timestamp, then by id (ids grow with time on both exchanges), so that
// orders of one millisecond keep the order in which they were placed.
void sort_oldest_first(Record& orders);

// An extra request parameter as wire text: text as it is, numbers as plain decimals ("0.1",
// never "1e-07"), flags as true/false.
std::string wire_text(const Record& value);

}  // namespace tarvel::client
