#include "base/number_format.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

namespace tarvel {

namespace {

// The exponent after the 'e' of to_chars' scientific text ("1.5e-07" -> -7), 0 without one.
int exponent_of(const std::string& sci, std::string::size_type epos) {
    if (epos == std::string::npos) {
        return 0;
    }
    const char* first = sci.data() + epos + 1;
    if (first != sci.data() + sci.size() && *first == '+') {
        ++first;
    }
    int exponent = 0;
    std::from_chars(first, sci.data() + sci.size(), exponent);
    return exponent;
}

}  // namespace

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
    const int exponent = exponent_of(sci, epos);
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
    out.exponent = exponent_of(sci, epos);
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
        // At least two exponent digits, as C's printf writes them: "1e-05", "1e+16".
        const int magnitude = s.exponent < 0 ? -s.exponent : s.exponent;
        std::array<char, 8> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), magnitude).ptr;
        std::string exp = s.exponent < 0 ? "e-" : "e+";
        if (magnitude < 10) {
            exp += '0';
        }
        exp.append(digits.data(), end);
        return sign + mant + exp;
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

std::string fixed_decimal(double v, int digits) {
    digits = std::max(digits, 0);
    // The largest double has 309 digits before the point; a sign and the point come on top.
    std::vector<char> buf(static_cast<std::size_t>(digits) + 320);
    const auto [end, ec] =
        std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, digits);
    if (ec != std::errc{}) {
        return shortest_double(v);
    }
    return std::string(buf.data(), end);
}

std::optional<double> read_double(std::string_view text) {
    double out = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return out;
}

}  // namespace tarvel
