#include "backtest/backtest_command.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "backtest/candle_import.h"
#include "backtest/candle_store.h"
#include "backtest/replay.h"
#include "backtest/results.h"
#include "backtest/sweep.h"
#include "base/clock.h"
#include "exchange/client/client.h"
#include "repository/db.h"

namespace tarvel::backtest {

namespace {

// Bad input: the command says what and exits with 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string text(const QString& s) {
    return s.toStdString();
}

std::int64_t parse_time(const QString& value, const char* option) {
    QDateTime t;
    const QDate day = QDate::fromString(value, Qt::ISODate);
    if (day.isValid()) {
        t = QDateTime(day, QTime(0, 0), QTimeZone::utc());
    } else {
        t = QDateTime::fromString(value, Qt::ISODate);
        if (t.isValid() && t.timeSpec() == Qt::LocalTime) {
            t.setTimeZone(QTimeZone::utc());
        }
    }
    if (!t.isValid()) {
        throw UsageError(std::string("--") + option + " \"" + text(value) +
                         "\" is not a date (2026-11-01) or a UTC time (2026-11-01T12:00)");
    }
    return t.toMSecsSinceEpoch();
}

double parse_number(const std::string& value, const std::string& what) {
    std::size_t used = 0;
    double out = 0.0;
    try {
        out = std::stod(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != value.size() || !std::isfinite(out)) {
        throw UsageError(what + " \"" + value + "\" is not a number");
    }
    return out;
}

MarketRulesValues parse_rules(const std::string& value) {
    MarketRulesValues rules;
    bool tick = false, step = false, min_amount = false, min_cost = false;
    std::size_t at = 0;
    while (at <= value.size()) {
        const auto comma = std::min(value.find(',', at), value.size());
        const std::string item = value.substr(at, comma - at);
        const auto eq = item.find('=');
        if (eq == std::string::npos) {
            throw UsageError("--rules wants tick=…,step=…,min_amount=…,min_cost=…, not \"" + item +
                             "\"");
        }
        const std::string key = item.substr(0, eq);
        const double number = parse_number(item.substr(eq + 1), "--rules " + key);
        if (key == "tick") {
            rules.tick = number;
            tick = true;
        } else if (key == "step") {
            rules.step = number;
            step = true;
        } else if (key == "min_amount") {
            rules.min_amount = number;
            min_amount = true;
        } else if (key == "min_cost") {
            rules.min_cost = number;
            min_cost = true;
        } else {
            throw UsageError("--rules: unknown rule \"" + key +
                             "\" (tick, step, min_amount, min_cost)");
        }
        at = comma + 1;
    }
    if (!tick || !step || !min_amount || !min_cost) {
        throw UsageError("--rules needs all of tick, step, min_amount and min_cost");
    }
    if (!(rules.tick > 0) || !(rules.step > 0) || rules.min_amount < 0 || rules.min_cost < 0) {
        throw UsageError("--rules: tick and step must be above 0, the minimums not below 0");
    }
    return rules;
}

// The settings of a JSON file: the bot page's fields by their names.
SettingsInput settings_from_json(const std::string& path, std::optional<bool>* is_long) {
    std::ifstream in(path);
    if (!in) {
        throw UsageError("--settings: cannot read " + path);
    }
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object()) {
        throw UsageError("--settings: " + path + " is not a JSON object");
    }
    SettingsInput s;
    for (const auto& [key, value] : json.items()) {
        const auto number = [&, key = key, value = value]() {
            if (!value.is_number()) {
                throw UsageError("--settings: " + key + " in " + path + " is not a number");
            }
            return value.get<double>();
        };
        if (key == "first_step") {
            s.first_step = number();
        } else if (key == "order_step") {
            s.order_step = number();
        } else if (key == "step_plus") {
            s.step_plus = number();
        } else if (key == "order_size") {
            s.order_size = number();
        } else if (key == "martingale") {
            s.martingale = number();
        } else if (key == "profit") {
            s.profit = number();
        } else if (key == "reload") {
            s.reload = number();
        } else if (key == "open_orders") {
            const double n = number();
            if (n != std::floor(n)) {
                throw UsageError("--settings: open_orders in " + path + " is not a whole number");
            }
            s.open_orders = static_cast<int>(n);
        } else if (key == "interval") {
            s.interval = number();
        } else if (key == "limit_in_percent") {
            s.limit_in_percent = value.is_boolean() ? value.get<bool>() : number() != 0.0;
        } else if (key == "balance_limit") {
            s.balance_limit = number();
        } else if (key == "strategy") {
            const std::string v = value.is_string() ? value.get<std::string>() : "";
            if (v != "long" && v != "short" && v != "LONG" && v != "SHORT") {
                throw UsageError("--settings: strategy in " + path + " is not long or short");
            }
            *is_long = v == "long" || v == "LONG";
        } else {
            throw UsageError("--settings: unknown setting \"" + key + "\" in " + path);
        }
    }
    return s;
}

struct StoredBot {
    std::string exchange, base, stake;
    bool is_long = true;
    SettingsInput settings;
};

// A bot and its settings from trade.db, opened read-only: the backtest writes nothing there.
StoredBot bot_from_trade_db(const std::filesystem::path& file, std::int64_t id) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        throw UsageError("--bot: no " + file.string() + " in the working directory");
    }
    sqlite3* raw = nullptr;
    const std::string name = file.string();
    if (sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const std::string why = raw ? sqlite3_errmsg(raw) : "out of memory";
        sqlite3_close(raw);
        throw UsageError("--bot: cannot read " + name + ": " + why);
    }
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    sqlite3_busy_timeout(raw, 5000);
    const auto query = [&](const char* sql, const std::function<void(sqlite3_stmt*)>& row) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(raw, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            throw UsageError("--bot: " + name + " holds no bots (" + sqlite3_errmsg(raw) + ")");
        }
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
        sqlite3_bind_int64(stmt, 1, id);
        bool found = false;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            row(stmt);
            found = true;
        }
        return found;
    };
    const auto column_text = [](sqlite3_stmt* stmt, int i) {
        const auto* t = sqlite3_column_text(stmt, i);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    StoredBot bot;
    if (!query("SELECT exchange_name, base_currency, stake_currency, strategy FROM bots "
               "WHERE id = ?",
               [&](sqlite3_stmt* stmt) {
                   bot.exchange = column_text(stmt, 0);
                   bot.base = column_text(stmt, 1);
                   bot.stake = column_text(stmt, 2);
                   bot.is_long = column_text(stmt, 3) != "SHORT";
               })) {
        throw UsageError("--bot: there is no bot " + std::to_string(id) + " in " + name);
    }
    if (!query("SELECT first_step, order_step, step_plus, order_size, martingale, profit, "
               "reload, open_orders, interval, limit_in_percent, balance_limit_p, "
               "balance_limit_n FROM bot_settings WHERE bot_id = ?",
               [&](sqlite3_stmt* stmt) {
                   auto& s = bot.settings;
                   s.first_step = sqlite3_column_double(stmt, 0);
                   s.order_step = sqlite3_column_double(stmt, 1);
                   s.step_plus = sqlite3_column_double(stmt, 2);
                   s.order_size = sqlite3_column_double(stmt, 3);
                   s.martingale = sqlite3_column_double(stmt, 4);
                   s.profit = sqlite3_column_double(stmt, 5);
                   s.reload = sqlite3_column_double(stmt, 6);
                   s.open_orders = sqlite3_column_int(stmt, 7);
                   s.interval = sqlite3_column_double(stmt, 8);
                   s.limit_in_percent = sqlite3_column_int(stmt, 9) == 1;
                   s.balance_limit = s.limit_in_percent ? sqlite3_column_double(stmt, 10)
                                                        : sqlite3_column_double(stmt, 11);
               })) {
        throw UsageError("--bot: bot " + std::to_string(id) + " has no settings in " + name);
    }
    return bot;
}

