#include "repository/value.h"

#include <cmath>

namespace tarvel::db {

namespace {

[[noreturn]] void type_error(const Value& v, std::string_view column, std::string_view wanted) {
    throw DatabaseError("Column '" + std::string(column) + "' holds " + describe(v) +
                        ", which is not " + std::string(wanted));
}

template <typename E, std::size_t N>
void enum_from_value(const Value& v, E& out, std::string_view column, const EnumNames<E, N>& names,
                     std::string_view enum_name) {
    const auto* text = std::get_if<std::string>(&v);
    if (text) {
        if (auto member = names.from_name(*text)) {
            out = *member;
            return;
        }
    }
    throw DatabaseError(describe(v) + " is not among the defined enum values. Enum name: " +
                        std::string(enum_name) + ". Column: " + std::string(column) +
                        ". Possible values: " + names.joined_names());
}

}  // namespace

std::string describe(const Value& v) {
    if (is_null(v)) {
        return "NULL";
    }
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return std::to_string(*i);
    }
    if (const auto* d = std::get_if<double>(&v)) {
        return shortest_double(*d);
    }
    return "'" + std::get<std::string>(v) + "'";
}

void from_sql(const Value& v, std::int64_t& out, std::string_view column) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        out = *i;
    } else if (const auto* d = std::get_if<double>(&v); d && std::floor(*d) == *d) {
        out = static_cast<std::int64_t>(*d);
    } else if (is_null(v)) {
        out = 0;
    } else {
        type_error(v, column, "an integer");
    }
}

void from_sql(const Value& v, int& out, std::string_view column) {
    std::int64_t wide = 0;
    from_sql(v, wide, column);
    out = static_cast<int>(wide);
}

void from_sql(const Value& v, bool& out, std::string_view column) {
    std::int64_t wide = 0;
    from_sql(v, wide, column);
    out = wide != 0;
}

void from_sql(const Value& v, double& out, std::string_view column) {
    if (const auto* d = std::get_if<double>(&v)) {
        out = *d;
    } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
        out = static_cast<double>(*i);
    } else if (is_null(v)) {
        out = 0.0;
    } else {
        type_error(v, column, "a number");
    }
}

void from_sql(const Value& v, std::string& out, std::string_view column) {
    if (const auto* s = std::get_if<std::string>(&v)) {
        out = *s;
    } else if (is_null(v)) {
        out.clear();
    } else {
        type_error(v, column, "text");
    }
}

void from_sql(const Value& v, State& out, std::string_view column) {
    enum_from_value(v, out, column, kStateNames, "state");
}

void from_sql(const Value& v, Strategies& out, std::string_view column) {
    enum_from_value(v, out, column, kStrategiesNames, "strategies");
}

void from_sql(const Value& v, TradingMode& out, std::string_view column) {
    enum_from_value(v, out, column, kTradingModeNames, "tradingmode");
}

}  // namespace tarvel::db
