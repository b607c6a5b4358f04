#include "history/csv_export.h"

#include <QDateTime>
#include <QIODevice>
#include <QTimeZone>

#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/number_format.h"
#include "history/history.h"

namespace tarvel::history {

namespace {

constexpr const char* kLineEnd = "\r\n";

std::string amount(double value) {
    return value == 0.0 ? "0" : plain_decimal(value);
}

// "0.0001 BTC; 0.1 USDT": every coin a round or an order paid in, in one field.
std::string fees_field(const CoinAmounts& fees) {
    std::string out;
    for (const auto& [coin, paid] : fees) {
        out += (out.empty() ? "" : "; ") + amount(paid) + " " + coin;
    }
    return out;
}

std::string join(const std::vector<std::string>& items, const char* between) {
    std::string out;
    for (const auto& item : items) {
        out += (out.empty() ? "" : between) + item;
    }
    return out;
}

void write_row(std::ostream& out, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            out << ',';
        }
        out << csv_field(fields[i]);
    }
    out << kLineEnd;
}

}  // namespace

const std::vector<std::string>& csv_columns(ExportKind kind) {
    static const std::vector<std::string> rounds = {
        "bot_id",         "bot",         "pair",   "strategy",       "round",
        "started_at",     "ended_at",    "end",    "entries_filled", "bought",
        "bought_average", "bought_cost", "sold",   "sold_average",   "sold_cost",
        "fees",           "fees_value",  "profit", "profit_coin",    "profit_quote",
        "profit_percent", "quote_coin",  "orders"};
    static const std::vector<std::string> fills = {"bot_id",
                                                   "bot",
                                                   "pair",
                                                   "round",
                                                   "client_order_id",
                                                   "exchange_order_id",
                                                   "role",
                                                   "side",
                                                   "type",
                                                   "state",
                                                   "price",
                                                   "amount",
                                                   "filled",
                                                   "average_price",
                                                   "cost",
                                                   "fee",
                                                   "fee_coin",
                                                   "fees",
                                                   "fee_value_quote",
                                                   "quote_coin",
                                                   "created_at",
                                                   "updated_at"};
    return kind == ExportKind::kRounds ? rounds : fills;
}

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

std::string iso_utc(std::int64_t ms) {
    if (ms == 0) {
        return "";
    }
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"))
        .toStdString();
}

std::optional<std::int64_t> parse_date(const std::string& text, bool end_of_day) {
    const QString t = QString::fromStdString(text).trimmed();
    if (t.isEmpty() || t != QString::fromStdString(text)) {
        return std::nullopt;
    }
    const QDate day = QDate::fromString(t, Qt::ISODate);
    if (day.isValid() && t.size() == 10) {
        const QDate at = end_of_day ? day.addDays(1) : day;
        return QDateTime(at, QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    }
    QDateTime when = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!when.isValid()) {
        return std::nullopt;
    }
    if (when.timeSpec() == Qt::LocalTime) {
        when.setTimeZone(QTimeZone::utc());  // no zone given: UTC, as every time of the export
    }
    return when.toMSecsSinceEpoch();
}

std::size_t export_csv(History& history, ExportKind kind, const ExportFilter& filter,
                       std::ostream& out) {
    const auto names = history.bot_names();
    const auto name_of = [&](std::int64_t id) {
        const auto it = names.find(id);
        return it == names.end() ? std::string() : it->second;
    };
    const auto quote_of = [](const std::string& pair) {
        const auto slash = pair.find('/');
        return slash == std::string::npos ? std::string() : pair.substr(slash + 1);
    };
    write_row(out, csv_columns(kind));
    std::size_t rows = 0;
    if (kind == ExportKind::kRounds) {
        for (const auto& r : history.ended_rounds(filter.bot_id, filter.from_ms, filter.to_ms)) {
            write_row(out, {std::to_string(r.bot_id),
                            name_of(r.bot_id),
                            r.pair,
                            r.strategy,
                            std::to_string(r.round),
                            iso_utc(r.started_at),
                            iso_utc(r.ended_at),
                            r.end_kind,
                            std::to_string(r.entries_filled),
                            amount(r.bought),
                            amount(r.bought_price),
                            amount(r.bought_cost),
                            amount(r.sold),
                            amount(r.sold_price),
                            amount(r.sold_cost),
                            fees_field(r.fees),
                            amount(r.fees_value),
                            amount(r.profit),
                            r.profit_coin,
                            amount(r.profit_quote),
                            amount(r.profit_percent),
                            quote_of(r.pair),
                            join(r.orders, " ")});
            ++rows;
        }
    } else {
        for (const auto& f : history.bot_fills(filter.bot_id, filter.from_ms, filter.to_ms)) {
            const bool one_coin = f.fees.size() == 1;
            write_row(out, {std::to_string(f.bot_id),
                            name_of(f.bot_id),
                            f.pair,
                            std::to_string(f.round),
                            f.client_id,
                            f.exchange_id,
                            f.role,
                            f.side,
                            f.type,
                            f.state,
                            amount(f.price),
                            amount(f.amount),
                            amount(f.filled),
                            amount(f.average),
                            amount(f.cost),
                            one_coin ? amount(f.fees.begin()->second) : "",
                            one_coin ? f.fees.begin()->first : "",
                            fees_field(f.fees),
                            amount(f.fee_value),
                            quote_of(f.pair),
                            iso_utc(f.created_at),
                            iso_utc(f.updated_at)});
            ++rows;
        }
    }
    out.flush();
    if (!out) {
        throw std::runtime_error("the export could not be written");
    }
    return rows;
}

std::size_t export_csv(History& history, ExportKind kind, const ExportFilter& filter,
                       QIODevice& out) {
    std::ostringstream text;
    const std::size_t rows = export_csv(history, kind, filter, text);
    const std::string bytes = text.str();
    if (out.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
        static_cast<qint64>(bytes.size())) {
        throw std::runtime_error("the export could not be written: " +
                                 out.errorString().toStdString());
    }
    return rows;
}

}  // namespace tarvel::history
