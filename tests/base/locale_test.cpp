#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "base/comma_decimal_locale.h"
#include "base/number_format.h"
#include "exchange/client/decimal.h"

namespace tarvel {
namespace {

using testing::CommaDecimalLocale;

// Every text of the number module for one value, made in whatever locale is current.
struct Texts {
    std::string float_text, repr, shortest, plain, fixed10, fixed2;

    static Texts of(double v) {
        return {float_to_str(v),  python_repr(v),       shortest_double(v),
                plain_decimal(v), fixed_decimal(v, 10), fixed_decimal(v, 2)};
    }
    bool operator==(const Texts&) const = default;
};

const std::vector<double> kValues = {
    2.615000000000009,
    0.002,
    0.000123456789,
    1e-05,
    123456789.0,
    12345678.5,
    0.30000000000000004,
    100.0,
    -2.5,
    0.0,
    1e16,
    1.5e-07,
    -0.00025,
    1e21,
    std::numeric_limits<double>::infinity(),
};

TEST(CommaLocale, TheLocaleChangesWhatTheCLibraryAndStreamsDo) {
    // Without this the other tests here would prove nothing.
    CommaDecimalLocale locale;
    TARVEL_REQUIRE_COMMA_LOCALE(locale);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", 2.5);
    EXPECT_STREQ(buf, "2,5") << locale.name();
    std::ostringstream stream;
    stream << 2.5;
    EXPECT_EQ(stream.str(), "2,5") << locale.name();
    EXPECT_EQ(std::stod("2,5"), 2.5) << locale.name();
}

TEST(CommaLocale, NumberTextsAreTheSameAsInTheCLocale) {
    std::vector<Texts> expected;
    for (const double v : kValues) {
        expected.push_back(Texts::of(v));
    }
    CommaDecimalLocale locale;
    TARVEL_REQUIRE_COMMA_LOCALE(locale);
    for (std::size_t i = 0; i < kValues.size(); ++i) {
        const Texts got = Texts::of(kValues[i]);
        EXPECT_TRUE(got == expected[i])
            << expected[i].repr << " under " << locale.name() << ": " << got.float_text << " "
            << got.repr << " " << got.shortest << " " << got.plain << " " << got.fixed10 << " "
            << got.fixed2;
    }
    // And the texts are the ones the screens and the log lines promise.
    EXPECT_EQ(float_to_str(2.615000000000009), "2.6150000");
    EXPECT_EQ(float_to_str(0.000123456789), "0.00012345679");
    EXPECT_EQ(python_repr(1.5e-07), "1.5e-07");
    EXPECT_EQ(python_repr(100.0), "100.0");
    EXPECT_EQ(fixed_decimal(0.1, 10), "0.1000000000");
    EXPECT_EQ(fixed_decimal(-2.615000000000009, 10), "-2.6150000000");
}

TEST(CommaLocale, NumberTextIsReadTheCWay) {
    CommaDecimalLocale locale;
    TARVEL_REQUIRE_COMMA_LOCALE(locale);
    EXPECT_EQ(read_double("2.615"), 2.615);
    EXPECT_EQ(read_double("12345678.0"), 12345678.0);
    EXPECT_EQ(read_double("1e-05"), 1e-05);
    EXPECT_EQ(read_double(float_to_str(0.30000000000000004)), 0.3);
    // The locale's own form is no number here: a comma never becomes a decimal point.
    EXPECT_FALSE(read_double("2,615").has_value());
}

TEST(CommaLocale, ExchangeDecimalsAreReadAndWrittenTheCWay) {
    CommaDecimalLocale locale;
    TARVEL_REQUIRE_COMMA_LOCALE(locale);
    using client::PrecisionMode;
    EXPECT_EQ(client::parse_decimal("4.00000200"), 4.000002);
    EXPECT_EQ(client::parse_decimal("-0.5"), -0.5);
    EXPECT_EQ(client::parse_decimal("1e-8"), 1e-8);
    EXPECT_FALSE(client::parse_decimal("1,5").has_value());
    EXPECT_EQ(client::multiply_decimals("0.011", "101.5"), 1.1165);
    EXPECT_EQ(client::add_decimals("0.1", "0.2"), 0.3);
    EXPECT_EQ(client::decimal_to_precision(1.1, 0.1, PrecisionMode::kTickSize), "1.1");
    EXPECT_EQ(client::decimal_to_precision(0.0123456, 1e-05, PrecisionMode::kTickSize), "0.01234");
    EXPECT_EQ(client::decimal_to_precision(2.675, 2, PrecisionMode::kDecimalPlaces), "2.67");
    // Exchange answers are JSON: their numbers are read and written with a point.
    const auto answer = nlohmann::ordered_json::parse(R"({"price":101.5,"qty":1e-05})");
    EXPECT_EQ(answer["price"].get<double>(), 101.5);
    EXPECT_EQ(answer["qty"].get<double>(), 1e-05);
    EXPECT_EQ(answer.dump(), R"({"price":101.5,"qty":1e-05})");
}

}  // namespace
}  // namespace tarvel
