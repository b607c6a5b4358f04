#pragma once

#include <optional>
#include <string_view>

#include "enums/enum_names.h"

namespace tarvel {

enum class MarginMode { CROSS, ISOLATED, NONE };

inline constexpr EnumNames<MarginMode, 3> kMarginModeNames{{{
    {MarginMode::CROSS, "CROSS"},
    {MarginMode::ISOLATED, "ISOLATED"},
    {MarginMode::NONE, "NONE"},
}}};

constexpr std::string_view to_name(MarginMode m) {
    return kMarginModeNames.name(m);
}
constexpr std::string_view to_value(MarginMode m) {
    switch (m) {
        case MarginMode::CROSS:
            return "cross";
        case MarginMode::ISOLATED:
            return "isolated";
        case MarginMode::NONE:
            return "";
    }
    return {};
}

}  // namespace tarvel
