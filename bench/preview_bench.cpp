// The preview grid of the bot page (Bot::get_playground_grid), which is recomputed on every change
// of a settings field, on an adapter of the in-process simulator.
//
//   BM_PreviewVsPython/N   N rows (10, 100, 1000): the preview's time and, in the same run, the
//                          time of preview_twin.py, the same grid written plainly in Python with
//                          decimal rounding, run as a child process that measures itself.
//                          Counters: cpp_us and python_us per grid, `ratio` = python / C++.
//                          Target: ratio of 50 or more at every N. Without python3 the
//                          comparison is skipped with a message.
//   BM_PreviewMarkets      100 rows on an adapter that lists 10 markets and on one that lists
//                          3000 (the pair last), timed in turns in one run. Counters: us per grid
//                          for both, `ratio` = 3000 / 10. Target: a ratio of about 1.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <exchange_sim/simulator.h>

#include "base/clock.h"
#include "base/number_format.h"
#include "core/bot.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "repository/bot_settings_model.h"
#include "repository/db.h"
#include "repository/grid_model.h"
#include "settings/settings.h"

#ifndef PREVIEW_TWIN_PATH
#define PREVIEW_TWIN_PATH "preview_twin.py"
#endif

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
constexpr const char* kNoErrors = " 2>NUL";
#else
constexpr const char* kNoErrors = " 2>/dev/null";
#endif

namespace {

using namespace tarvel;
namespace sim = exchange_sim;

// The market of preview_twin.py; Binance adds a minimum price of one tick, a maximum price of
// 1000000 and a maximum cost of 9000000.
sim::Market bench_market(const std::string& base) {
    sim::Market m;
    m.symbol = base + "USDT";
    m.base = base;
    m.quote = "USDT";
    m.tick_size = "0.01";
    m.step_size = "0.00001";
    m.min_qty = "0.00001";
    m.max_qty = "9000";
    m.min_notional = "5";
    m.price = "1000";
    return m;
}

// Slowly growing rows (martingale 0.1 %, so that every amount is cut) on steps of 0.01 %, sized
// so that about `rows` of them fit the limit: the settings of preview_twin.py.
BotSettingsModel settings_for(int rows) {
    BotSettingsModel s;
    const double martingale = 0.1;
    const double growth = 1 + martingale / 100;
    const double weights = (std::pow(growth, rows) - 1) / (growth - 1);
    s.first_step = 0.01;
    s.order_step = 0.01;
    s.step_plus = 0;
    s.martingale = martingale;
    s.order_size = 100.0 / (weights + 0.5);
    s.profit = 1;
    s.limit_in_percent = 0;
    s.balance_limit_n = 1'000'000;
    return s;
}

// A simulator that lists `count` Binance markets, BTC/USDT last, and an adapter on it.
struct Venue {
    explicit Venue(int count) {
        auto config = sim::default_config();
        config.binance_markets.clear();
        config.okx_markets.clear();
        for (int i = 1; i < count; ++i) {
            std::string base = "C";
            base += std::to_string(i);
            config.binance_markets.push_back(bench_market(base));
        }
        config.binance_markets.push_back(bench_market("BTC"));
        simulator = std::make_unique<sim::Simulator>(config);
        simulator->start();
        Exchanges::set_connection({{"base_url", simulator->url()}});
        const auto account = simulator->binance_account();
        adapter = Exchanges::exchange_init("binance", account.api_key, account.secret, "");
    }
    std::unique_ptr<sim::Simulator> simulator;
    std::shared_ptr<Exchange> adapter;
};

class World {
  public:
    static World& get() {
        static auto* world = new World();  // lives to the end: threads of the process use it
        return *world;
    }

    std::shared_ptr<Bot> bot_on(const std::shared_ptr<Exchange>& adapter) {
        auto bot = std::make_shared<Bot>();
        bot->exchange_name = "binance";
        bot->base_currency = "BTC";
        bot->stake_currency = "USDT";
        bot->strategy = Strategies::LONG;
        bot->set(nullptr, store.get());
        bot->attach_exchange(adapter);
        return bot;
    }

    std::unique_ptr<Settings> store;
    std::unique_ptr<Venue> few;
    std::unique_ptr<Venue> many;

