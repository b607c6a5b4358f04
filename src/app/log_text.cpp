#include "app/log_text.h"

#include <QDateTime>
#include <QRegularExpression>
#include <cmath>

#include "base/display_number.h"

namespace tarvel {

namespace {

enum class Kind { kPlain, kPrice, kAmount, kGrid, kQuote, kBase, kTime };

// The last word before a figure, in lower case, with what joins it to the figure
// ("price: ", "\"cost\": ", "Amount(") dropped.
QString label_before(const QString& line, qsizetype at) {
    static const QRegularExpression tail(QStringLiteral("([A-Za-z_]+)\\W{0,3}$"));
    const auto match = tail.match(line.left(at).right(40));
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

// The coin named right after a figure ("1.0 BTC"), if any.
QString coin_after(const QString& line, qsizetype end) {
    static const QRegularExpression head(QStringLiteral("^ ([A-Z0-9]{2,12})\\b"));
    const auto match = head.match(line.mid(end, 14));
    return match.hasMatch() ? match.captured(1) : QString();
}

Kind kind_of(const QString& line, qsizetype at, qsizetype end, const LogFigures& figures) {
    const QString coin = coin_after(line, end);
    if (!coin.isEmpty()) {
        if (coin == figures.base) {
            return Kind::kBase;
        }
        if (coin == figures.quote) {
            return Kind::kQuote;
        }
    }
    const QString label = label_before(line, at);
    // "Balance BTC: 1.0008": the coin is named before its figure.
    if (label == figures.base.toLower()) {
        return Kind::kBase;
    }
    if (label == figures.quote.toLower()) {
        return Kind::kQuote;
    }
    if (label == QLatin1String("start") && line.left(at).endsWith(QLatin1String("Time start: "))) {
        return Kind::kTime;
    }
    if (label.endsWith(QLatin1String("price"))) {
        return Kind::kPrice;
    }
    if (label.endsWith(QLatin1String("amount")) || label == QLatin1String("remainder")) {
        return Kind::kAmount;
    }
    if (label == QLatin1String("balance") || label == QLatin1String("last") ||
        label == QLatin1String("used") || label == QLatin1String("balance_limit") ||
        label == QLatin1String("limit") || label == QLatin1String("profit")) {
        return Kind::kGrid;
    }
    if (label == QLatin1String("cost")) {
        return Kind::kQuote;
    }
    return Kind::kPlain;
}

// A coin value with its coin's places, and more for a small one (a fee of 0.0873 USDT), so that
// it keeps three significant digits rather than reading 0.09.
int value_places(double value, int places) {
    const double size = std::fabs(value);
    if (size == 0.0 || !std::isfinite(size) || size >= 1.0) {
        return places;
    }
    const int needed = 2 - static_cast<int>(std::floor(std::log10(size)));
    return std::min(kMaxDisplayDecimals, std::max(places, needed));
}

// A figure no label names: its own digits, at most eight after the point, with the zeros a
// float's noise leaves at the end taken off ("1749.1278399999999" -> "1749.12784").
QString plain_text(double value, const QLocale& locale) {
    QString text = figure_text(value, fitting_decimals(value), locale);
    const QString point = locale.decimalPoint();
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        if (text.endsWith(point)) {
            text.chop(point.size());
        }
    }
    return text;
}

}  // namespace

QString short_log_text(const QString& line, const LogFigures& figures, const QLocale& locale) {
    // A figure as the engine writes one: "-20.438266839999997", "5.290000000005013e-06",
    // "1000.0", or a whole number. Not one inside a word or a date ("r12", "13/06-13").
    static const QRegularExpression number(
        QStringLiteral("(?<![\\w./-])-?\\d+(\\.\\d+)?([eE][-+]?\\d+)?(?![\\w./])"));
    QString out;
    qsizetype from = 0;
    auto it = number.globalMatch(line);
    while (it.hasNext()) {
        const auto match = it.next();
        const qsizetype at = match.capturedStart();
        const qsizetype end = match.capturedEnd();
        out += line.mid(from, at - from);
        from = end;
        const QString token = match.captured();
        const bool whole = match.captured(1).isEmpty() && match.captured(2).isEmpty();
        bool ok = false;
        const double value = token.toDouble(&ok);
        const Kind kind = ok ? kind_of(line, at, end, figures) : Kind::kPlain;
        if (!ok || (whole && kind != Kind::kTime)) {
            out += token;
            continue;
        }
        switch (kind) {
            case Kind::kTime:
                out += locale.toString(
                    QDateTime::fromMSecsSinceEpoch(token.toLongLong()).toLocalTime(),
                    QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                break;
            case Kind::kPrice:
                out += figure_text(value, figures.places.price_places(value), locale);
                break;
            case Kind::kAmount:
            case Kind::kBase:
                out += figure_text(value, figures.places.amount_places(value), locale);
                break;
            case Kind::kQuote:
                out += figure_text(value, value_places(value, figures.places.quote), locale);
                break;
            case Kind::kGrid:
                out += figure_text(value, value_places(value, figures.places.grid), locale);
                break;
            case Kind::kPlain:
                out += plain_text(value, locale);
                break;
        }
    }
    out += line.mid(from);
    return out;
}

}  // namespace tarvel
