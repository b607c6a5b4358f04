#include "base/number_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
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

namespace tarvel {

namespace {

// Shortest round-trip digits (no sign, no leading zeros) and the decimal exponent of the first
// digit: value = 0.d1d2... x 10^(exponent + 1).
struct Shortest {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

Shortest shortest_parts(double value) {
    std::array<char, 64> buf{};
    auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string sci(buf.data(), ec == std::errc{} ? end : buf.data());
    Shortest out;
    const auto epos = sci.find('e');
    std::string mantissa = sci.substr(0, epos);
    out.exponent = epos == std::string::npos ? 0 : std::atoi(sci.c_str() + epos + 1);
    if (!mantissa.empty() && mantissa[0] == '-') {
        out.negative = true;
        mantissa.erase(0, 1);
    }
    for (char c : mantissa) {
        if (c != '.') {
            out.digits.push_back(c);
        }
    }
    return out;
}

std::string positional(const std::string& coefficient, int exponent) {
    if (exponent >= 0) {
        return coefficient + std::string(static_cast<std::size_t>(exponent), '0');
    }
    const int point = static_cast<int>(coefficient.size()) + exponent;
    if (point <= 0) {
        return "0." + std::string(static_cast<std::size_t>(-point), '0') + coefficient;
    }
    return coefficient.substr(0, static_cast<std::size_t>(point)) + "." +
           coefficient.substr(static_cast<std::size_t>(point));
}

}  // namespace

std::string python_repr(double value) {
    if (!std::isfinite(value)) {
        return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    }
    const auto s = shortest_parts(value);
    const std::string sign = s.negative ? "-" : "";
    const int n = static_cast<int>(s.digits.size());
    if (s.exponent < -4 || s.exponent >= 16) {
        std::string mant = s.digits.substr(0, 1);
        if (n > 1) {
            mant += "." + s.digits.substr(1);
        }
        std::array<char, 16> exp{};
        std::snprintf(exp.data(), exp.size(), "e%c%02d", s.exponent < 0 ? '-' : '+',
                      s.exponent < 0 ? -s.exponent : s.exponent);
        return sign + mant + exp.data();
    }
    std::string text = positional(s.digits, s.exponent - (n - 1));
    if (text.find('.') == std::string::npos) {
        text += ".0";
    }
    return sign + text;
}

std::string float_to_str(double value) {
    if (!std::isfinite(value)) {
        return python_repr(value);
    }
    // The decimal number that Python's repr text denotes, as coefficient x 10^exponent, with
    // every written digit significant ("100.0" has four).
    const auto s = shortest_parts(value);
    const int n = static_cast<int>(s.digits.size());
    std::string coefficient;
    int exponent = 0;
    if (s.exponent >= -4 && s.exponent < 16 && s.exponent >= n - 1) {
        coefficient = s.digits + std::string(static_cast<std::size_t>(s.exponent - (n - 1)), '0') +
                      "0";  // the ".0" of a whole number
        exponent = -1;
    } else {
        coefficient = s.digits;
        exponent = s.exponent - (n - 1);
    }
    constexpr std::size_t kDigits = 8;
    if (coefficient.size() > kDigits) {
        const std::string rest = coefficient.substr(kDigits);
        exponent += static_cast<int>(rest.size());
        coefficient.resize(kDigits);
        const bool above_half =
            rest[0] > '5' ||
            (rest[0] == '5' && rest.find_first_not_of('0', 1) != std::string::npos);
        const bool half = rest[0] == '5' && rest.find_first_not_of('0', 1) == std::string::npos;
        const bool odd = (coefficient.back() - '0') % 2 == 1;
        if (above_half || (half && odd)) {
            int i = static_cast<int>(kDigits) - 1;
            while (i >= 0 && coefficient[static_cast<std::size_t>(i)] == '9') {
                coefficient[static_cast<std::size_t>(i)] = '0';
                --i;
            }
            if (i < 0) {
                coefficient.insert(coefficient.begin(), '1');
                coefficient.pop_back();
                ++exponent;
            } else {
                ++coefficient[static_cast<std::size_t>(i)];
            }
        }
    }
    return (s.negative ? "-" : "") + positional(coefficient, exponent);
}

}  // namespace tarvel
