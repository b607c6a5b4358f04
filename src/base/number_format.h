#pragma once

#include <string>

namespace tarvel {

// The shortest text that reads back as the same double ("0.1", "2.615000000000009", "1e-07").
std::string shortest_double(double value);
// The same number written without an exponent ("0.0000001"), as exchanges want decimal strings.
std::string plain_decimal(double value);

}  // namespace tarvel
