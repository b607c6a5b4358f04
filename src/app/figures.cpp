#include "app/figures.h"

#include "base/display_number.h"
#include "core/bot.h"
#include "exchange/exchange.h"

namespace tarvel {

namespace {

// A precision number of the market record ("precision" -> "price" or "amount"), when it holds
// one.
std::optional<double> precision_of(const MarketRules& rules, const char* key) {
    if (rules.record == nullptr || !rules.record->is_object()) {
        return std::nullopt;
    }
    const auto precision = rules.record->find("precision");
    if (precision == rules.record->end() || !precision->is_object()) {
        return std::nullopt;
    }
    const auto value = precision->find(key);
    if (value == precision->end() || !value->is_number()) {
        return std::nullopt;
    }
    return value->get<double>();
}

}  // namespace

Figures Figures::of(const Bot& bot) {
    Figures out;
    out.quote = coin_decimals(bot.stake_currency);
    out.base = coin_decimals(bot.base_currency);
    out.grid = bot.is_long() ? out.quote : out.base;
    const auto rules = bot.market_rules();
    const auto adapter = bot.exchange();
    if (!rules || !adapter) {
        return out;
    }
    const bool tick_size = adapter->precisionMode() == client::PrecisionMode::kTickSize;
    if (const auto price = precision_of(*rules, "price")) {
        out.price = precision_decimals(*price, tick_size);
    }
    if (const auto amount = precision_of(*rules, "amount")) {
        out.amount = precision_decimals(*amount, tick_size);
        // A balance is counted in the same lots as the amounts bought with it.
        out.base = *out.amount;
    }
    return out;
}

int Figures::price_places(double value) const {
    return price ? *price : fitting_decimals(value);
}

int Figures::amount_places(double value) const {
    return amount ? *amount : fitting_decimals(value);
}

QString figure_text(double value, int places, const QLocale& locale) {
    const std::string plain = display_fixed(value, places);
    const bool grouped = !(locale.numberOptions() & QLocale::OmitGroupSeparator);
    const std::string group = grouped ? locale.groupSeparator().toStdString() : std::string();
    return QString::fromStdString(group_digits(plain, group, locale.decimalPoint().toStdString()));
}

QString percent_text(double value, const QLocale& locale) {
    return figure_text(value, kPercentDecimals, locale) + QLatin1Char('%');
}

std::optional<QColor> profit_color(double value, int places) {
    switch (display_sign(value, places)) {
        case 1:
            return QColor(QLatin1String(kGainColor));
        case -1:
            return QColor(QLatin1String(kLossColor));
        default:
            return std::nullopt;
    }
}

}  // namespace tarvel
