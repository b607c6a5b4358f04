// tarvel-exchange-sim: the simulator as a program, for demos and for scripts.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <exchange_sim/simulator.h>

#include "signals.h"

namespace {

constexpr int kBadUsage = 2;

void usage(std::ostream& out) {
    out << "usage: tarvel-exchange-sim --port N [--config FILE]\n"
           "                           [--random-walk SECONDS | --swing PERCENT\n"
           "                            [--swing-period SECONDS] [--swing-noise PERCENT]]\n"
           "  --port N             listen on 127.0.0.1:N (0 picks a free port)\n"
           "  --config FILE        markets, accounts and fees as JSON (see README.md)\n"
           "  --stream-port N      also serve both exchanges' WebSocket streams on\n"
           "                       127.0.0.1:N (0 picks a free port); the first line names\n"
           "                       them under \"streams\"\n"
           "  --random-walk S      move every price a little every S seconds (seeded)\n"
           "  --swing P            swing every price from P % below its start to P % above\n"
           "                       and back, once a period, so that grid bots trade rounds\n"
           "  --swing-period S     the swing's period in seconds (default 60)\n"
           "  --swing-noise P      seeded noise of at most P % on each of the 60 steps of a\n"
           "                       period (default 0.05)\n";
}

// One line with a space after each ':' and ',', the layout scripts are shown in the README.
std::string spaced(const nlohmann::ordered_json& j) {
    if (j.is_object()) {
        std::string out = "{";
        for (auto it = j.begin(); it != j.end(); ++it) {
            out += (it == j.begin() ? "" : ", ") + nlohmann::json(it.key()).dump() + ": " +
                   spaced(it.value());
        }
        return out + "}";
    }
    if (j.is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < j.size(); ++i) {
            out += (i == 0 ? "" : ", ") + spaced(j[i]);
        }
        return out + "]";
    }
    return j.dump();
}

