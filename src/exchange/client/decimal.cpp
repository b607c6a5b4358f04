#include "exchange/client/decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>
#include <vector>

#include "base/number_format.h"

namespace tarvel::client {

namespace {

// Unsigned whole numbers as decimal digit strings without leading zeros ("0" for zero). The
// numbers here are at most a few hundred digits long, so schoolbook arithmetic is plenty.
std::string strip_leading_zeros(std::string digits) {
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        return "0";
    }
    digits.erase(0, first);
    return digits;
}

int compare_digits(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// a - b for a >= b.
std::string subtract_digits(const std::string& a, const std::string& b) {
    std::string out(a.size(), '0');
    int borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t ia = a.size() - 1 - i;
        int d = (a[ia] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
        borrow = d < 0 ? 1 : 0;
        if (d < 0) {
            d += 10;
        }
        out[ia] = static_cast<char>('0' + d);
    }
    return strip_leading_zeros(std::move(out));
}

std::string add_digits(const std::string& a, const std::string& b) {
    std::string out;
    int carry = 0;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry != 0; ++i) {
        int d = carry;
        if (i < a.size()) {
            d += a[a.size() - 1 - i] - '0';
        }
        if (i < b.size()) {
            d += b[b.size() - 1 - i] - '0';
        }
        out.push_back(static_cast<char>('0' + d % 10));
        carry = d / 10;
    }
    std::reverse(out.begin(), out.end());
    return strip_leading_zeros(std::move(out));
}

std::string multiply_digits(const std::string& a, const std::string& b) {
    std::vector<int> acc(a.size() + b.size(), 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j) {
            acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
        }
    }
    for (std::size_t k = acc.size() - 1; k > 0; --k) {
        acc[k - 1] += acc[k] / 10;
        acc[k] %= 10;
    }
    std::string out;
    out.reserve(acc.size());
    for (int d : acc) {
        out.push_back(static_cast<char>('0' + d));
    }
    return strip_leading_zeros(std::move(out));
}

// Long division of a by b (b > 0): quotient and remainder.
std::pair<std::string, std::string> divide_digits(const std::string& a, const std::string& b) {
    std::string quotient;
    std::string rest = "0";
    for (char c : a) {
        rest = strip_leading_zeros(rest + c);
        int times = 0;
        while (compare_digits(rest, b) >= 0) {
            rest = subtract_digits(rest, b);
            ++times;
        }
        quotient.push_back(static_cast<char>('0' + times));
    }
    return {strip_leading_zeros(std::move(quotient)), rest};
}

// A decimal number as sign, digits and the count of those digits after the point.
struct Decimal {
    bool negative = false;
    std::string digits = "0";
    int scale = 0;
};

// Reads plain decimal text ("-12.500"); no exponent.
std::optional<Decimal> read_plain(std::string_view text) {
    Decimal d;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        d.negative = true;
        ++i;
    }
    std::string digits;
    bool seen_point = false;
    bool seen_digit = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
            seen_digit = true;
            if (seen_point) {
                ++d.scale;
            }
        } else if (c == '.' && !seen_point) {
            seen_point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!seen_digit) {
        return std::nullopt;
    }
    d.digits = strip_leading_zeros(std::move(digits));
    return d;
}

std::string pow10_digits(int n) {
    return "1" + std::string(static_cast<std::size_t>(n), '0');
}

// digits / 10^scale as plain text without trailing zeros.
std::string format_decimal(bool negative, std::string digits, int scale) {
    digits = strip_leading_zeros(std::move(digits));
    if (scale > 0) {
        if (static_cast<int>(digits.size()) <= scale) {
            digits.insert(0, static_cast<std::size_t>(scale) - digits.size() + 1, '0');
        }
        digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
        while (digits.back() == '0') {
            digits.pop_back();
        }
        if (digits.back() == '.') {
            digits.pop_back();
        }
    }
    if (negative && digits != "0") {
        digits.insert(0, "-");
    }
    return digits;
}

bool looks_like_number(std::string_view text) {
    // Mantissa with an optional exponent; no blanks, no sign but a leading '-', no hex, no
    // words such as "inf".
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        ++i;
    }
    bool digit = false;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!digit) {
        return false;
    }
    if (i == text.size()) {
        return true;
    }
    if (text[i] != 'e' && text[i] != 'E') {
        return false;
    }
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    if (i == text.size()) {
        return false;
    }
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

