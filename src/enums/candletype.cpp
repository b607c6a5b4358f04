#include "enums/candletype.h"

namespace tarvel {

std::string_view to_value(CandleType c) {
    switch (c) {
        case CandleType::SPOT:
            return "spot";
        case CandleType::FUTURES:
            return "futures";
        case CandleType::MARK:
            return "mark";
        case CandleType::INDEX:
            return "index";
        case CandleType::PREMIUMINDEX:
            return "premiumIndex";
        case CandleType::FUNDING_RATE:
            return "funding_rate";
    }
    return {};
}

namespace candle_type {

CandleType from_string(std::string_view value) {
    if (value.empty()) {
        return CandleType::SPOT;
    }
    for (const auto& [member, name] : kCandleTypeNames.members) {
        if (to_value(member) == value) {
            return member;
        }
    }
    throw std::invalid_argument("'" + std::string(value) + "' is not a valid CandleType");
}

CandleType get_default(std::string_view trading_mode) {
    return trading_mode == "futures" ? CandleType::FUTURES : CandleType::SPOT;
}

}  // namespace candle_type
}  // namespace tarvel