std::optional<double> number(const std::string& text) {
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        if (used != text.size() || !std::isfinite(value)) {
            return std::nullopt;
        }
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<double> positive_number(const std::string& text) {
    const auto value = number(text);
    return value && *value > 0 ? value : std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<int> port;
    std::optional<int> stream_port;
    std::string config_path;
    double walk_seconds = 0;
    std::optional<exchange_sim::Swing> swing;
    auto swing_options = [&swing]() -> exchange_sim::Swing& {
        if (!swing) {
            swing.emplace();
        }
        return *swing;
    };
    bool swing_percent_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        }
        const auto v = value();
        if (!v) {
            std::cerr << "tarvel-exchange-sim: " << arg << " needs a value\n";
            usage(std::cerr);
            return kBadUsage;
        }
        if (arg == "--port" || arg == "--stream-port") {
            try {
                std::size_t used = 0;
                const int p = std::stoi(*v, &used);
                if (used != v->size() || p < 0 || p > 65535) {
                    throw std::out_of_range("port");
                }
                (arg == "--port" ? port : stream_port) = p;
            } catch (const std::exception&) {
                std::cerr << "tarvel-exchange-sim: " << arg << " must be 0..65535, not '" << *v
                          << "'\n";
                return kBadUsage;
            }
        } else if (arg == "--config") {
            config_path = *v;
        } else if (arg == "--random-walk") {
            const auto seconds = positive_number(*v);
            if (!seconds) {
                std::cerr << "tarvel-exchange-sim: --random-walk must be a positive number of "
                             "seconds, not '"
                          << *v << "'\n";
                return kBadUsage;
            }
            walk_seconds = *seconds;
        } else if (arg == "--swing") {
            const auto percent = positive_number(*v);
            if (!percent || *percent >= 50) {
                std::cerr << "tarvel-exchange-sim: --swing must be a percent above 0 and below "
                             "50, not '"
                          << *v << "'\n";
                return kBadUsage;
            }
            swing_options().percent = *percent;
            swing_percent_given = true;
        } else if (arg == "--swing-period") {
            const auto seconds = positive_number(*v);
            if (!seconds) {
                std::cerr << "tarvel-exchange-sim: --swing-period must be a positive number of "
                             "seconds, not '"
                          << *v << "'\n";
                return kBadUsage;
            }
            swing_options().period_s = *seconds;
        } else if (arg == "--swing-noise") {
            const auto percent = number(*v);
            if (!percent || *percent < 0) {
                std::cerr << "tarvel-exchange-sim: --swing-noise must be a percent of at least "
                             "0, not '"
                          << *v << "'\n";
                return kBadUsage;
            }
            swing_options().noise_percent = *percent;
        } else {
            std::cerr << "tarvel-exchange-sim: unknown option " << arg << "\n";
            usage(std::cerr);
            return kBadUsage;
        }
    }
    if (!port) {
        std::cerr << "tarvel-exchange-sim: --port is required\n";
        usage(std::cerr);
        return kBadUsage;
    }
    if (swing && !swing_percent_given) {
        std::cerr << "tarvel-exchange-sim: --swing-period and --swing-noise need --swing\n";
        return kBadUsage;
    }
    if (swing && walk_seconds > 0) {
        std::cerr << "tarvel-exchange-sim: --random-walk and --swing move the prices in two "
                     "different ways: give one of them\n";
        return kBadUsage;
    }
    if (swing && !(swing->noise_percent < swing->percent)) {
        std::cerr << "tarvel-exchange-sim: --swing-noise must be below --swing\n";
        return kBadUsage;
    }

    exchange_sim::Config config = exchange_sim::default_config();
    if (!config_path.empty()) {
        std::ifstream in(config_path);
        if (!in) {
            std::cerr << "tarvel-exchange-sim: cannot read the configuration file " << config_path
                      << "\n";
            return kBadUsage;
        }
        try {
            config = exchange_sim::config_from_json(nlohmann::json::parse(in));
        } catch (const nlohmann::json::parse_error& e) {
            std::cerr << "tarvel-exchange-sim: " << config_path
                      << " is not valid JSON: " << e.what() << "\n";
            return kBadUsage;
        } catch (const exchange_sim::ConfigError& e) {
            std::cerr << "tarvel-exchange-sim: bad configuration in " << config_path << ": "
                      << e.what() << "\n";
            return kBadUsage;
        }
    }

    exchange_sim::program::install_stop_handlers();
    // The streams' server runs a Qt event loop on a thread of its own, which needs this.
    QCoreApplication app(argc, argv);
    exchange_sim::Simulator sim(config);
    try {
        sim.start(*port);
        if (stream_port) {
            sim.start_streams(*stream_port);
        }
    } catch (const std::exception& e) {
        std::cerr << "tarvel-exchange-sim: " << e.what() << "\n";
        return 1;
    }

    if (swing) {
        // Before the first line, so that whoever reads it meets the swing.
        sim.start_swing(*swing);
    }
    nlohmann::ordered_json accounts = nlohmann::ordered_json::array();
    for (const exchange_sim::Account& a : {sim.binance_account(), sim.okx_account()}) {
        nlohmann::ordered_json j{{"exchange", exchange_sim::exchange_name(a.exchange)},
                                 {"apiKey", a.api_key},
                                 {"secret", a.secret}};
        if (a.exchange == exchange_sim::Exchange::kOkx) {
            j["passphrase"] = a.passphrase;
        }
        accounts.push_back(std::move(j));
    }
    nlohmann::ordered_json symbols = nlohmann::ordered_json::array();
    for (const auto& m : config.binance_markets) {
        symbols.push_back(m.symbol);
    }
    for (const auto& m : config.okx_markets) {
        symbols.push_back(m.symbol);
    }
    nlohmann::ordered_json first{{"url", sim.url()}, {"accounts", accounts}, {"symbols", symbols}};
    if (stream_port) {
        first["streams"] = sim.streams_url();
    }
    std::cout << spaced(first) << std::endl;
    std::cout << "Exchange simulator listening on " << sim.url()
              << " (Binance /api/v3, OKX /api/v5, control /_sim/). Ctrl-C stops it." << std::endl;
    if (swing) {
        std::cout << "Prices swing " << swing->percent << " % below and above their start, once "
                  << "every " << swing->period_s << " s." << std::endl;
    }

    using std::chrono::milliseconds;
    auto every = [](double seconds) {
        return milliseconds(std::max<long long>(1, std::llround(seconds * 1000)));
    };
    const auto step = walk_seconds > 0 ? every(walk_seconds)
                      : swing          ? every(swing->period_s / swing->steps_per_period)
                                       : milliseconds(1000);
    while (!exchange_sim::program::wait_for_stop(step)) {
        if (walk_seconds > 0) {
            sim.random_walk_step();
        }
        // Requests follow the swing by themselves; this keeps the prices moving between them.
        sim.swing_step();
    }
    sim.stop();
    std::cout << "Exchange simulator stopped." << std::endl;
    return 0;
}
