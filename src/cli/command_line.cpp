#include "cli/command_line.h"

#include "backtest/backtest_command.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "backtest/backtest_command.h"
#include "cli/bot_commands.h"
#include "cli/crash_report.h"
#include "cli/export_command.h"
#include "cli/service.h"
#include "cli/status.h"
#include "settings/settings.h"

namespace tarvel::cli {

namespace {

void print(std::FILE* to, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), to);
    std::fflush(to);
}

QCommandLineOption dir_option() {
    return QCommandLineOption(
        QStringLiteral("dir"),
        QStringLiteral("The working directory: its trade.db, tarvel.key and logs (default: the "
                       "current directory)."),
        QStringLiteral("DIR"));
}

QString general_help() {
    QString text = QStringLiteral(
        "Usage: tarvel [--dir DIR] [--headless]\n"
        "       tarvel [--dir DIR] COMMAND [OPTIONS]\n"
        "\n"
        "Runs averaging grid bots on Binance and OKX. Without a command it opens the window;\n"
        "with --headless it runs every bot stored as running, without a window or a display,\n"
        "until SIGTERM or SIGINT (orders stay on the exchange; the next start resumes them).\n"
        "\n"
        "Options:\n"
        "  --dir DIR    the working directory: its trade.db, tarvel.key and logs\n"
        "               (default: the current directory)\n"
        "  --desktop    use $XDG_DATA_HOME/tarvel (~/.local/share/tarvel) as the working\n"
        "               directory, as the desktop entry does\n"
        "  --headless   run the bots without a window (the service)\n"
        "  -h, --help   show this help\n"
        "  -v, --version  show the version\n"
        "\n"
        "Commands:\n");
    for (const auto& command : subcommands()) {
        text += QStringLiteral("  %1\n      %2\n")
                    .arg(QString::fromUtf8(command.synopsis), QString::fromUtf8(command.summary));
    }
    text += QStringLiteral(
        "\n"
        "BOT is a bot's id or its name as 'tarvel status' lists them. 'tarvel COMMAND --help'\n"
        "tells more of each. Exit codes: 0 done, 1 refused or failed, 2 bad arguments.\n");
    return text;
}

}  // namespace

const std::vector<Subcommand>& subcommands() {
    static const std::vector<Subcommand> table = {
        {"status", "status [--json]",
         "every bot: id, name, exchange, pair, state, round, position, value, realised profit",
         run_status},
        {"start", "start BOT", "has the running window or service start the bot", run_start},
        {"stop", "stop BOT [--forced | --sell-all]",
         "has the running window or service stop the bot (after its round; at once; selling)",
         run_stop},
        {"export", "export rounds|fills [--bot BOT] [--from DATE] [--to DATE]",
         "the booked rounds or the fills as CSV on standard output", run_export},
        {"backtest", "backtest --exchange binance|okx --pair PAIR --from DATE --to DATE [options]",
         "replays a bot's settings over past candles through the engine that trades",
         [](const Invocation& call) { return backtest::backtest_command(call.args.mid(1)); }},
    };
    return table;
}

int bad_arguments(const QString& message, const QString& command) {
    const QString help = command.isEmpty() ? QStringLiteral("tarvel --help")
                                           : QStringLiteral("tarvel %1 --help").arg(command);
    print(stderr, QStringLiteral("tarvel: %1\nTry '%2'.\n").arg(message, help));
    return kBadArguments;
}

std::filesystem::path working_directory(const QString& dir, bool desktop) {
    QString chosen = dir;
    if (chosen.isEmpty() && desktop) {
        // GenericDataLocation is $XDG_DATA_HOME, or ~/.local/share when it is unset.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        if (data.isEmpty()) {
            throw std::runtime_error("no data directory: neither XDG_DATA_HOME nor HOME is set");
        }
        chosen = data + QStringLiteral("/tarvel");
    }
    if (chosen.isEmpty()) {
        return std::filesystem::current_path();
    }
    const std::filesystem::path path(chosen.toStdString());
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (!std::filesystem::is_directory(path)) {
        throw std::runtime_error("the working directory " + path.string() + " cannot be made: " +
                                 (ec ? ec.message() : std::string("it is not a directory")));
    }
    return std::filesystem::absolute(path).lexically_normal();
}