  private:
    World() {
        const auto dir = std::filesystem::temp_directory_path() / "tarvel_preview_bench";
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        db::init_db("sqlite://");
        store = std::make_unique<Settings>();
        store->set("full_log", "False");
        few = std::make_unique<Venue>(10);
        many = std::make_unique<Venue>(3000);
    }
};

// What the twin printed: its time per grid, its row count and its last row's figures.
struct TwinResult {
    bool ran = false;
    double ns_per_grid = 0;
    std::size_t rows = 0;
    std::string last_row;
};

// The path in single quotes for the shell, a quote in it closed, escaped and opened again.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out.append("'\\''");
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

TwinResult run_twin(int rows, int iterations) {
    const std::string command = "python3 " + quoted(PREVIEW_TWIN_PATH) + " " +
                                std::to_string(rows) + " " + std::to_string(iterations) + kNoErrors;
    TwinResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    if (pclose(pipe) != 0 || out.empty()) {
        return result;
    }
    std::istringstream in(out);
    if (!(in >> result.ns_per_grid >> result.rows)) {
        return result;
    }
    std::getline(in >> std::ws, result.last_row);
    result.ran = true;
    return result;
}

std::string last_row_text(const GridModel& grid) {
    if (grid.rows.empty()) {
        return "0.0 0.0 0.0 0.0 0.0";
    }
    const auto& r = *grid.rows.back();
    return python_repr(r.price) + " " + python_repr(r.amount) + " " + python_repr(r.cost) + " " +
           python_repr(r.profit) + " " + python_repr(r.profit_price);
}

void BM_PreviewVsPython(benchmark::State& state) {
    auto& world = World::get();
    static auto bot = world.bot_on(world.few->adapter);
    const int rows = static_cast<int>(state.range(0));
    const auto s = settings_for(rows);
    std::shared_ptr<GridModel> grid;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        grid = bot->get_playground_grid(s, 0, 1000);
        benchmark::DoNotOptimize(grid);
    }
    const std::chrono::duration<double, std::micro> spent =
        std::chrono::steady_clock::now() - start;
    const double cpp_us = spent.count() / static_cast<double>(state.iterations());
    state.counters["rows"] = grid ? static_cast<double>(grid->rows.size()) : 0.0;
    state.counters["cpp_us"] = cpp_us;

    // About a third of a second of Python.
    const auto twin = run_twin(rows, std::max(20, 60'000 / rows));
    if (!twin.ran) {
        state.SkipWithError("python3 or preview_twin.py is not available: no comparison");
        return;
    }
    if (!grid || twin.rows != grid->rows.size() || twin.last_row != last_row_text(*grid)) {
        state.SkipWithError(("the twin computed another grid: " + std::to_string(twin.rows) +
                             " rows, last " + twin.last_row + "; here " +
                             std::to_string(grid ? grid->rows.size() : 0) + " rows, last " +
                             (grid ? last_row_text(*grid) : std::string()))
                                .c_str());
        return;
    }
    state.counters["python_us"] = twin.ns_per_grid / 1000.0;
    state.counters["ratio"] = twin.ns_per_grid / 1000.0 / cpp_us;
}
BENCHMARK(BM_PreviewVsPython)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_PreviewMarkets(benchmark::State& state) {
    auto& world = World::get();
    static auto few = world.bot_on(world.few->adapter);
    static auto many = world.bot_on(world.many->adapter);
    const auto s = settings_for(100);
    using clock_type = std::chrono::steady_clock;
    clock_type::duration few_time{};
    clock_type::duration many_time{};
    std::size_t rows_few = 0;
    std::size_t rows_many = 0;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        auto a = few->get_playground_grid(s, 0, 1000);
        const auto t1 = clock_type::now();
        auto b = many->get_playground_grid(s, 0, 1000);
        const auto t2 = clock_type::now();
        few_time += t1 - t0;
        many_time += t2 - t1;
        rows_few = a ? a->rows.size() : 0;
        rows_many = b ? b->rows.size() : 0;
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
    const auto per_grid = [&](clock_type::duration d) {
        return std::chrono::duration<double, std::micro>(d).count() /
               static_cast<double>(state.iterations());
    };
    if (rows_few != rows_many) {
        state.SkipWithError("the two adapters gave different grids");
        return;
    }
    state.counters["rows"] = static_cast<double>(rows_few);
    state.counters["us_10_markets"] = per_grid(few_time);
    state.counters["us_3000_markets"] = per_grid(many_time);
    state.counters["ratio"] = per_grid(many_time) / per_grid(few_time);
}
BENCHMARK(BM_PreviewMarkets)->Unit(benchmark::kMicrosecond);

}  // namespace
