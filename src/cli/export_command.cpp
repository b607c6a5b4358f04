#include "cli/export_command.h"

#include <QCommandLineParser>
#include <QDate>
#include <QDateTime>
#include <cstdio>
#include <iostream>

#include "cli/status.h"
#include "history/csv_export.h"
#include "history/history.h"

namespace tarvel::cli {

std::optional<std::int64_t> local_midnight_ms(const std::string& date) {
    const QDate day = QDate::fromString(QString::fromStdString(date), Qt::ISODate);
    if (!day.isValid() || date.size() != 10) {
        return std::nullopt;
    }
    return QDateTime(day, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
}

int run_export(const Invocation& call) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The booked rounds or the fills of the working directory's bots as CSV on standard\n"
        "output, read from trade.db (also while a window or service runs on it)."));
    parser.addPositionalArgument(QStringLiteral("rounds|fills"), QStringLiteral("What to export."));
    const QCommandLineOption bot(QStringLiteral("bot"),
                                 QStringLiteral("Only this bot (its id or name)."),
                                 QStringLiteral("BOT"));
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("From this day on (YYYY-MM-DD, local time)."),
                                  QStringLiteral("DATE"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("Up to the end of this day (YYYY-MM-DD)."),
                                QStringLiteral("DATE"));
    parser.addOptions({bot, from, to});
    ExportRequest request;
    if (const int code = parse_subcommand(parser, call, request.dir); code >= 0) {
        return code;
    }
    const QString name = QStringLiteral("export");
    const QStringList what = parser.positionalArguments();
    if (what.size() != 1) {
        return bad_arguments(what.isEmpty() ? QStringLiteral("export needs rounds or fills")
                                            : QStringLiteral("export takes one of rounds, fills"),
                             name);
    }
    if (what.front() == QLatin1String("rounds")) {
        request.kind = ExportRequest::Kind::kRounds;
    } else if (what.front() == QLatin1String("fills")) {
        request.kind = ExportRequest::Kind::kFills;
    } else {
        return bad_arguments(
            QStringLiteral("export exports rounds or fills, not '%1'").arg(what.front()), name);
    }
    if (parser.isSet(from)) {
        request.from_ms = local_midnight_ms(parser.value(from).toStdString());
        if (!request.from_ms) {
            return bad_arguments(QStringLiteral("--from takes a date as YYYY-MM-DD, not '%1'")
                                     .arg(parser.value(from)),
                                 name);
        }
    }
    if (parser.isSet(to)) {
        const auto day = local_midnight_ms(parser.value(to).toStdString());
        if (!day) {
            return bad_arguments(
                QStringLiteral("--to takes a date as YYYY-MM-DD, not '%1'").arg(parser.value(to)),
                name);
        }
        // The whole of that day: up to the next local midnight (23 or 25 hours on a change of
        // summer time).
        const QDate next = QDate::fromString(parser.value(to), Qt::ISODate).addDays(1);
        request.to_ms = QDateTime(next, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
    }
    if (request.from_ms && request.to_ms && *request.from_ms >= *request.to_ms) {
        return bad_arguments(QStringLiteral("--from is after --to"), name);
    }
    std::vector<BotStatus> bots;
    try {
        bots = read_status(request.dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvel: %s\n", e.what());
        return kFailed;
    }
    if (parser.isSet(bot)) {
        const std::string which = parser.value(bot).toStdString();
        for (const auto& b : bots) {
            if (std::to_string(b.id) == which || QString::fromStdString(b.name).compare(
                                                     parser.value(bot), Qt::CaseInsensitive) == 0) {
                request.bot_id = b.id;
            }
        }
        if (!request.bot_id) {
            std::fprintf(stderr, "tarvel: no bot '%s' in %s ('tarvel status' lists them)\n",
                         which.c_str(), request.dir.string().c_str());
            return kFailed;
        }
    }

    try {
        history::History rounds((request.dir / "trade.db").string());
        const history::ExportFilter filter{request.bot_id.value_or(0), request.from_ms.value_or(0),
                                           request.to_ms.value_or(0)};
        history::export_csv(rounds,
                            request.kind == ExportRequest::Kind::kRounds
                                ? history::ExportKind::kRounds
                                : history::ExportKind::kFills,
                            filter, std::cout);
        std::cout.flush();
        if (!std::cout) {
            std::fprintf(stderr, "tarvel: the standard output refused the export\n");
            return kFailed;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvel: %s\n", e.what());
        return kFailed;
    }
}

}  // namespace tarvel::cli
