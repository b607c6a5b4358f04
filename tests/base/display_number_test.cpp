#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/display_number.h"
#include "base/number_format.h"

namespace tarvel {
namespace {

TEST(DisplayNumber, PlacesComeFromTheMarketsStepsAndTheCoin) {
    const std::pair<double, int> steps[] = {
        {0.01, 2},  {0.00001, 5}, {1.0, 0},
        {0.001, 3}, {0.5, 1},     {2.5, 1},
        {10.0, 0},  {1e-8, 8},    {1e-10, kMaxDisplayDecimals},
        {0.0, 0},   {-0.01, 0},   {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& [step, places] : steps) {
        EXPECT_EQ(step_decimals(step), places) << step;
        EXPECT_EQ(precision_decimals(step, true), places) << step;
    }
    // Decimal-places markets send the count itself.
    EXPECT_EQ(precision_decimals(2.0, false), 2);
    EXPECT_EQ(precision_decimals(0.0, false), 0);
    EXPECT_EQ(precision_decimals(30.0, false), kMaxDisplayDecimals);

    for (const char* coin : {"USDT", "USDC", "BUSD", "FDUSD", "EUR", "USD"}) {
        EXPECT_EQ(coin_decimals(coin), 2) << coin;
    }
    EXPECT_EQ(coin_decimals("BTC"), 8);
    EXPECT_EQ(coin_decimals("ETH"), 6);
    EXPECT_EQ(coin_decimals("SOL"), 6);
    EXPECT_EQ(coin_decimals("usdt"), 6);  // pair symbols are upper case; nothing else is a coin

    EXPECT_EQ(fitting_decimals(990.0), 0);
    EXPECT_EQ(fitting_decimals(0.101), 3);
    EXPECT_EQ(fitting_decimals(-2.5), 1);
    EXPECT_EQ(fitting_decimals(1e-10), kMaxDisplayDecimals);
}

TEST(DisplayNumber, FiguresAreFixedRoundedSignedAndGrouped) {
    struct Case {
        const char* what;
        double value;
        int places;
        const char* plain;
        int sign;
        const char* grouped;  // with "," and "."
    };
    // Markets: tick 0.01 / step 0.00001 (BTC/USDT-like), tick 1 / step 0.001.
    const int tick_cents = step_decimals(0.01);
    const int step_small = step_decimals(0.00001);
    const int tick_one = step_decimals(1.0);
    const int step_milli = step_decimals(0.001);
    const Case cases[] = {
        {"price at a cent tick", 43250.5, tick_cents, "43250.50", 1, "43,250.50"},
        {"price at a whole tick", 43250.5, tick_one, "43250", 1, "43,250"},  // half to even
        {"price at a whole tick, above half", 961.0000001, tick_one, "961", 1, "961"},
        {"amount at a small step", 0.101, step_small, "0.10100", 1, "0.10100"},
        {"amount at a milli step", 12.3456, step_milli, "12.346", 1, "12.346"},
        {"quote value", 99.99, coin_decimals("USDT"), "99.99", 1, "99.99"},
        {"quote value in BTC", 0.0005, coin_decimals("BTC"), "0.00050000", 1, "0.00050000"},
        {"percent", 12.345678, kPercentDecimals, "12.35", 1, "12.35"},
        {"negative", -1234.567, 2, "-1234.57", -1, "-1,234.57"},
        {"zero", 0.0, 2, "0.00", 0, "0.00"},
        {"negative zero", -0.0, 2, "0.00", 0, "0.00"},
        {"loss below a cent", -0.004, 2, "0.00", 0, "0.00"},
        {"gain below a cent", 0.004, 2, "0.00", 0, "0.00"},
        {"huge", 123456789012.345, 2, "123456789012.35", 1, "123,456,789,012.35"},
        {"tiny", 1e-10, 8, "0.00000000", 0, "0.00000000"},
        {"tiny at its own places", 0.00000123, 8, "0.00000123", 1, "0.00000123"},
        {"places beyond the most", 1.0 / 3.0, 20, "0.33333333", 1, "0.33333333"},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 2, "-", 0, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(display_fixed(c.value, c.places), c.plain);
        EXPECT_EQ(display_sign(c.value, c.places), c.sign);
        EXPECT_EQ(group_digits(display_fixed(c.value, c.places), ",", "."), c.grouped);
    }
}

TEST(DisplayNumber, GroupingTakesTheLocalesMarks) {
    EXPECT_EQ(group_digits("-1234567.50", ".", ","), "-1.234.567,50");
    EXPECT_EQ(group_digits("1234567.50", "\u00a0", ","), "1\u00a0234\u00a0567,50");
    EXPECT_EQ(group_digits("1234567.50", "", "."), "1234567.50");
    EXPECT_EQ(group_digits("123", ",", "."), "123");
    EXPECT_EQ(group_digits("1000", ",", "."), "1,000");
    EXPECT_EQ(group_digits("-100", ",", "."), "-100");
}

TEST(DisplayNumber, StoredAndSentTextsKeepTheirOwnForm) {
    // What the profit report and the database get is float_to_str's text, never a display one.
    EXPECT_EQ(float_to_str(1234.56789), "1234.5679");
    EXPECT_EQ(float_to_str(0.30000000000000004), "0.30000000");
}

}  // namespace
}  // namespace tarvel