std::optional<double> signed_sum(std::string_view a, std::string_view b, bool negate_b) {
    const auto da = parse_decimal(a);
    const auto db = parse_decimal(b);
    if (!da || !db) {
        return std::nullopt;
    }
    auto pa = read_plain(a);
    auto pb = read_plain(b);
    if (!pa || !pb) {
        return negate_b ? *da - *db : *da + *db;
    }
    if (negate_b) {
        pb->negative = !pb->negative;
    }
    const int scale = std::max(pa->scale, pb->scale);
    const std::string x = strip_leading_zeros(
        pa->digits + std::string(static_cast<std::size_t>(scale - pa->scale), '0'));
    const std::string y = strip_leading_zeros(
        pb->digits + std::string(static_cast<std::size_t>(scale - pb->scale), '0'));
    std::string text;
    if (pa->negative == pb->negative) {
        text = format_decimal(pa->negative, add_digits(x, y), scale);
    } else if (compare_digits(x, y) >= 0) {
        text = format_decimal(pa->negative, subtract_digits(x, y), scale);
    } else {
        text = format_decimal(pb->negative, subtract_digits(y, x), scale);
    }
    return parse_decimal(text);
}

}  // namespace

std::optional<double> add_decimals(std::string_view a, std::string_view b) {
    return signed_sum(a, b, false);
}

std::optional<double> subtract_decimals(std::string_view a, std::string_view b) {
    return signed_sum(a, b, true);
}

std::string decimal_to_precision(double value, double precision, PrecisionMode mode,
                                 Rounding rounding) {
    if (!std::isfinite(value)) {
        return shortest_double(value);
    }
    const std::string value_text = plain_decimal(value);
    std::string tick_text;
    if (mode == PrecisionMode::kDecimalPlaces) {
        if (!std::isfinite(precision)) {
            return value_text;
        }
        const long places = std::lround(precision);
        if (places > 400 || places < -400) {
            return value_text;
        }
        if (places > 0) {
            tick_text = "0." + std::string(static_cast<std::size_t>(places - 1), '0') + "1";
        } else {
            tick_text = pow10_digits(static_cast<int>(-places));
        }
    } else {
        if (!std::isfinite(precision) || !(precision > 0.0)) {
            return value_text;
        }
        tick_text = plain_decimal(precision);
    }
    auto v = read_plain(value_text);
    auto t = read_plain(tick_text);
    if (!v || !t || t->digits == "0") {
        return value_text;
    }
    // Bring both to one scale, then count whole ticks.
    const int scale = std::max(v->scale, t->scale);
    const std::string a = v->digits + std::string(static_cast<std::size_t>(scale - v->scale), '0');
    const std::string step =
        t->digits + std::string(static_cast<std::size_t>(scale - t->scale), '0');
    auto [ticks, rest] = divide_digits(strip_leading_zeros(a), strip_leading_zeros(step));
    if (rounding == Rounding::kRound &&
        compare_digits(multiply_digits(rest, "2"), strip_leading_zeros(step)) >= 0) {
        ticks = add_digits(ticks, "1");
    }
    return format_decimal(v->negative, multiply_digits(ticks, strip_leading_zeros(step)), scale);
}

std::optional<double> parse_decimal(std::string_view text) {
    if (text.empty() || text.size() > 512 || !looks_like_number(text)) {
        return std::nullopt;
    }
    double out = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<double> multiply_decimals(std::string_view a, std::string_view b) {
    const auto da = parse_decimal(a);
    const auto db = parse_decimal(b);
    if (!da || !db) {
        return std::nullopt;
    }
    auto pa = read_plain(a);
    auto pb = read_plain(b);
    if (!pa || !pb) {
        // Exponent forms: plain double arithmetic is as good as it gets.
        return *da * *db;
    }
    const std::string text =
        format_decimal(pa->negative != pb->negative, multiply_digits(pa->digits, pb->digits),
                       pa->scale + pb->scale);
    return parse_decimal(text);
}

}  // namespace tarvel::client
