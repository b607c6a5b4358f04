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
//
// Optional, from the environment:
//   TARVEL_SOAK_LINES=1             every bot's short-log lines are appended, as they come, to
//                                   "bot{id}.lines" beside the database, so that a killed
//                                   process leaves what its bots said (two bots of one pair,
//                                   exchange and direction share one full-log file)
//   TARVEL_SOAK_CLIENT_TIMEOUT_MS   the exchange client's request time-out
//   TARVEL_SOAK_CLOCK_ORIGIN_MS and TARVEL_SOAK_CLOCK_SCALE  the test's scaled clock
//                                   (scaled_clock.h)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "core/bots.h"
#include "exchange/exchanges.h"
#include "repository/db.h"
#include "repository/exchange_model.h"
#include "scaled_clock.h"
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
    int lines_fd = -1;  // "bot{id}.lines", or none
};

// Written straight to the file, so that a kill loses nothing already handed over.
void append_lines(int fd, const std::vector<std::string>& lines) {
#ifndef _WIN32
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    for (std::size_t at = 0; fd >= 0 && at < text.size();) {
        const auto n = ::write(fd, text.data() + at, text.size() - at);
        if (n <= 0) {
            break;
        }
        at += static_cast<std::size_t>(n);
    }
#else
    (void)fd;
    (void)lines;
#endif
}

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
    if (const std::string scale = env("TARVEL_SOAK_CLOCK_SCALE"); !scale.empty()) {
        clock::set(std::make_shared<soak::ScaledClock>(
            std::stoll(env("TARVEL_SOAK_CLOCK_ORIGIN_MS")), std::stod(scale)));
    }
    const bool keep_lines = env("TARVEL_SOAK_LINES") == "1";

    db::init_db("sqlite:///" + db_file.string());
    Settings settings;
    settings.set("full_log", "False");
    settings.set("send_profit", "False");
    // The credentials reach the exchange registry as the start-up gives them: working entries of
    // the settings store, deciphered from their stored form.
    settings.set("secret_key", "soak-probe");
    add_keys(settings, "binance", "TARVEL_SOAK_BINANCE");
    add_keys(settings, "okx", "TARVEL_SOAK_OKX");
    if (const std::string timeout = env("TARVEL_SOAK_CLIENT_TIMEOUT_MS"); !timeout.empty()) {
        const int ms = std::stoi(timeout);
        Exchanges::set_connection(
            {{"base_url", base_url}, {"request_timeout_ms", ms}, {"connect_timeout_ms", ms}});
    } else {
        Exchanges::set_connection({{"base_url", base_url}});
    }
    auto exchanges = std::make_shared<Exchanges>();
    exchanges->init(settings);

    // Loading starts the worker of every bot stored as running or stopping.
    Bots registry(settings, exchanges);
    registry.load_bots();
    std::vector<Watched> bots;
    for (const auto& bot : registry.bots()) {
        Watched w{bot};
#ifndef _WIN32
        if (keep_lines) {
            const std::string file = "bot" + std::to_string(bot->id) + ".lines";
            w.lines_fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        }
#endif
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
            append_lines(w.lines_fd, read.lines);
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
