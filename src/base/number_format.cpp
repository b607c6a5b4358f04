#include "base/number_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tarvel {

std::string shortest_double(double value) {
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    if (ec != std::errc{}) {
        return "nan";
    }
    return std::string(buf.data(), end);
}

std::string plain_decimal(double value) {
    if (!std::isfinite(value)) {
        return shortest_double(value);
    }
    std::array<char, 64> buf{};
    auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    if (ec != std::errc{}) {
        return "0";
    }
    // Shortest digits with their exponent, then laid out positionally.
    std::string sci(buf.data(), end);
    const auto epos = sci.find('e');
    std::string mantissa = sci.substr(0, epos);
    const int exponent = std::atoi(sci.c_str() + epos + 1);
    bool negative = false;
    if (!mantissa.empty() && mantissa[0] == '-') {
        negative = true;
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    // digits = d0 d1 d2 ..., value = d0.d1d2... x 10^exponent
    std::string out;
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (point >= static_cast<int>(digits.size())) {
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
              digits.substr(static_cast<std::size_t>(point));
    }
    if (negative && out != "0") {
        out.insert(out.begin(), '-');
    }
    return out;
}

}  // namespace tarvel
