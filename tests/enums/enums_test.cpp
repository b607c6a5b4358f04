#include <gtest/gtest.h>

#include "enums/enums.h"
#include "enums/strategies.h"

namespace tarvel {
namespace {

TEST(Enums, StateNamesAndValues) {
    const std::pair<State, std::pair<const char*, int>> cases[] = {
        {State::STOPPED, {"STOPPED", 0}},
        {State::RUNNING, {"RUNNING", 1}},
        {State::STOPPING, {"STOPPING", 2}},
        {State::EXTRA_STOP, {"EXTRA_STOP", 3}},
        {State::RELOAD_CONFIG, {"RELOAD_CONFIG", 4}},
        {State::FORCED_STOP, {"FORCED_STOP", 5}},
    };
    for (const auto& [state, nv] : cases) {
        EXPECT_EQ(to_name(state), nv.first);
        EXPECT_EQ(to_value(state), nv.second);
        EXPECT_EQ(state_from_name(nv.first), state);
    }
    EXPECT_FALSE(state_from_name("running"));
    EXPECT_FALSE(state_from_name("1"));
}

TEST(Enums, StrategiesAndModes) {
    EXPECT_EQ(to_name(Strategies::LONG), "LONG");
    EXPECT_EQ(to_value(Strategies::SHORT), "short");
    EXPECT_EQ(to_text(Strategies::LONG), "long");
    EXPECT_EQ(strategies_from_name("SHORT"), Strategies::SHORT);
    EXPECT_FALSE(strategies_from_name("long"));
    EXPECT_EQ(to_value(TradingMode::FUTURES), "futures");
    EXPECT_EQ(tradingmode_from_name("MARGIN"), TradingMode::MARGIN);
    EXPECT_EQ(to_value(MarginMode::NONE), "");
    EXPECT_EQ(to_value(MarginMode::ISOLATED), "isolated");
}

TEST(Enums, CandleTypeConversions) {
    EXPECT_EQ(candle_type::from_string(""), CandleType::SPOT);
    EXPECT_EQ(candle_type::from_string("premiumIndex"), CandleType::PREMIUMINDEX);
    EXPECT_EQ(candle_type::from_string("funding_rate"), CandleType::FUNDING_RATE);
    EXPECT_THROW(candle_type::from_string("PREMIUMINDEX"), std::invalid_argument);
    EXPECT_EQ(candle_type::get_default("futures"), CandleType::FUTURES);
    EXPECT_EQ(candle_type::get_default("spot"), CandleType::SPOT);
    EXPECT_EQ(candle_type::get_default(""), CandleType::SPOT);
}

}  // namespace
}  // namespace tarvel
