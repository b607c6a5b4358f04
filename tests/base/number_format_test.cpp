#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "base/number_format.h"

namespace tarvel {
namespace {

TEST(NumberFormat, ShortestAndPlainForms) {
    struct Case {
        double value;
        const char* shortest;
        const char* plain;
    };
    const Case cases[] = {
        {0.1, "0.1", "0.1"},
        {2.615000000000009, "2.615000000000009", "2.615000000000009"},
        {1e-07, "1e-07", "0.0000001"},
        {12345678.5, "12345678.5", "12345678.5"},
        {100.0, "100", "100"},
        {1e21, "1e+21", "1000000000000000000000"},
        {-0.00025, "-0.00025", "-0.00025"},
        {0.0, "0", "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortest_double(c.value), c.shortest) << c.value;
        EXPECT_EQ(plain_decimal(c.value), c.plain) << c.value;
    }
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

TEST(NumberFormat, FloatToStrRoundsToEightSignificantDigitsHalfEven) {
    const std::pair<double, const char*> cases[] = {
        {2.615000000000009, "2.6150000"},
        {0.002, "0.002"},
        {0.000123456789, "0.00012345679"},
        {1e-05, "0.00001"},
        {123456789.0, "123456790"},
        {12345678.5, "12345678"},
        {12345679.5, "12345680"},
        {0.30000000000000004, "0.30000000"},
        {100.0, "100.0"},
        {0.0, "0.0"},
        {-2.5, "-2.5"},
        {99999999.5, "100000000"},
        {1e16, "10000000000000000"},
        {1.2345678901234567e-07, "0.00000012345679"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(float_to_str(value), text) << shortest_double(value);
    }
}

TEST(NumberFormat, PythonReprForms) {
    const std::pair<double, const char*> cases[] = {
        {2.615, "2.615"},   {12345678.0, "12345678.0"},   {1e-05, "1e-05"}, {0.0001, "0.0001"},
        {1e16, "1e+16"},    {123456790.0, "123456790.0"}, {-0.5, "-0.5"},   {1.5e-07, "1.5e-07"},
        {1e-300, "1e-300"}, {1.25e100, "1.25e+100"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(python_repr(value), text);
    }
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

// What printf("%.*f") writes; the test process runs in the C locale.
std::string printf_fixed(double v, int digits) {
    std::vector<char> buf(static_cast<std::size_t>(digits) + 400);
    std::snprintf(buf.data(), buf.size(), "%.*f", digits, v);
    return buf.data();
}

TEST(NumberFormat, FixedDecimalIsPrintfOfTheExactBinaryValue) {
    // Ties that are exact in binary go to even; values just off a decimal tie go by their
    // binary value (1.00000000005 is stored just above its tie, 2.675 just below).
    const std::pair<double, const char*> cases[] = {
        {0.1, "0.1000000000"},
        {-2.615000000000009, "-2.6150000000"},
        {1.00000000005, "1.0000000001"},
        {1.00000000015, "1.0000000002"},
        {0.00000000005, "0.0000000001"},
        {-1e-20, "-0.0000000000"},
        {-0.0, "-0.0000000000"},
        {123456789.0, "123456789.0000000000"},
        {std::ldexp(1.0, -11), "0.0004882812"},  // 0.00048828125 exactly: a tie, kept even
        {std::ldexp(3.0, -11), "0.0014648438"},  // 0.00146484375: a tie, rounded up to even
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(fixed_decimal(value, 10), text) << shortest_double(value);
    }
    EXPECT_EQ(fixed_decimal(2.5, 0), "2");
    EXPECT_EQ(fixed_decimal(3.5, 0), "4");
    EXPECT_EQ(fixed_decimal(2.675, 2), "2.67");
    EXPECT_EQ(fixed_decimal(1.5, -3), "2");
    EXPECT_EQ(fixed_decimal(1e300, 2), printf_fixed(1e300, 2));
    EXPECT_EQ(fixed_decimal(std::numeric_limits<double>::max(), 10),
              printf_fixed(std::numeric_limits<double>::max(), 10));
    EXPECT_EQ(fixed_decimal(std::numeric_limits<double>::denorm_min(), 1074),
              printf_fixed(std::numeric_limits<double>::denorm_min(), 1074));
    EXPECT_EQ(fixed_decimal(std::numeric_limits<double>::infinity(), 10), "inf");
    EXPECT_EQ(fixed_decimal(-std::numeric_limits<double>::infinity(), 10), "-inf");
    EXPECT_EQ(fixed_decimal(std::numeric_limits<double>::quiet_NaN(), 10), "nan");
}

TEST(NumberFormat, FixedDecimalAgreesWithPrintfOnManyDoubles) {
    // Random bit patterns cover every exponent; random prices and amounts cover the values the
    // profit line sees, where the tenth digit is decided.
    std::mt19937_64 rng(20240305);
    std::uniform_real_distribution<double> money(-5000.0, 5000.0);
    std::vector<double> values;
    for (int i = 0; i < 8000; ++i) {
        const double bits = std::bit_cast<double>(rng());
        if (std::isfinite(bits)) {
            values.push_back(bits);
        }
        values.push_back(money(rng));
        values.push_back(std::round(money(rng) * 1e8) / 1e8);
    }
    int mismatches = 0;
    for (const double v : values) {
        for (const int digits : {0, 2, 8, 10, 17}) {
            const std::string ours = fixed_decimal(v, digits);
            const std::string theirs = printf_fixed(v, digits);
            if (ours != theirs && ++mismatches <= 5) {
                ADD_FAILURE() << shortest_double(v) << " with " << digits << " digits: " << ours
                              << " vs printf " << theirs;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(NumberFormat, ReadDoubleTakesOnlyWholeCLocaleNumberText) {
    const std::pair<const char*, double> good[] = {
        {"2.615", 2.615},
        {"-1e-05", -1e-05},
        {"100", 100.0},
        {"12345678.0", 12345678.0},
        {"0.00012345679", 0.00012345679},
        {"1E+16", 1e16},
        {".5", 0.5},
        {"-0", -0.0},
    };
    for (const auto& [text, value] : good) {
        const auto read = read_double(text);
        ASSERT_TRUE(read.has_value()) << text;
        EXPECT_EQ(*read, value) << text;
        EXPECT_EQ(std::signbit(*read), std::signbit(value)) << text;
    }
    // float_to_str texts read back as the numbers they show.
    const std::pair<double, double> shown[] = {
        {2.615000000000009, 2.615}, {12345678.5, 12345678.0},   {1e-05, 1e-05},
        {0.30000000000000004, 0.3}, {123456789.0, 123456790.0},
    };
    for (const auto& [value, read] : shown) {
        EXPECT_EQ(read_double(float_to_str(value)), read) << float_to_str(value);
    }
    for (const char* bad :
         {"", " 1", "1 ", "+1", "1,5", "1.5x", "0x10", "1e400", "-", ".", "e5", "1e", "1.2.3"}) {
        EXPECT_FALSE(read_double(bad).has_value()) << '"' << bad << '"';
    }
    EXPECT_TRUE(std::isinf(read_double("inf").value_or(0.0)));
    EXPECT_TRUE(std::isnan(read_double("nan").value_or(0.0)));
}

}  // namespace
}  // namespace tarvel
