#include "decimal.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <exchange_sim/simulator.h>

namespace exchange_sim {

namespace {

#if defined(__SIZEOF_INT128__)
__extension__ typedef __int128 Wide;
#else
// MSVC has no 128-bit integer; long double keeps the simulator usable there, with amounts far
// below the range where it loses units.
using Wide = long double;
#endif

Decimal clamp_wide(Wide value) {
    const auto max = static_cast<Wide>(std::numeric_limits<std::int64_t>::max());
    const auto min = static_cast<Wide>(std::numeric_limits<std::int64_t>::min());
    if (value > max) {
        value = max;
    }
    if (value < min) {
        value = min;
    }
    return Decimal::from_units(static_cast<std::int64_t>(value));
}

}  // namespace

std::optional<Decimal> Decimal::parse(std::string_view text, ParseError* error) {
    auto fail = [&](ParseError e) -> std::optional<Decimal> {
        if (error != nullptr) {
            *error = e;
        }
        return std::nullopt;
    };
    if (error != nullptr) {
        *error = ParseError::kNone;
    }
    bool neg = false;
    std::size_t i = 0;
    if (!text.empty() && text[0] == '-') {
        neg = true;
        i = 1;
    }
    if (i >= text.size()) {
        return fail(ParseError::kMalformed);
    }
    std::int64_t whole = 0;
    std::int64_t frac = 0;
    int frac_digits = 0;
    bool seen_dot = false;
    bool seen_digit = false;
    constexpr std::int64_t kMaxWhole = std::numeric_limits<std::int64_t>::max() / kOne - 1;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            if (seen_dot) {
                return fail(ParseError::kMalformed);
            }
            seen_dot = true;
            continue;
        }
        if (c < '0' || c > '9') {
            return fail(ParseError::kMalformed);
        }
        seen_digit = true;
        const int digit = c - '0';
        if (!seen_dot) {
            whole = whole * 10 + digit;
            if (whole > kMaxWhole) {
                return fail(ParseError::kOverflow);
            }
        } else if (frac_digits < kScale) {
            frac = frac * 10 + digit;
            ++frac_digits;
        } else if (digit != 0) {
            // Trailing zeros past the eighth place say nothing; other digits cannot be kept.
            return fail(ParseError::kTooPrecise);
        }
    }
    if (!seen_digit) {
        return fail(ParseError::kMalformed);
    }
    for (int k = frac_digits; k < kScale; ++k) {
        frac *= 10;
    }
    const std::int64_t units = whole * kOne + frac;
    return from_units(neg ? -units : units);
}

Decimal Decimal::parse_or_throw(std::string_view text, const std::string& what) {
    auto value = parse(text);
    if (!value) {
        throw SimError(what + ": not a plain decimal number: '" + std::string(text) + "'");
    }
    return *value;
}

Decimal Decimal::from_double(double value) {
    return from_units(static_cast<std::int64_t>(std::llround(value * static_cast<double>(kOne))));
}

std::string Decimal::fixed() const {
    const bool neg = units_ < 0;
    const std::uint64_t abs =
        neg ? static_cast<std::uint64_t>(-(units_ + 1)) + 1 : static_cast<std::uint64_t>(units_);
    std::string frac = std::to_string(abs % static_cast<std::uint64_t>(kOne));
    frac.insert(0, static_cast<std::size_t>(kScale) - frac.size(), '0');
    return (neg ? "-" : "") + std::to_string(abs / static_cast<std::uint64_t>(kOne)) + "." + frac;
}

std::string Decimal::trimmed() const {
    std::string text = fixed();
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    if (text == "-0") {
        text = "0";
    }
    return text;
}

Decimal operator*(Decimal a, Decimal b) {
    const Wide product = static_cast<Wide>(a.units_) * static_cast<Wide>(b.units_);
#if defined(__SIZEOF_INT128__)
    return clamp_wide(product / Decimal::kOne);
#else
    return clamp_wide(std::trunc(product / Decimal::kOne));
#endif
}

Decimal operator/(Decimal a, Decimal b) {
    if (b.units_ == 0) {
        throw std::domain_error("decimal division by zero");
    }
    const Wide scaled = static_cast<Wide>(a.units_) * Decimal::kOne;
#if defined(__SIZEOF_INT128__)
    return clamp_wide(scaled / b.units_);
#else
    return clamp_wide(std::trunc(scaled / b.units_));
#endif
}

Decimal Decimal::mul_up(Decimal a, Decimal b) {
    const Wide product = static_cast<Wide>(a.units_) * static_cast<Wide>(b.units_);
#if defined(__SIZEOF_INT128__)
    Wide q = product / kOne;
    if (product % kOne != 0 && product > 0) {
        q += 1;
    }
    return clamp_wide(q);
#else
    return clamp_wide(std::ceil(product / kOne));
#endif
}

bool Decimal::multiple_of(Decimal step) const {
    if (step.units_ == 0) {
        return true;
    }
    return units_ % step.units_ == 0;
}

Decimal Decimal::floor_to(Decimal step) const {
    if (step.units_ == 0) {
        return *this;
    }
    return from_units(units_ - units_ % step.units_);
}

}  // namespace exchange_sim
