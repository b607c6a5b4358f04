#pragma once

#include <string>
#include <string_view>

// How the screens write figures for people: a fixed number of digits after the point per kind of
// figure (a price at the market's tick, an amount at its lot step, a value at its coin's usual
// precision, a percentage with two), so that a column of them lines up and a figure never
// flickers between "0.1" and "0.10000001". Texts made here are for display only: what is stored
// or sent keeps float_to_str's or the exchange's form. Nothing here knows the user's locale; the
// window puts the locale's marks in (group_digits).

namespace tarvel {

// The most digits after the point any figure is written with: below a hundred-millionth no coin
// trades, and more digits only widen the columns.
inline constexpr int kMaxDisplayDecimals = 8;
inline constexpr int kPercentDecimals = 2;

// The digits after the point of a step (a tick or a lot size) in its shortest decimal text:
// 0.01 -> 2, 1 -> 0, 0.00001 -> 5, 0.5 -> 1, 2.5 -> 1, 1e-10 -> kMaxDisplayDecimals. A step
// that is not above zero, or not finite, has none (0).
int step_decimals(double step);

// The digits after the point the value's own shortest text needs, at most kMaxDisplayDecimals:
// 990.0 -> 0, 0.101 -> 3, 1e-10 -> kMaxDisplayDecimals. For a figure whose market rules are
// not known yet: the engine lays prices and amounts on the market's steps, so their own digits
// are the market's.
int fitting_decimals(double value);

// The digits a market's precision number means: a step in tick-size mode, a count of places in
// decimal-places mode; kept within 0..kMaxDisplayDecimals.
int precision_decimals(double precision, bool tick_size);

// The digits a coin's values are usually written with: the dollar and euro coins 2, BTC 8, ETH
// 6, any other coin 6 (enough for a coin worth a few cents or a few thousand alike).
int coin_decimals(std::string_view coin);

// The value rounded to `decimals` digits after the point, with "." as the mark and no grouping
// ("1234.50"). A value that rounds to zero is written without a sign, so a loss too small to show
// reads "0.00" rather than "-0.00". A value that is not finite reads "-".
std::string display_fixed(double value, int decimals);

// The sign of the value as display_fixed writes it: -1 for a loss, 1 for a gain, 0 when it reads
// as zero (then it is shown in neither colour).
int display_sign(double value, int decimals);

// A text of display_fixed with the locale's marks: the whole part grouped in threes with `group`
// (none when `group` is empty) and `point` for the decimal mark.
// ("-1234567.50", ",", ".") -> "-1,234,567.50"; ("1234.5", ".", ",") -> "1.234,5".
std::string group_digits(std::string_view plain, std::string_view group, std::string_view point);

}  // namespace tarvel
