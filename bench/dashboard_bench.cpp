// The dashboard's figures over a large trade.db: 200 bots and 100,000 rounds over a year and a
// half. BM_DashboardOpen opens the history's own connection and reads every figure the home page
// shows, as the page does when it opens; it prints dashboard_open_ms=N (the mean of its runs),
// and BM_BotRounds the one bot's rounds the History tab lists (bot_rounds_ms=N).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "history/history.h"
#include "repository/bot_model.h"
#include "repository/db.h"

namespace {

using namespace tarvel;

constexpr int kBots = 200;
constexpr int kRounds = 100'000;
constexpr std::int64_t kNow = 1'799'064'000'000;
constexpr std::int64_t kDay = 86'400'000;

void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error ? error : "");
        std::abort();
    }
}

std::filesystem::path& bench_dir() {
    static std::filesystem::path dir;
    return dir;
}

// The file, made once for every benchmark of the run and removed at its end.
const std::string& bench_file() {
    static const std::string path = [] {
        const auto dir = std::filesystem::temp_directory_path() /
                         ("tarvel-dashboard-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir);
        bench_dir() = dir;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(bench_dir(), ec);
        });
        const std::string file = (dir / "trade.db").string();
        db::init_db("sqlite:///" + file);
        BotModel::get_all();  // makes the tables and their indexes
        db::init_db("sqlite://");
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        exec(db, "BEGIN");
        sqlite3_stmt* bot = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO bots (id, exchange_name, base_currency, stake_currency, "
                           "strategy, state, profit, last_activity) VALUES (?, ?, ?, 'USDT', ?, "
                           "'RUNNING', 0.0, 1)",
                           -1, &bot, nullptr);
        const char* bases[] = {"BTC", "ETH", "BNB", "SOL", "XRP"};
        for (int b = 1; b <= kBots; ++b) {
            sqlite3_bind_int(bot, 1, b);
            sqlite3_bind_text(bot, 2, b % 2 ? "binance" : "okx", -1, SQLITE_STATIC);
            sqlite3_bind_text(bot, 3, bases[b % 5], -1, SQLITE_STATIC);
            sqlite3_bind_text(bot, 4, b % 4 == 0 ? "SHORT" : "LONG", -1, SQLITE_STATIC);
            sqlite3_step(bot);
            sqlite3_reset(bot);
        }
        sqlite3_finalize(bot);
        sqlite3_stmt* round = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO rounds (bot_id, round, pair, strategy, started_at, "
                           "ended_at, end_kind, entries_filled, bought, bought_cost, "
                           "bought_price, sold, sold_cost, sold_price, fees, fees_value, profit, "
                           "profit_coin, profit_quote, profit_percent, orders, updated_at) VALUES "
                           "(?1, ?2, ?3, ?4, ?5, ?6, ?7, 2, 0.1, 100.0, 1000.0, 0.1, 101.0, "
                           "1010.0, '{\"USDT\": 0.1}', 0.1, ?8, ?9, ?8, 1.0, "
                           "'[\"tv1r1e1n0\", \"tv1r1e2n0\", \"tv1r1t0n0\"]', ?6)",
                           -1, &round, nullptr);
        std::mt19937_64 random(7);
        std::vector<int> next(kBots + 1, 1);
        for (int i = 0; i < kRounds + kBots; ++i) {
            const int b = i < kRounds ? static_cast<int>(random() % kBots) + 1 : i - kRounds + 1;
            const bool running = i >= kRounds;  // each bot's last: the round it is in
            const bool is_short = b % 4 == 0;
            const std::string pair = std::string(bases[b % 5]) + "/USDT";
            const std::int64_t ended =
                running ? 0 : kNow - static_cast<std::int64_t>(random() % (540 * kDay));
            sqlite3_bind_int(round, 1, b);
            sqlite3_bind_int(round, 2, next[static_cast<std::size_t>(b)]++);
            sqlite3_bind_text(round, 3, pair.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(round, 4, is_short ? "SHORT" : "LONG", -1, SQLITE_STATIC);
            sqlite3_bind_int64(round, 5, (running ? kNow : ended) - 3'600'000);
            sqlite3_bind_int64(round, 6, ended);
            sqlite3_bind_text(round, 7, running ? "" : "take_profit", -1, SQLITE_STATIC);
            sqlite3_bind_double(round, 8, running ? 0.0 : 0.5 + static_cast<double>(i % 7) / 10);
            sqlite3_bind_text(round, 9, is_short ? bases[b % 5] : "USDT", -1, SQLITE_STATIC);
            sqlite3_step(round);
            sqlite3_reset(round);
        }
        sqlite3_finalize(round);
        exec(db, "COMMIT");
        sqlite3_close(db);
        return file;
    }();
    return path;
}

history::DashboardQuery query() {
    history::DashboardQuery q;
    q.now_ms = kNow;
    q.value_coin = "USDT";
    q.prices = {{"BTC/USDT", 40000.0},
                {"ETH/USDT", 2000.0},
                {"BNB/USDT", 300.0},
                {"SOL/USDT", 100.0},
                {"XRP/USDT", 0.5}};
    return q;
}

void report(benchmark::State& state, const char* name, double total_ms) {
    const double mean = total_ms / static_cast<double>(state.iterations());
    state.counters[name] = mean;
    std::printf("%s=%.1f\n", name, mean);
}

void BM_DashboardOpen(benchmark::State& state) {
    const auto& file = bench_file();
    const auto q = query();
    double total_ms = 0.0;
    std::size_t bots = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        history::History h(file);
        const auto d = h.dashboard(q);
        total_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        bots = d.bots.size();
        benchmark::DoNotOptimize(d);
    }
    if (bots != static_cast<std::size_t>(kBots)) {
        state.SkipWithError("the dashboard did not list every bot");
    }
    report(state, "dashboard_open_ms", total_ms);
}
BENCHMARK(BM_DashboardOpen)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BotRounds(benchmark::State& state) {
    const auto& file = bench_file();
    history::History h(file);
    double total_ms = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto list = h.rounds(17);
        total_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        benchmark::DoNotOptimize(list);
    }
    report(state, "bot_rounds_ms", total_ms);
}
BENCHMARK(BM_BotRounds)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
