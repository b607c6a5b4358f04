#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tarvel::order_fields {

using Json = nlohmann::ordered_json;

// Readers of the fields the engine uses in exchange records. A record that is none, a field
// that is missing and a field that is none all read as 0.0 or the empty text.
inline bool present(const Json& record) {
    return record.is_object();
}

inline double number(const Json& record, const char* key) {
    if (!record.is_object()) {
        return 0.0;
    }
    auto it = record.find(key);
    if (it == record.end() || !it->is_number()) {
        return 0.0;
    }
    return it->get<double>();
}

inline std::string text(const Json& record, const char* key) {
    if (!record.is_object()) {
        return "";
    }
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) {
        return "";
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    return it->dump();
}

inline std::string status(const Json& order) {
    return text(order, "status");
}
inline std::string id(const Json& order) {
    return text(order, "id");
}

// What an order has filled so far; a closed order without the field has filled its amount.
inline double filled(const Json& order) {
    if (order.is_object() && order.contains("filled") && order["filled"].is_number()) {
        return order["filled"].get<double>();
    }
    return status(order) == "closed" ? number(order, "amount") : 0.0;
}

// An order that will trade no more: filled, cancelled, expired or rejected.
inline bool finished(const Json& order) {
    const auto st = status(order);
    return present(order) && st != "open" && !st.empty();
}

// An order that has bought or sold something so far, whatever its status.
inline bool has_fill(const Json& order) {
    return present(order) && filled(order) > 0.0;
}

// A finished order that bought or sold something: filled whole, or partly and then cancelled.
inline bool traded(const Json& order) {
    return finished(order) && filled(order) > 0.0;
}

inline bool has_fee(const Json& order) {
    return order.is_object() && order.contains("fee") && order["fee"].is_object();
}
inline double fee_cost(const Json& order) {
    return has_fee(order) ? number(order["fee"], "cost") : 0.0;
}
inline std::string fee_currency(const Json& order) {
    return has_fee(order) ? text(order["fee"], "currency") : "";
}

// A limit of the market record (limits -> kind -> min/max), none read as 0.0.
inline double limit(const Json& market, const char* kind, const char* bound) {
    if (!market.is_object() || !market.contains("limits") || !market["limits"].is_object()) {
        return 0.0;
    }
    const auto& limits = market["limits"];
    if (!limits.contains(kind) || !limits[kind].is_object()) {
        return 0.0;
    }
    return number(limits[kind], bound);
}
// Whether the market sets that limit at all (a value that is not none).
inline bool has_limit(const Json& market, const char* kind, const char* bound) {
    if (!market.is_object() || !market.contains("limits") || !market["limits"].is_object()) {
        return false;
    }
    const auto& limits = market["limits"];
    return limits.contains(kind) && limits[kind].is_object() && limits[kind].contains(bound) &&
           limits[kind][bound].is_number();
}

}  // namespace tarvel::order_fields
