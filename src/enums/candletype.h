#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "enums/enum_names.h"

namespace tarvel {

enum class CandleType { SPOT, FUTURES, MARK, INDEX, PREMIUMINDEX, FUNDING_RATE };

inline constexpr EnumNames<CandleType, 6> kCandleTypeNames{{{
    {CandleType::SPOT, "SPOT"},
    {CandleType::FUTURES, "FUTURES"},
    {CandleType::MARK, "MARK"},
    {CandleType::INDEX, "INDEX"},
    {CandleType::PREMIUMINDEX, "PREMIUMINDEX"},
    {CandleType::FUNDING_RATE, "FUNDING_RATE"},
}}};

constexpr std::string_view to_name(CandleType c) {
    return kCandleTypeNames.name(c);
}
std::string_view to_value(CandleType c);

namespace candle_type {
// SPOT for the empty text, otherwise the member of that value; an unknown value throws
// std::invalid_argument.
CandleType from_string(std::string_view value);
// FUTURES for the trading mode "futures", SPOT for every other.
CandleType get_default(std::string_view trading_mode);
}  // namespace candle_type

}  // namespace tarvel
