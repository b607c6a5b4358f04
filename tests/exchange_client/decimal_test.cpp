#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "base/number_format.h"

#include "exchange/client/decimal.h"

namespace tarvel::client {
namespace {

TEST(Decimal, TruncationToPrecision) {
    using M = PrecisionMode;
    struct Case {
        double value;
        double precision;
        M mode;
        const char* text;
    };
    const Case cases[] = {
        {0.123456, 4, M::kDecimalPlaces, "0.1234"},
        {0.00009, 4, M::kDecimalPlaces, "0"},
        {19.999, 2, M::kDecimalPlaces, "19.99"},
        {7.9, 0, M::kDecimalPlaces, "7"},
        {1234.5, -2, M::kDecimalPlaces, "1200"},
        {1.29, 0.1, M::kTickSize, "1.2"},
        {1.1, 0.1, M::kTickSize, "1.1"},
        {0.3, 0.1, M::kTickSize, "0.3"},
        {0.7, 0.1, M::kTickSize, "0.7"},
        {0.1 + 0.2, 0.1, M::kTickSize, "0.3"},
        {2.7, 0.5, M::kTickSize, "2.5"},
        {123, 5, M::kTickSize, "120"},
        {-1.29, 0.1, M::kTickSize, "-1.2"},
        {-0.05, 0.1, M::kTickSize, "0"},
        {1e-7, 1e-8, M::kTickSize, "0.0000001"},
        {0.0012345, 0.0001, M::kTickSize, "0.0012"},
        {123456789.123456789, 0.00000001, M::kTickSize, "123456789.12345679"},
        {42000.5, 0.01, M::kTickSize, "42000.5"},
        {1e21, 0.001, M::kTickSize, "1000000000000000000000"},
        // No usable step: the value as it is.
        {3.14159, 0, M::kTickSize, "3.14159"},
        {3.14159, -0.1, M::kTickSize, "3.14159"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decimal_to_precision(c.value, c.precision, c.mode), c.text)
            << c.value << " at " << c.precision;
    }
}

// For steps of 10^-k the cut must equal cutting the value's shortest plain text after k digits.
TEST(Decimal, PowerOfTenStepsMatchCuttingTheText) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-8, 8);
    std::uniform_int_distribution<int> places(0, 10);
    for (int i = 0; i < 5000; ++i) {
        const double value = mantissa(rng) * std::pow(10.0, exponent(rng));
        const int k = places(rng);
        std::string text = plain_decimal(value);
        const auto point = text.find('.');
        if (point != std::string::npos) {
            text = text.substr(0, std::min(text.size(), point + 1 + static_cast<std::size_t>(k)));
            while (text.back() == '0' && text.find('.') != std::string::npos) {
                text.pop_back();
            }
            if (text.back() == '.') {
                text.pop_back();
            }
        }
        if (text == "-0" || text.empty() || text == "-") {
            text = "0";
        }
        ASSERT_EQ(decimal_to_precision(value, k, PrecisionMode::kDecimalPlaces), text)
            << plain_decimal(value) << " at " << k;
        ASSERT_EQ(decimal_to_precision(value, std::pow(10.0, -k), PrecisionMode::kTickSize), text)
            << plain_decimal(value) << " step 1e-" << k;
    }
}

TEST(Decimal, RoundingHalfAwayFromZero) {
    EXPECT_EQ(decimal_to_precision(1.25, 0.1, PrecisionMode::kTickSize, Rounding::kRound), "1.3");
    EXPECT_EQ(decimal_to_precision(1.24, 0.1, PrecisionMode::kTickSize, Rounding::kRound), "1.2");
    EXPECT_EQ(decimal_to_precision(-2.5, 1, PrecisionMode::kDecimalPlaces, Rounding::kRound),
              "-2.5");
    EXPECT_EQ(decimal_to_precision(-2.55, 1, PrecisionMode::kDecimalPlaces, Rounding::kRound),
              "-2.6");
}

TEST(Decimal, NonFiniteValuesPassThrough) {
    EXPECT_EQ(decimal_to_precision(std::numeric_limits<double>::infinity(), 0.1,
                                   PrecisionMode::kTickSize),
              "inf");
    EXPECT_EQ(decimal_to_precision(1.5, std::nan(""), PrecisionMode::kDecimalPlaces), "1.5");
}

TEST(Decimal, StrictNumberText) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"4.00000200", 4.000002},
        {"0.1", 0.1},
        {"-0.5", -0.5},
        {"1e-8", 1e-8},
        {"10", 10.0},
        {"0.000000", 0.0},
        {"1.", 1.0},
        {".5", 0.5},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"+1", std::nullopt},
        {"NaN", std::nullopt},
        {"inf", std::nullopt},
        {"0x10", std::nullopt},
        {"1,5", std::nullopt},
        {"abc", std::nullopt},
        {"1e", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"1e999", std::nullopt},
        {"1.2.3", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_decimal(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(Decimal, ExactArithmeticOnTexts) {
    // 0.00192834 x 51858 is 99.99985572 exactly; a double product would carry noise.
    EXPECT_EQ(multiply_decimals("0.00192834", "51858"), 99.99985572);
    EXPECT_EQ(multiply_decimals("0.1", "3"), 0.3);
    EXPECT_EQ(multiply_decimals("-2", "0.25"), -0.5);
    EXPECT_EQ(add_decimals("0.1", "0.2"), 0.3);
    EXPECT_EQ(subtract_decimals("1.0", "0.9"), 0.1);
    EXPECT_EQ(subtract_decimals("0.5", "2"), -1.5);
    EXPECT_EQ(add_decimals("x", "1"), std::nullopt);
}

}  // namespace
}  // namespace tarvel::client
