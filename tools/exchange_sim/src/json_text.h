#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace exchange_sim {

// Writes JSON text straight into a string. The order lists (allOrders with up to 1000 orders)
// are the simulator's largest and most frequent answers; building them through a JSON tree
// first costs several times more than the rest of the request.
class JsonText {
  public:
    JsonText& begin_object();
    JsonText& end_object();
    JsonText& begin_array();
    JsonText& end_array();
    JsonText& key(std::string_view name);
    JsonText& str(std::string_view value);
    JsonText& num(std::int64_t value);
    JsonText& boolean(bool value);
    // A field in one call: key then value.
    JsonText& field(std::string_view name, std::string_view value) { return key(name).str(value); }
    JsonText& field(std::string_view name, const char* value) { return key(name).str(value); }
    JsonText& field(std::string_view name, std::int64_t value) { return key(name).num(value); }
    JsonText& field(std::string_view name, int value) { return key(name).num(value); }
    JsonText& field(std::string_view name, bool value) { return key(name).boolean(value); }

    std::string take() { return std::move(out_); }
    void reserve(std::size_t n) { out_.reserve(n); }

  private:
    void separate();

    std::string out_;
    // Per open container: has it an element already?
    std::vector<bool> filled_;
    bool after_key_ = false;
};

}  // namespace exchange_sim
