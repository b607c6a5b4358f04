#include "cli/status.h"

#include <sqlite3.h>
#include <QCommandLineParser>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/number_format.h"
#include "cli/control.h"

namespace tarvel::cli {

namespace {

// A read-only connection of its own: the process's connection would create tables, and a
// status must change nothing.
class ReadOnlyDb {
  public:
    explicit ReadOnlyDb(const std::filesystem::path& file) : file_(file) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec)) {
            throw std::runtime_error("There is no " + file.string() +
                                     ": no Tarvel has run in this directory (--dir DIR names "
                                     "another one).");
        }
        if (std::filesystem::is_directory(file, ec)) {
            throw std::runtime_error(file.string() + " is a directory, not a database file.");
        }
        const int rc = sqlite3_open_v2(file.c_str(), &handle_, SQLITE_OPEN_READONLY, nullptr);
        if (rc != SQLITE_OK) {
            fail(rc);
        }
        sqlite3_busy_timeout(handle_, 5000);
    }
    ~ReadOnlyDb() { sqlite3_close_v2(handle_); }
    ReadOnlyDb(const ReadOnlyDb&) = delete;
    ReadOnlyDb& operator=(const ReadOnlyDb&) = delete;

    // Runs a query and hands each row to `row`.
    template <typename F>
    void each(const char* sql, F&& row) {
        sqlite3_stmt* raw = nullptr;
        const int rc = sqlite3_prepare_v2(handle_, sql, -1, &raw, nullptr);
        if (rc != SQLITE_OK) {
            fail(rc);
        }
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
        for (;;) {
            const int step = sqlite3_step(raw);
            if (step == SQLITE_DONE) {
                return;
            }
            if (step != SQLITE_ROW) {
                fail(step);
            }
            row(raw);
        }
    }

    bool has_table(const std::string& name) {
        bool found = false;
        each("SELECT name FROM sqlite_master WHERE type = 'table'",
             [&](sqlite3_stmt* s) { found = found || text(s, 0) == name; });
        return found;
    }

    static std::string text(sqlite3_stmt* s, int column) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
        return t ? std::string(t) : std::string();
    }

  private:
    [[noreturn]] void fail(int rc) {
        const std::string reason = handle_ ? sqlite3_errmsg(handle_) : sqlite3_errstr(rc);
        throw std::runtime_error("Cannot read " + file_.string() + ": " + reason + ".");
    }

    std::filesystem::path file_;
    sqlite3* handle_ = nullptr;
};

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return s;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    });
    return s;
}

double fee_in(const std::string& fees_json, const std::string& coin) {
    const auto fees = nlohmann::json::parse(fees_json, nullptr, false);
    return fees.is_object() && fees.contains(coin) && fees[coin].is_number()
               ? fees[coin].get<double>()
               : 0.0;
}

void print_table(const std::vector<BotStatus>& bots) {
    std::vector<std::vector<std::string>> rows = {
        {"ID", "NAME", "EXCHANGE", "PAIR", "STATE", "ROUND", "POSITION", "VALUE", "PROFIT"}};
    for (const auto& b : bots) {
        rows.push_back({std::to_string(b.id), b.name, b.exchange, b.pair, b.state,
                        std::to_string(b.round), float_to_str(b.position) + " " + b.position_coin,
                        float_to_str(b.value) + " " + b.value_coin,
                        float_to_str(b.profit) + " " + b.value_coin});
    }
    std::vector<std::size_t> width(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            width[i] = std::max(width[i], row[i].size());
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                line += std::string(width[i] - row[i].size() + 2, ' ');
            }
        }
        std::printf("%s\n", line.c_str());
    }
}

}  // namespace

