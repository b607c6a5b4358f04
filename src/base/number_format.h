#pragma once

#include <string>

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

}  // namespace tarvel
