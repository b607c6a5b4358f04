// tarvel-exchange-sim: the simulator as a program, for demos and for scripts.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include <exchange_sim/simulator.h>

#include "signals.h"

namespace {

constexpr int kBadUsage = 2;

void usage(std::ostream& out) {
    out << "usage: tarvel-exchange-sim --port N [--config FILE] [--random-walk SECONDS]\n"
           "  --port N             listen on 127.0.0.1:N (0 picks a free port)\n"
           "  --config FILE        markets, accounts and fees as JSON (see README.md)\n"
           "  --random-walk S      move every price a little every S seconds (seeded)\n";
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

std::optional<double> positive_number(const std::string& text) {
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        if (used != text.size() || !(value > 0)) {
            return std::nullopt;
        }
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<int> port;
    std::string config_path;
    double walk_seconds = 0;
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
        if (arg == "--port") {
            try {
                std::size_t used = 0;
                const int p = std::stoi(*v, &used);
                if (used != v->size() || p < 0 || p > 65535) {
                    throw std::out_of_range("port");
                }
                port = p;
            } catch (const std::exception&) {
                std::cerr << "tarvel-exchange-sim: --port must be 0..65535, not '" << *v << "'\n";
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
    exchange_sim::Simulator sim(config);
    try {
        sim.start(*port);
    } catch (const std::exception& e) {
        std::cerr << "tarvel-exchange-sim: " << e.what() << "\n";
        return 1;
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
    const nlohmann::ordered_json first{
        {"url", sim.url()}, {"accounts", accounts}, {"symbols", symbols}};
    std::cout << spaced(first) << std::endl;
    std::cout << "Exchange simulator listening on " << sim.url()
              << " (Binance /api/v3, OKX /api/v5, control /_sim/). Ctrl-C stops it." << std::endl;

    using std::chrono::milliseconds;
    const auto step = walk_seconds > 0 ? milliseconds(static_cast<long long>(walk_seconds * 1000))
                                       : milliseconds(1000);
    while (!exchange_sim::program::wait_for_stop(step)) {
        if (walk_seconds > 0) {
            sim.random_walk_step();
        }
    }
    sim.stop();
    std::cout << "Exchange simulator stopped." << std::endl;
    return 0;
}
