#pragma once

#include <QColor>
#include <QLocale>
#include <QString>
#include <optional>
#include <string>

namespace tarvel {

class Bot;

// How one bot's figures are written on its card and its page: prices at the market's tick,
// amounts at its lot step, values at their coin's usual precision. A market whose rules are not
// loaded yet (the adapter is still attaching) leaves the price and amount places open; each
// figure then takes the places its own digits need.
struct Figures {
    std::optional<int> price;
    std::optional<int> amount;
    int quote = 2;  // the stake coin's values (costs, what an order is worth)
    int base = 6;   // the base coin's balance
    int grid = 2;   // the grid currency (balance limit, profits): stake coin long, base coin short

    static Figures of(const Bot& bot);

    int price_places(double value) const;
    int amount_places(double value) const;
};

// The value with `places` digits after the point, grouped in thousands in the user's locale:
// "1,234.50" in English, "1.234,50" in German. For the eyes only; never parse it back.
QString figure_text(double value, int places, const QLocale& locale = QLocale());
// A percentage with two digits: "12.35%".
QString percent_text(double value, const QLocale& locale = QLocale());

// A profit's colour as it is written with `places` digits: green for a gain, red for a loss, and
// nothing (the surrounding text colour) when it reads as zero.
std::optional<QColor> profit_color(double value, int places);
inline constexpr const char* kGainColor = "#1fd27c";
inline constexpr const char* kLossColor = "#d1276b";

}  // namespace tarvel
