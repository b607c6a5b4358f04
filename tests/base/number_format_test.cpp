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
