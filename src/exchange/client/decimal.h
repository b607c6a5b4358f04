#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvel::client {

// How a market's precision numbers are read: a count of digits after the point, or a step size
// (tick) that amounts and prices must be whole multiples of. Binance and OKX both send steps.
enum class PrecisionMode { kDecimalPlaces, kTickSize };

enum class Rounding { kTruncate, kRound };

// The value cut to the precision, as plain decimal text without trailing zeros ("0.2", "1200").
// The cut works on the value's shortest decimal text with exact decimal arithmetic, so a value
// that already lies on the precision comes back as it was (1.1 with the step 0.1 stays "1.1").
// kTruncate cuts toward zero; kRound rounds half away from zero. A tick-size precision that is
// not above 0 leaves the value as it is; a count of decimal places is taken as a whole number.
std::string decimal_to_precision(double value, double precision, PrecisionMode mode,
                                 Rounding rounding = Rounding::kTruncate);

// Strict reading of the decimal number texts that exchanges send ("4.00000200", "-0.5",
// "1e-8"). Anything else (empty text, blanks, "NaN", "0x10", "1,5", a number out of range) gives
// nothing, so that the caller can report the answer as malformed.
std::optional<double> parse_decimal(std::string_view text);

// The product of two decimal texts computed exactly and rounded once to a double, so that a
// filled size times an average price carries no binary noise of its own. Nothing when either
// text is not a number.
std::optional<double> multiply_decimals(std::string_view a, std::string_view b);

// a + b and a - b, exact, rounded once to a double.
std::optional<double> add_decimals(std::string_view a, std::string_view b);
std::optional<double> subtract_decimals(std::string_view a, std::string_view b);

}  // namespace tarvel::client
