// A stand-in for the program's process in the kill soak: it opens a trade.db, reaches both
// exchanges at one base URL through the exchange registry, loads every stored bot through the
// bot registry and lets their workers trade until it is killed.
//
//   soak_probe DB_FILE BASE_URL [start|drain]
//
// start: bots stored as stopped are started as Start on the bot page starts them (the first run).
// drain: the process leaves once every bot it runs has stopped.
// Bots stored as running or stopping recover their rounds in every mode. The process also leaves
// when every bot has stopped by itself; on leaving, the last line on standard output is "PROBE "
// and a JSON summary of the bots. The credentials come from TARVEL_SOAK_BINANCE_KEY and
// TARVEL_SOAK_BINANCE_SECRET, and TARVEL_SOAK_OKX_KEY, TARVEL_SOAK_OKX_SECRET and
// TARVEL_SOAK_OKX_PASSPHRASE. Log files go beside the database.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/bots.h"
#include "exchange/exchanges.h"
#include "repository/db.h"
#include "repository/exchange_model.h"
#include "settings/settings.h"

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void add_keys(tarvel::Settings& settings, const std::string& name, const std::string& prefix) {
    const std::string key = env((prefix + "_KEY").c_str());
    if (key.empty()) {
        return;
    }
    tarvel::ExchangeModel keys;
    keys.name = name;
    keys.public_key = key;
    keys.secret_key = settings.encrypt_exchange_secret(env((prefix + "_SECRET").c_str()));
    const std::string passphrase = env((prefix + "_PASSPHRASE").c_str());
    if (!passphrase.empty()) {
        keys.password = settings.encrypt_exchange_secret(passphrase);
    }
    keys.good_key = true;
    settings.set_exchange(keys);
}

struct Watched {
    std::shared_ptr<tarvel::Bot> bot;
    bool running = false;  // this process runs its worker
    bool stopping_seen = false;
    std::size_t seen = 0;
};

[[noreturn]] void finish(const std::vector<Watched>& bots, int code) {
    nlohmann::ordered_json summary = nlohmann::ordered_json::array();
    for (const auto& w : bots) {
        const auto& bot = *w.bot;
        const auto count = bot.logs_count();
        summary.push_back({{"id", bot.id},
                           {"name", bot.name},
                           {"state", std::string(tarvel::to_name(bot.state.load()))},
                           {"profit", bot.profit.load()},
                           {"round", bot.round.load()},
                           {"error", bot.error()},
                           {"logs", bot.logs_from(count > 40 ? count - 40 : 0)}});
    }
    std::printf("PROBE %s\n", summary.dump().c_str());
    std::fflush(stdout);
    // The workers are daemons that are never joined; leave without running destructors under them.
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tarvel;
    if (argc < 3) {
        std::fprintf(stderr, "usage: soak_probe DB_FILE BASE_URL [start|drain]\n");
        return 2;
    }
    const std::filesystem::path db_file = std::filesystem::absolute(argv[1]);
    const std::string base_url = argv[2];
    const std::string mode = argc > 3 ? argv[3] : "";
    std::filesystem::current_path(db_file.parent_path());

    db::init_db("sqlite:///" + db_file.string());
    Settings settings;
    settings.set("full_log", "False");
    settings.set("send_profit", "False");
    // The credentials reach the exchange registry as the start-up gives them: working entries of
    // the settings store, deciphered from their stored form.
    settings.set("secret_key", "soak-probe");
    add_keys(settings, "binance", "TARVEL_SOAK_BINANCE");
    add_keys(settings, "okx", "TARVEL_SOAK_OKX");
    Exchanges::set_connection({{"base_url", base_url}});
    auto exchanges = std::make_shared<Exchanges>();
    exchanges->init(settings);

    // Loading starts the worker of every bot stored as running or stopping.
    Bots registry(settings, exchanges);
    registry.load_bots();
    std::vector<Watched> bots;
    for (const auto& bot : registry.bots()) {
        Watched w{bot};
        const State stored = bot->state;
        w.running = stored == State::RUNNING || stored == State::STOPPING;
        if (!w.running && stored == State::STOPPED && mode == "start") {
            bot->run_start_bot();
            w.running = true;
        }
        bots.push_back(w);
    }
    for (;; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        bool all_stopped = true;
        for (auto& w : bots) {
            // A worker that has stopped its bot has ended: nothing more will happen to it here.
            // The line comes before the stored state, the state in memory after it.
            const auto read = w.bot->log_lines_from(w.seen);
            for (const auto& line : read.lines) {
                w.stopping_seen = w.stopping_seen || line == "Bot STOPPED";
            }
            w.seen = read.next();
            if (w.stopping_seen && w.bot->state.load() == State::STOPPED) {
                w.running = false;
            }
            all_stopped = all_stopped && !w.running;
        }
        if (all_stopped) {
            finish(bots, mode == "drain" ? 0 : 3);
        }
    }
}
