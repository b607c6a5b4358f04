// A stand-in for the program's process in the restart tests: it opens a trade.db, reaches the
// exchange at a given base URL, loads one bot through the registry and runs its worker until
// it is killed or until the bot has begun a given round.
//
//   engine_probe DB_FILE BASE_URL BOT_ID [EXIT_AT_ROUND]
//
// TARVEL_PROBE_DIE_AT names a crash point of the worker (core/crash_points.h) where the probe
// kills itself as kill -9 would; TARVEL_PROBE_SELL_ALL=1 asks for the sell-all exit as soon as
// the round has a take-profit order.
//
// The API key and secret come from TARVEL_PROBE_KEY and TARVEL_PROBE_SECRET. On a self-chosen
// exit the last line on standard output is "PROBE " and a JSON summary of the bot.
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/bots.h"
#include "core/crash_points.h"
#include "exchange/exchanges.h"
#include "repository/bot_model.h"
#include "repository/db.h"
#include "repository/exchange_model.h"
#include "settings/settings.h"

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

[[noreturn]] void finish(const tarvel::Bot& bot, int code) {
    nlohmann::ordered_json summary;
    summary["state"] = std::string(tarvel::to_name(bot.state.load()));
    summary["profit"] = bot.profit.load();
    summary["last_profit"] = bot.last_profit.load();
    summary["round"] = bot.round.load();
    summary["logs"] = bot.logs_from(0);
    std::printf("PROBE %s\n", summary.dump().c_str());
    std::fflush(stdout);
    // The worker is a daemon that is never joined; leave without running destructors under it.
    std::_Exit(code);
}

void die_at_named_point(const char* point) {
    static const std::string wanted = env("TARVEL_PROBE_DIE_AT");
    if (wanted == point) {
        std::printf("PROBE DIES AT %s\n", point);
        std::fflush(stdout);
        std::raise(SIGKILL);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarvel;
    if (argc < 4) {
        std::fprintf(stderr, "usage: engine_probe DB_FILE BASE_URL BOT_ID [EXIT_AT_ROUND]\n");
        return 2;
    }
    const std::string db_file = argv[1];
    const std::string base_url = argv[2];
    const std::int64_t bot_id = std::stoll(argv[3]);
    const int exit_at_round = argc > 4 ? std::stoi(argv[4]) : 0;

    if (!env("TARVEL_PROBE_DIE_AT").empty()) {
        crash_points::set_watcher(die_at_named_point);
    }
    const bool sell_all = env("TARVEL_PROBE_SELL_ALL") == "1";
    db::init_db("sqlite:///" + db_file);
    Settings settings;
    settings.set("full_log", "False");
    // The credentials reach the exchange registry as the start-up gives them: a working entry
    // of the settings store, deciphered from its stored form.
    settings.set("secret_key", "engine-probe");
    ExchangeModel keys;
    keys.name = "binance";
    keys.public_key = env("TARVEL_PROBE_KEY");
    keys.secret_key = settings.encrypt_exchange_secret(env("TARVEL_PROBE_SECRET"));
    keys.good_key = true;
    settings.set_exchange(keys);
    Exchanges::set_connection({{"base_url", base_url}});
    auto exchanges = std::make_shared<Exchanges>();
    exchanges->init(settings);

    // Loading the bot starts the worker of a bot stored as running; any other is started as
    // Start on the bot page does it.
    Bots registry(settings, exchanges);
    auto bot = registry.get_bot(bot_id);
    if (!bot) {
        std::fprintf(stderr, "engine_probe: no bot %lld\n", static_cast<long long>(bot_id));
        return 2;
    }
    const State stored = bot->state;
    if (stored != State::RUNNING && stored != State::STOPPING && stored != State::EXTRA_STOP) {
        bot->run_start_bot();
    }
    for (std::size_t seen = 0;; std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
        if (sell_all && bot->state.load() == State::RUNNING) {
            const auto grid = bot->grid_snapshot();
            if (grid && !grid->take_profit_order_id.empty()) {
                bot->state = State::EXTRA_STOP;
            }
        }
        if (exit_at_round > 0 && bot->round.load() >= exit_at_round) {
            finish(*bot, 0);
        }
        // A worker that has stopped the bot has ended: nothing more will happen here.
        const auto got = bot->log_lines_from(seen);
        seen = got.next();
        for (const auto& line : got.lines) {
            if (line == "Bot STOPPED") {
                finish(*bot, 3);
            }
        }
    }
}
