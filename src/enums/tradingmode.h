#pragma once

#include <optional>
#include <string_view>

#include "enums/enum_names.h"

namespace tarvel {

enum class TradingMode { SPOT, MARGIN, FUTURES };

inline constexpr EnumNames<TradingMode, 3> kTradingModeNames{{{
    {TradingMode::SPOT, "SPOT"},
    {TradingMode::MARGIN, "MARGIN"},
    {TradingMode::FUTURES, "FUTURES"},
}}};

constexpr std::string_view to_name(TradingMode m) {
    return kTradingModeNames.name(m);
}
constexpr std::string_view to_value(TradingMode m) {
    switch (m) {
        case TradingMode::SPOT:
            return "spot";
        case TradingMode::MARGIN:
            return "margin";
        case TradingMode::FUTURES:
            return "futures";
    }
    return {};
}
constexpr std::optional<TradingMode> tradingmode_from_name(std::string_view name) {
    return kTradingModeNames.from_name(name);
}

}  // namespace tarvel