void write_file(const std::string& path, const std::string& content, const char* option) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
        throw UsageError(std::string("--") + option + ": cannot write " + path);
    }
}

// Whole percents of a long piece of work, on standard error.
class ProgressLine {
  public:
    ProgressLine(bool on, const char* what) : on_(on), what_(what) {}
    void show(double fraction) {
        const int percent = static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100));
        if (on_ && percent != last_) {
            last_ = percent;
            std::fprintf(stderr, "%s %d%%\n", what_, percent);
            std::fflush(stderr);
        }
    }

  private:
    bool on_;
    const char* what_;
    int last_ = -1;
};

int run(const QStringList& args) {
    QCommandLineParser parser;
    parser.setApplicationDescription("Replays a bot's settings over past candles.");
    const QCommandLineOption exchange_opt("exchange", "binance or okx.", "EXCHANGE");
    const QCommandLineOption pair_opt("pair", "The pair, BASE/QUOTE.", "PAIR");
    const QCommandLineOption from_opt("from", "First day (UTC).", "DATE");
    const QCommandLineOption to_opt("to", "The day after the last (UTC).", "DATE");
    const QCommandLineOption interval_opt("interval", "Candle interval (default 1m).", "INTERVAL",
                                          "1m");
    const QCommandLineOption candles_opt("candles", "Binance kline file (CSV or zip).", "FILE");
    const QCommandLineOption settings_opt("settings", "Settings as JSON.", "FILE");
    const QCommandLineOption bot_opt("bot", "The settings of a bot of trade.db.", "ID");
    const QCommandLineOption strategy_opt("strategy", "long or short.", "STRATEGY");
    const QCommandLineOption balance_opt("balance", "Free balance at the start.", "AMOUNT");
    const QCommandLineOption json_opt("json", "Write the whole result as JSON.", "FILE");
    const QCommandLineOption rounds_opt("rounds", "Write every round as CSV.", "FILE");
    const QCommandLineOption rules_opt("rules", "tick=…,step=…,min_amount=…,min_cost=…", "RULES");
    const QCommandLineOption fee_opt("fee", "Fee of a side, percent.", "PERCENT");
    const QCommandLineOption fee_coin_opt("fee-coin", "Pay fees in this coin (BNB).", "COIN");
    const QCommandLineOption fee_coin_price_opt("fee-coin-price",
                                                "The fee coin's price in the quote coin.", "PRICE");
    const QCommandLineOption url_opt("base-url", "The exchange's REST base URL.", "URL");
    const QCommandLineOption cache_opt("cache", "The candle store (default candles.db).", "FILE",
                                       CandleStore::kFileName);
    const QCommandLineOption progress_opt("progress", "Progress lines on standard error.");
    const QCommandLineOption sweep_opt("sweep", "A setting over a range, KEY=FROM:TO:STEP.",
                                       "SWEEP");
    const QCommandLineOption threads_opt("threads", "Threads of a sweep (default: every core).",
                                         "N");
    parser.addOptions({exchange_opt,       pair_opt,     from_opt,  to_opt,       interval_opt,
                       candles_opt,        settings_opt, bot_opt,   strategy_opt, balance_opt,
                       json_opt,           rounds_opt,   rules_opt, fee_opt,      fee_coin_opt,
                       fee_coin_price_opt, url_opt,      cache_opt, progress_opt, sweep_opt,
                       threads_opt});
    const QCommandLineOption help_opt({"h", "help"}, "Show this help.");
    parser.addOption(help_opt);
    if (!parser.parse(QStringList{"tarvel backtest"} + args)) {
        throw UsageError(text(parser.errorText()));
    }
    if (parser.isSet(help_opt)) {
        // Printed rather than Qt's showHelp(), which would end the process from a library.
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        throw UsageError("unexpected argument \"" + text(parser.positionalArguments().first()) +
                         "\"");
    }
    for (const auto* required : {&exchange_opt, &pair_opt, &from_opt, &to_opt}) {
        if (!parser.isSet(*required)) {
            throw UsageError("--" + text(required->names().first()) + " is required");
        }
    }
    BacktestRequest request;
    request.exchange = text(parser.value(exchange_opt)).c_str();
    if (request.exchange != "binance" && request.exchange != "okx") {
        throw UsageError("--exchange \"" + request.exchange + "\" is not binance or okx");
    }
    request.pair = text(parser.value(pair_opt));
    const auto slash = request.pair.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == request.pair.size() ||
        request.pair.find('/', slash + 1) != std::string::npos) {
        throw UsageError("--pair \"" + request.pair + "\" is not of the form BASE/QUOTE");
    }
    request.interval = text(parser.value(interval_opt));
    if (!client::interval_ms(request.interval)) {
        throw UsageError("--interval \"" + request.interval + "\" is not a candle interval");
    }
    const std::int64_t from_ms = parse_time(parser.value(from_opt), "from");
    const std::int64_t to_ms = parse_time(parser.value(to_opt), "to");
    if (to_ms <= from_ms) {
        throw UsageError("the range is empty: --to must come after --from");
    }
    const std::int64_t now = clock::utc_ms();
    if (from_ms >= now) {
        throw UsageError("the range lies in the future: it begins at " + utc_text(from_ms));
    }
    if (to_ms > now) {
        throw UsageError("the range reaches into the future: it ends at " + utc_text(to_ms) +
                         ", after now (" + utc_text(now) + ")");
    }
    if (parser.isSet(settings_opt) && parser.isSet(bot_opt)) {
        throw UsageError("give --settings or --bot, not both");
    }
    std::optional<bool> is_long;
    if (parser.isSet(settings_opt)) {
        request.settings = settings_from_json(text(parser.value(settings_opt)), &is_long);
    } else if (parser.isSet(bot_opt)) {
        bool ok = false;
        const qlonglong id = parser.value(bot_opt).toLongLong(&ok);
        if (!ok || id <= 0) {
            throw UsageError("--bot \"" + text(parser.value(bot_opt)) + "\" is not a bot number");
        }
        const StoredBot bot = bot_from_trade_db("trade.db", id);
        if (bot.exchange != request.exchange || bot.base + "/" + bot.stake != request.pair) {
            throw UsageError("--bot: bot " + std::to_string(id) + " trades " + bot.base + "/" +
                             bot.stake + " on " + bot.exchange + ", not " + request.pair + " on " +
                             request.exchange);
        }
        request.settings = bot.settings;
        is_long = bot.is_long;
    }
    if (parser.isSet(strategy_opt)) {
        const std::string s = text(parser.value(strategy_opt));
        if (s != "long" && s != "short") {
            throw UsageError("--strategy \"" + s + "\" is not long or short");
        }
        is_long = s == "long";
    }
    request.settings.is_long = is_long.value_or(true);
    if (parser.isSet(balance_opt)) {
        request.balance = parse_number(text(parser.value(balance_opt)), "--balance");
        if (!(request.balance > 0)) {
            throw UsageError("--balance must be above 0");
        }
    }
    request.fees = default_fees(request.exchange, text(parser.value(fee_coin_opt)));
    if (parser.isSet(fee_opt)) {
        const double fee = parse_number(text(parser.value(fee_opt)), "--fee");
        if (fee < 0 || fee >= 10) {
            throw UsageError("--fee must lie between 0 and 10 (percent)");
        }
        request.fees.maker_percent = request.fees.taker_percent = fee;
    }
    if (parser.isSet(fee_coin_price_opt)) {
        request.fees.coin_price =
            parse_number(text(parser.value(fee_coin_price_opt)), "--fee-coin-price");
    }
    const std::string& coin = request.fees.coin;
    if (!coin.empty() && coin != request.pair.substr(0, slash) &&
        coin != request.pair.substr(slash + 1) && !(request.fees.coin_price > 0)) {
        throw UsageError("--fee-coin " + coin + " needs --fee-coin-price, its price in " +
                         request.pair.substr(slash + 1));
    }
    std::optional<MarketRulesValues> rules;
    if (parser.isSet(rules_opt)) {
        rules = parse_rules(text(parser.value(rules_opt)));
    }
    const bool show = parser.isSet(progress_opt);
    std::vector<SweepAxis> axes;
    for (const QString& text : parser.values(sweep_opt)) {
        try {
            axes.push_back(parse_sweep_axis(text.toStdString()));
        } catch (const BacktestError& e) {
            throw UsageError(e.what());
        }
    }
    unsigned threads = 0;
    if (parser.isSet(threads_opt)) {
        bool ok = false;
        const int n = parser.value(threads_opt).toInt(&ok);
        if (!ok || n < 1 || n > 1024) {
            throw UsageError("--threads \"" + text(parser.value(threads_opt)) +
                             "\" is not a number of threads");
        }
        threads = static_cast<unsigned>(n);
    }
    if (!axes.empty() && parser.isSet(rounds_opt)) {
        throw UsageError("--rounds lists the rounds of one run; a --sweep has many");
    }
    const QStringList files = parser.values(candles_opt);

    // The exchange, when something must come from it: opened on first use only.
    std::unique_ptr<client::Client> api;
    const auto exchange = [&]() -> client::Client& {
        if (!api) {
            client::ClientOptions options;
            options.base_url = text(parser.value(url_opt));
            api = client::open_client(request.exchange, {}, options);
        }
        return *api;
    };
    std::unique_ptr<CandleStore> store;
    const auto candle_store = [&]() -> CandleStore& {
        if (!store) {
            store = std::make_unique<CandleStore>(text(parser.value(cache_opt)));
        }
        return *store;
    };

    if (!rules) {
        rules = candle_store().rules(request.exchange, request.pair);
    }
    if (!rules) {
        const auto markets = exchange().load_markets();
        if (!markets.contains(request.pair)) {
            throw UsageError(request.exchange + " does not list " + request.pair);
        }
        const MarketRulesValues r = market_rules_values(markets[request.pair]);
        rules = r;
        try {
            candle_store().store_rules(request.exchange, request.pair, r);
        } catch (const StoreError&) {
            // A store that cannot be written costs only the next run a look-up.
        }
    }
    request.rules = *rules;

    if (!files.empty()) {
        std::vector<std::filesystem::path> paths;
        for (const QString& f : files) {
            paths.emplace_back(text(f));
        }
        auto all = read_kline_files(paths, request.pair, request.interval);
        for (const auto& c : all) {
            if (c.open_ms >= from_ms && c.open_ms < to_ms) {
                request.candles.push_back(c);
            }
        }
    } else {
        ProgressLine line(show, "candles");
        request.candles =
            cached_candle_range(candle_store(), exchange(), request.pair, request.interval, from_ms,
                                to_ms, [&](std::int64_t done, std::int64_t total) {
                                    line.show(total > 0 ? double(done) / total : 1);
                                    return true;
                                });
    }
    check_candles(request.candles, request.interval, from_ms, to_ms);

    // The replay keeps its bot in a database of its own; this process opens none of its own
    // but one in memory, so that nothing here can reach a trade.db.
    db::init_db("sqlite://");
    if (!axes.empty()) {
        ProgressLine line(show, "sweep");
        const auto variants =
            run_sweep(request, axes, threads, [&](std::size_t done, std::size_t total) {
                line.show(static_cast<double>(done) / static_cast<double>(total));
                return true;
            });
        if (parser.isSet(json_opt)) {
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const auto& v : variants) {
                nlohmann::ordered_json values = nlohmann::ordered_json::object();
                for (const auto& [key, value] : v.values) {
                    values[key] = value;
                }
                nlohmann::ordered_json item = result_json(v.result);
                item.erase("equity");
                item.erase("fills");
                item.erase("rounds_list");
                item["settings"] = values;
                item["error"] = v.error.empty() ? nlohmann::ordered_json(nullptr)
                                                : nlohmann::ordered_json(v.error);
                list.push_back(std::move(item));
            }
            write_file(text(parser.value(json_opt)),
                       nlohmann::ordered_json{{"sweep", list}}.dump(1) + "\n", "json");
        }
        const std::string table = sweep_table(variants);
        std::fwrite(table.data(), 1, table.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    ProgressLine line(show, "replay");
    const BacktestResult result = run_backtest(request, [&](double fraction) {
        line.show(fraction);
        return true;
    });
    line.show(1.0);
    if (parser.isSet(json_opt)) {
        write_file(text(parser.value(json_opt)), result_json(result).dump(1) + "\n", "json");
    }
    if (parser.isSet(rounds_opt)) {
        const std::string bot_name =
            parser.isSet(bot_opt) ? "bot " + text(parser.value(bot_opt)) : "backtest";
        write_file(text(parser.value(rounds_opt)), rounds_csv(result, bot_name), "rounds");
    }
    const std::string summary = summary_table(result);
    std::fwrite(summary.data(), 1, summary.size(), stdout);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int backtest_command(const QStringList& args) {
    // A sweep's replays run on every core; before anything opens a database.
    prepare_parallel_replays();
    const auto fail = [](int code, const std::string& message) {
        std::fprintf(stderr, "tarvel backtest: %s\n", message.c_str());
        std::fflush(stderr);
        return code;
    };
    try {
        return run(args);
    } catch (const UsageError& e) {
        return fail(2, std::string(e.what()) + "\nTry 'tarvel backtest --help'.");
    } catch (const BacktestError& e) {
        return fail(2, e.what());
    } catch (const ImportError& e) {
        return fail(2, e.what());
    } catch (const client::NetworkError& e) {
        return fail(1, std::string("the exchange cannot be reached: ") + e.what());
    } catch (const client::ExchangeError& e) {
        const std::string what = e.what();
        // An unknown pair is bad input; other refusals are the exchange's.
        return fail(what.find("does not have market symbol") != std::string::npos ? 2 : 1, what);
    } catch (const std::exception& e) {
        return fail(1, e.what());
    }
}

}  // namespace tarvel::backtest
