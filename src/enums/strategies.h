#pragma once

#include <optional>
#include <string_view>

#include "enums/enum_names.h"

namespace tarvel {

// The direction a bot trades in. Stored and shown by member name ("LONG"); the value and the
// text form are the lower-case words.
enum class Strategies { SHORT, LONG };

inline constexpr EnumNames<Strategies, 2> kStrategiesNames{{{
    {Strategies::SHORT, "SHORT"},
    {Strategies::LONG, "LONG"},
}}};

constexpr std::string_view to_name(Strategies s) {
    return kStrategiesNames.name(s);
}
constexpr std::string_view to_value(Strategies s) {
    return s == Strategies::LONG ? "long" : "short";
}
// The text form of a member is its value: "long", "short".
constexpr std::string_view to_text(Strategies s) {
    return to_value(s);
}
constexpr std::optional<Strategies> strategies_from_name(std::string_view name) {
    return kStrategiesNames.from_name(name);
}

}  // namespace tarvel
