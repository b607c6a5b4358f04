#pragma once

#include <optional>
#include <string>
#include <string_view>

// Every function here reads and writes numbers the same whatever the process locale is (the
// window sets it from the user's environment, where the decimal mark may be a comma): nothing
// here goes through printf, strtod or a stream.

namespace tarvel {

// The shortest text that reads back as the same double ("0.1", "2.615000000000009", "1e-07").
std::string shortest_double(double value);
// The same number written without an exponent ("0.0000001"), as exchanges want decimal strings.
std::string plain_decimal(double value);

}  // namespace tarvel

namespace tarvel {

// The screens' and the profit report's number text: the shortest text of the double (in the
// form Python's repr gives it: "0.1", "100.0", "1e-05"), rounded half to even to 8 significant
// digits when it has more, written positionally and never with an exponent.
// 2.615000000000009 -> "2.6150000", 12345678.5 -> "12345678", 1e-05 -> "0.00001".
std::string float_to_str(double value);

// The shortest text of a double in the form Python's repr writes it: "100.0", "1e-05",
// "1e+16", "2.615".
std::string python_repr(double value);

// The value with exactly `digits` digits after the point, as printf("%.{digits}f") writes it in
// the C locale: the double's exact binary value correctly rounded (half to even on an exact
// tie), a "-" for negative values including those that round to zero ("-0.0000000000"). A count
// below 0 counts as 0. 0.1 with 10 digits -> "0.1000000000", 2.5 with 0 digits -> "2".
std::string fixed_decimal(double v, int digits);

// The double that a decimal text denotes, read in the C locale's way ("2.615", "-1e-05", "100",
// "12345678.0"); nothing for any other text, including blanks around the number, a leading "+",
// a comma as the decimal mark, text after the number and a number beyond the double's range.
// Reads "inf" and "nan" as strtod does.
std::optional<double> read_double(std::string_view text);

}  // namespace tarvel
