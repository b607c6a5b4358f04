#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace exchange_sim {

// A fixed-point decimal with eight places, as the exchanges' engines keep amounts. Comparing
// prices with steps and ticks needs exact arithmetic, which doubles cannot give.
class Decimal {
  public:
    static constexpr int kScale = 8;
    static constexpr std::int64_t kOne = 100'000'000;

    constexpr Decimal() = default;
    static constexpr Decimal from_units(std::int64_t units) {
        Decimal d;
        d.units_ = units;
        return d;
    }
    static Decimal from_int(std::int64_t value) { return from_units(value * kOne); }

    enum class ParseError { kNone, kMalformed, kTooPrecise, kOverflow };
    // Plain decimal text only: digits with at most one '.', an optional leading '-'. No exponent,
    // no '+', no spaces.
    static std::optional<Decimal> parse(std::string_view text, ParseError* error = nullptr);
    // For configuration and control input, where any decimal the user typed is fine.
    static Decimal parse_or_throw(std::string_view text, const std::string& what);
    static Decimal from_double(double value);

    std::int64_t units() const { return units_; }
    bool is_zero() const { return units_ == 0; }
    bool negative() const { return units_ < 0; }
    double to_double() const { return static_cast<double>(units_) / kOne; }

    // "0.00100000": always eight places, as Binance writes amounts.
    std::string fixed() const;
    // "0.001", "42000": no trailing zeros, as OKX writes them.
    std::string trimmed() const;

    friend Decimal operator+(Decimal a, Decimal b) { return from_units(a.units_ + b.units_); }
    friend Decimal operator-(Decimal a, Decimal b) { return from_units(a.units_ - b.units_); }
    Decimal operator-() const { return from_units(-units_); }
    Decimal& operator+=(Decimal b) {
        units_ += b.units_;
        return *this;
    }
    Decimal& operator-=(Decimal b) {
        units_ -= b.units_;
        return *this;
    }
    friend auto operator<=>(Decimal a, Decimal b) = default;

    // Product, truncated to eight places toward zero.
    friend Decimal operator*(Decimal a, Decimal b);
    // Quotient, truncated to eight places toward zero; b must not be zero.
    friend Decimal operator/(Decimal a, Decimal b);
    // Product rounded up (away from zero) to eight places: what must be locked for a buy.
    static Decimal mul_up(Decimal a, Decimal b);

    // True when this is a whole multiple of step (a zero step allows anything).
    bool multiple_of(Decimal step) const;
    // Largest multiple of step not above this (for positive values).
    Decimal floor_to(Decimal step) const;

  private:
    std::int64_t units_ = 0;
};

}  // namespace exchange_sim