int parse_subcommand(QCommandLineParser& parser, const Invocation& call,
                     std::filesystem::path& dir) {
    const QString name = call.args.value(0);
    parser.addOption(dir_option());
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    parser.addOption(help);
    if (!parser.parse(call.args)) {
        return bad_arguments(parser.errorText(), name);
    }
    if (parser.isSet(help)) {
        QString text = parser.helpText();
        // Qt names the program by the path it was started by: the subcommand belongs after it.
        const auto end = text.indexOf(QLatin1String(" [options]"));
        if (text.startsWith(QLatin1String("Usage: ")) && end > 0) {
            text.replace(0, end, QStringLiteral("Usage: tarvel ") + name);
        }
        print(stdout, text);
        return kOk;
    }
    dir = call.dir;
    if (parser.isSet(QStringLiteral("dir"))) {
        try {
            dir = working_directory(parser.value(QStringLiteral("dir")), false);
        } catch (const std::exception& e) {
            print(stderr, QStringLiteral("tarvel: %1\n").arg(QString::fromStdString(e.what())));
            return kFailed;
        }
    }
    return -1;
}

int main(int argc, char** argv, const WindowEntry& window) {
    QCoreApplication::setApplicationName(QStringLiteral("tarvel"));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(Settings::version));
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    if (args.isEmpty()) {
        args << QStringLiteral("tarvel");
    }

    QCommandLineParser parser;
    // Everything from the subcommand on is the subcommand's own to parse.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption dir = dir_option();
    const QCommandLineOption desktop(QStringLiteral("desktop"),
                                     QStringLiteral("Use $XDG_DATA_HOME/tarvel."));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Run the bots without a window."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show the help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version."));
    parser.addOptions({dir, desktop, headless, help, version});
    // Qt's own options of a window pass to it (-platform NAME, -style NAME, -reverse, ...).
    for (const char* name :
         {"platform", "platformtheme", "plugin", "style", "stylesheet", "session", "display",
          "geometry", "qwindowgeometry", "qwindowtitle", "qwindowicon"}) {
        QCommandLineOption qt_option(QString::fromLatin1(name), QString(), QStringLiteral("VALUE"));
        qt_option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qt_option);
    }
    QCommandLineOption reverse(QStringLiteral("reverse"), QString());
    reverse.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(reverse);
    if (!parser.parse(args)) {
        return bad_arguments(parser.errorText());
    }
    if (parser.isSet(help)) {
        print(stdout, general_help());
        return kOk;
    }
    if (parser.isSet(version)) {
        print(stdout, QStringLiteral("tarvel %1\n").arg(QString::fromUtf8(Settings::version)));
        return kOk;
    }
    const QStringList rest = parser.positionalArguments();
    const Subcommand* command = nullptr;
    if (!rest.isEmpty()) {
        for (const auto& candidate : subcommands()) {
            if (rest.front() == QString::fromUtf8(candidate.name)) {
                command = &candidate;
            }
        }
        if (command == nullptr) {
            return bad_arguments(QStringLiteral("unknown command '%1'").arg(rest.front()));
        }
        if (parser.isSet(headless)) {
            return bad_arguments(QStringLiteral("--headless takes no command"));
        }
    }
    Invocation call;
    call.args = rest;
    call.dir_given = parser.isSet(dir);
    try {
        call.dir = working_directory(parser.value(dir), parser.isSet(desktop));
    } catch (const std::exception& e) {
        print(stderr, QStringLiteral("tarvel: %1\n").arg(QString::fromStdString(e.what())));
        return kFailed;
    }
    if (command != nullptr) {
        // The control socket's client needs the application object; no display is opened.
        QCoreApplication app(argc, argv);
        return command->run(call);
    }
    // Every file of the run (trade.db, the key file, logs, images) is found relative to it.
    std::error_code ec;
    std::filesystem::current_path(call.dir, ec);
    if (ec) {
        print(stderr, QStringLiteral("tarvel: cannot enter %1: %2\n")
                          .arg(QString::fromStdString(call.dir.string()),
                               QString::fromStdString(ec.message())));
        return kFailed;
    }
    install_crash_handler(call.dir);
    if (parser.isSet(headless)) {
        return run_service(call.dir);
    }
    return window(argc, argv);
}

}  // namespace tarvel::cli
