#include <gtest/gtest.h>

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
        {2.615, "2.615"}, {12345678.0, "12345678.0"},   {1e-05, "1e-05"}, {0.0001, "0.0001"},
        {1e16, "1e+16"},  {123456790.0, "123456790.0"}, {-0.5, "-0.5"},   {1.5e-07, "1.5e-07"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(python_repr(value), text);
    }
}

}  // namespace
}  // namespace tarvel
