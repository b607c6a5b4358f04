#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/atomic.h"
#include "base/number_format.h"
#include "enums/state.h"
#include "enums/strategies.h"
#include "enums/tradingmode.h"
#include "repository/database_error.h"

namespace tarvel::db {

// One SQL value as it crosses the connection: NULL, INTEGER, REAL or TEXT.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

inline bool is_null(const Value& v) {
    return std::holds_alternative<std::monostate>(v);
}
std::string describe(const Value& v);

// Conversions between record fields and SQL values. Enumerations travel as member names; a name
// that is not a member's fails the load with a message naming the column and the valid names.
inline Value to_sql(std::int64_t v) {
    return v;
}
inline Value to_sql(int v) {
    return static_cast<std::int64_t>(v);
}
inline Value to_sql(bool v) {
    return static_cast<std::int64_t>(v ? 1 : 0);
}
inline Value to_sql(double v) {
    return v;
}
inline Value to_sql(const std::string& v) {
    return v;
}
inline Value to_sql(State v) {
    return std::string(to_name(v));
}
inline Value to_sql(Strategies v) {
    return std::string(to_name(v));
}
inline Value to_sql(TradingMode v) {
    return std::string(to_name(v));
}
template <typename T>
Value to_sql(const std::optional<T>& v) {
    return v ? to_sql(*v) : Value{};
}
template <typename T>
Value to_sql(const Atomic<T>& v) {
    return to_sql(v.load());
}

void from_sql(const Value& v, std::int64_t& out, std::string_view column);
void from_sql(const Value& v, int& out, std::string_view column);
void from_sql(const Value& v, bool& out, std::string_view column);
void from_sql(const Value& v, double& out, std::string_view column);
void from_sql(const Value& v, std::string& out, std::string_view column);
void from_sql(const Value& v, State& out, std::string_view column);
void from_sql(const Value& v, Strategies& out, std::string_view column);
void from_sql(const Value& v, TradingMode& out, std::string_view column);

template <typename T>
void from_sql(const Value& v, std::optional<T>& out, std::string_view column) {
    if (is_null(v)) {
        out.reset();
        return;
    }
    T inner{};
    from_sql(v, inner, column);
    out = inner;
}

template <typename T>
void from_sql(const Value& v, Atomic<T>& out, std::string_view column) {
    T inner{};
    if (!is_null(v)) {
        from_sql(v, inner, column);
    }
    out = inner;
}

}  // namespace tarvel::db