std::vector<BotStatus> read_status(const std::filesystem::path& dir) {
    ReadOnlyDb db(dir / "trade.db");
    std::vector<BotStatus> bots;
    if (!db.has_table("bots")) {
        return bots;
    }
    std::map<long long, std::size_t> index;
    db.each(
        "SELECT id, exchange_name, base_currency, stake_currency, strategy, state, profit "
        "FROM bots ORDER BY id",
        [&](sqlite3_stmt* s) {
            BotStatus b;
            b.id = sqlite3_column_int64(s, 0);
            b.exchange = ReadOnlyDb::text(s, 1);
            const std::string base = ReadOnlyDb::text(s, 2);
            const std::string quote = ReadOnlyDb::text(s, 3);
            const std::string strategy = ReadOnlyDb::text(s, 4);
            b.pair = base + "/" + quote;
            // As the window names it.
            b.name = base + "_" + quote + "_" + upper(strategy) + "_" + upper(b.exchange);
            b.state = ReadOnlyDb::text(s, 5);
            b.profit = sqlite3_column_double(s, 6);
            const bool is_long = lower(strategy) != "short";
            b.position_coin = is_long ? base : quote;
            b.value_coin = is_long ? quote : base;
            index[b.id] = bots.size();
            bots.push_back(std::move(b));
        });
    if (db.has_table("grids")) {
        db.each("SELECT bot_id, round FROM grids", [&](sqlite3_stmt* s) {
            const auto it = index.find(sqlite3_column_int64(s, 0));
            if (it != index.end()) {
                bots[it->second].round = sqlite3_column_int64(s, 1);
            }
        });
    }
    if (!db.has_table("ledger")) {
        return bots;
    }
    struct Sums {
        double entry_filled = 0.0;
        double entry_cost = 0.0;
        double exit_filled = 0.0;
        double exit_cost = 0.0;
    };
    std::map<long long, Sums> sums;
    db.each("SELECT bot_id, round, role, filled, cost, fees FROM ledger WHERE filled > 0",
            [&](sqlite3_stmt* s) {
                const auto it = index.find(sqlite3_column_int64(s, 0));
                if (it == index.end()) {
                    return;
                }
                BotStatus& b = bots[it->second];
                if (sqlite3_column_int64(s, 1) != b.round) {
                    return;
                }
                const bool entry = ReadOnlyDb::text(s, 2) == "entry";
                const double filled = sqlite3_column_double(s, 3);
                const double cost = sqlite3_column_double(s, 4);
                const std::string fees = ReadOnlyDb::text(s, 5);
                // What a fee in the held coin took stays with the exchange, as the engine counts.
                auto& sum = sums[b.id];
                if (entry) {
                    sum.entry_filled += filled;
                    sum.entry_cost += cost;
                    if (b.position_coin == b.pair.substr(0, b.pair.find('/'))) {
                        sum.entry_filled -= fee_in(fees, b.position_coin);
                    } else {
                        sum.entry_cost -= fee_in(fees, b.position_coin);
                    }
                } else {
                    sum.exit_filled += filled;
                    sum.exit_cost += cost;
                }
            });
    for (auto& b : bots) {
        const auto it = sums.find(b.id);
        if (it == sums.end()) {
            continue;
        }
        const Sums& s = it->second;
        const bool is_long = b.position_coin == b.pair.substr(0, b.pair.find('/'));
        if (is_long) {
            b.position = std::max(0.0, s.entry_filled - s.exit_filled);
            b.value = s.entry_filled > 0.0 ? b.position * s.entry_cost / s.entry_filled : 0.0;
        } else {
            b.position = std::max(0.0, s.entry_cost - s.exit_cost);
            b.value = s.entry_cost > 0.0 ? b.position * s.entry_filled / s.entry_cost : 0.0;
        }
    }
    return bots;
}

int run_status(const Invocation& call) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Every bot of the working directory's trade.db: id, name, exchange, pair, state, round,\n"
        "position (what the round holds), its value at the price it was entered at, and the\n"
        "realised profit. Reads trade.db only, also while a window or service runs on it."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("One JSON document for scripts."));
    parser.addOption(json);
    std::filesystem::path dir;
    if (const int code = parse_subcommand(parser, call, dir); code >= 0) {
        return code;
    }
    if (!parser.positionalArguments().isEmpty()) {
        return bad_arguments(QStringLiteral("status takes no arguments"), QStringLiteral("status"));
    }
    std::vector<BotStatus> bots;
    try {
        bots = read_status(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tarvel: %s\n", e.what());
        return kFailed;
    }
    const InstanceInfo instance = running_instance(dir);
    if (parser.isSet(json)) {
        nlohmann::ordered_json out;
        out["directory"] = dir.string();
        out["running"] =
            instance.running ? nlohmann::ordered_json(instance.kind) : nlohmann::ordered_json();
        out["bots"] = nlohmann::ordered_json::array();
        for (const auto& b : bots) {
            out["bots"].push_back({{"id", b.id},
                                   {"name", b.name},
                                   {"exchange", b.exchange},
                                   {"pair", b.pair},
                                   {"state", b.state},
                                   {"round", b.round},
                                   {"position", b.position},
                                   {"position_coin", b.position_coin},
                                   {"value", b.value},
                                   {"profit", b.profit},
                                   {"coin", b.value_coin}});
        }
        std::printf("%s\n", out.dump(2).c_str());
        return kOk;
    }
    if (instance.running) {
        std::printf("%s: the %s runs on it.\n", dir.string().c_str(), instance.kind.c_str());
    } else {
        std::printf(
            "%s: no window or service runs on it; bots stored as running resume at the "
            "next start.\n",
            dir.string().c_str());
    }
    if (bots.empty()) {
        std::printf("No bots.\n");
        return kOk;
    }
    print_table(bots);
    return kOk;
}

}  // namespace tarvel::cli
