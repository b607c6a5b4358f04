#include "cli/bot_commands.h"

#include <QCommandLineParser>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/control.h"
#include "core/bot.h"
#include "core/bots.h"
#include "exchange/exchanges.h"
#include "repository/bot_settings_model.h"
#include "settings/exchange_entry.h"
#include "settings/settings.h"

namespace tarvel::cli {

namespace {

nlohmann::json answer(bool ok, const std::string& message) {
    return {{"ok", ok}, {"message", message}};
}

std::string lower(std::string s) {
    for (auto& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// A bot by its id, or by its name in any case.
std::shared_ptr<Bot> find_bot(Bots& bots, const std::string& which) {
    const bool digits =
        !which.empty() && which.find_first_not_of("0123456789") == std::string::npos;
    for (const auto& bot : bots.bots()) {
        if ((digits && std::to_string(bot->id) == which) || lower(bot->name) == lower(which)) {
            return bot;
        }
    }
    return nullptr;
}

// Where the bot stands, as the window shows it: a worker that has ended has stopped, whatever
// request its state still holds.
State standing(const Bot& bot) {
    const State state = bot.state;
    return state != State::STOPPED && !bot.worker_alive() ? State::STOPPED : state;
}

std::string label(const Bot& bot) {
    return "Bot " + std::to_string(bot.id) + " (" + bot.name + ")";
}

int send(const Invocation& call, const std::filesystem::path& dir, nlohmann::json request) {
    const ControlReply reply = send_control(dir, request);
    if (!reply.reached) {
        std::fprintf(stderr,
                     "tarvel: %s is refused: %s. Start the window or 'tarvel --headless' there "
                     "first.\n",
                     call.args.value(0).toStdString().c_str(), reply.failure.c_str());
        return kFailed;
    }
    const std::string message = reply.answer.value("message", std::string());
    const bool ok = reply.answer.value("ok", false);
    std::fprintf(ok ? stdout : stderr, "%s%s\n", ok ? "" : "tarvel: ", message.c_str());
    return ok ? kOk : kFailed;
}

}  // namespace

int run_start(const Invocation& call) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Has the window or service running on the directory start BOT (its id "
                       "or name), as Start on its page does."));
    parser.addPositionalArgument(QStringLiteral("BOT"), QStringLiteral("The bot's id or name."));
    std::filesystem::path dir;
    if (const int code = parse_subcommand(parser, call, dir); code >= 0) {
        return code;
    }
    const QStringList bots = parser.positionalArguments();
    if (bots.size() != 1) {
        return bad_arguments(bots.isEmpty() ? QStringLiteral("start needs a BOT")
                                            : QStringLiteral("start takes one BOT"),
                             QStringLiteral("start"));
    }
    return send(call, dir, {{"command", "start"}, {"bot", bots.front().toStdString()}});
}

int run_stop(const Invocation& call) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Has the window or service running on the directory stop BOT (its id or name): after\n"
        "its current round, as Stop on its page does; at once with --forced (its orders stay\n"
        "on the exchange); or selling what the round holds with --sell-all (long bots)."));
    parser.addPositionalArgument(QStringLiteral("BOT"), QStringLiteral("The bot's id or name."));
    const QCommandLineOption forced(QStringLiteral("forced"),
                                    QStringLiteral("Stop at once; the orders stay standing."));
    const QCommandLineOption sell_all(QStringLiteral("sell-all"),
                                      QStringLiteral("Sell what the round holds, then stop."));
    parser.addOptions({forced, sell_all});
    std::filesystem::path dir;
    if (const int code = parse_subcommand(parser, call, dir); code >= 0) {
        return code;
    }
    const QStringList bots = parser.positionalArguments();
    if (bots.size() != 1) {
        return bad_arguments(bots.isEmpty() ? QStringLiteral("stop needs a BOT")
                                            : QStringLiteral("stop takes one BOT"),
                             QStringLiteral("stop"));
    }
    if (parser.isSet(forced) && parser.isSet(sell_all)) {
        return bad_arguments(QStringLiteral("--forced and --sell-all exclude each other"),
                             QStringLiteral("stop"));
    }
    const char* mode = parser.isSet(forced)     ? "forced"
                       : parser.isSet(sell_all) ? "sell_all"
                                                : "after_round";
    return send(call, dir,
                {{"command", "stop"}, {"bot", bots.front().toStdString()}, {"mode", mode}});
}

nlohmann::json handle_bot_command(Bots& bots, const nlohmann::json& request) {
    const std::string command = request.value("command", std::string());
    const std::string which = request.value("bot", std::string());
    auto bot = find_bot(bots, which);
    if (!bot) {
        return answer(false, "No bot '" + which + "' here ('tarvel status' lists them).");
    }
    const State now = standing(*bot);
    if (command == "start") {
        if (now != State::STOPPED || bot->worker_alive()) {
            return answer(false, label(*bot) + " is " + std::string(to_name(now)) + " already.");
        }
        if (!bot->settings()) {
            return answer(false, label(*bot) + " has no settings: save them on its page first.");
        }
        const std::string exchange = bot->exchange_name.value_or("");
        if (const auto problem = Exchanges::connection_problem(exchange); !problem.empty()) {
            return answer(false, label(*bot) + " cannot start: " + problem);
        }
        const auto entry = bots.settings().get_exchange(exchange);
        if (!entry || !entry->good_key()) {
            return answer(false, label(*bot) + " cannot start: " + exchange +
                                     " has no working API keys (enter them on the keys page).");
        }
        // A failure left from an earlier run must not read as this start's.
        bot->set_error("");
        bot->run_start_bot();
        return answer(true, label(*bot) + " is starting.");
    }
    if (command == "stop") {
        const std::string mode = request.value("mode", std::string("after_round"));
        const bool works =
            now == State::RUNNING || now == State::STOPPING || now == State::EXTRA_STOP;
        if (!works) {
            return answer(false, label(*bot) + " is not running.");
        }
        if (mode == "forced") {
            bot->state = State::FORCED_STOP;
            return answer(true, label(*bot) + " stops at once; its orders stay on the exchange.");
        }
        if (mode == "sell_all") {
            if (!bot->is_long()) {
                return answer(false, label(*bot) +
                                         " is a short bot: --sell-all is for long "
                                         "bots only.");
            }
            bot->state = State::EXTRA_STOP;
            return answer(true, label(*bot) + " sells what its round holds, then stops.");
        }
        if (mode != "after_round") {
            return answer(false, "Unknown stop mode '" + mode + "'.");
        }
        if (now == State::STOPPING) {
            return answer(true, label(*bot) + " stops after its current round already.");
        }
        bot->run_stop_bot();
        return answer(true, label(*bot) + " stops after its current round.");
    }
    return answer(false, "Unknown command '" + command + "'.");
}

}  // namespace tarvel::cli
