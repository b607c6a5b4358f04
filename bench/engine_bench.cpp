// The trading engine's costs: the preview grid that the bot page recomputes on every change of a
// form field, and a scale run of many bots stepping their rounds against the simulator with no
// pause between exchange calls.
//
// The scale run: 200 bots on 20 pairs, 20 bots (one per pair) on each of 10 accounts, all in one
// process with the simulator. It stops once the bots have made a fixed number of round steps
// (one order list each, so the simulator's count of order-list requests is the count of steps)
// while prices walk at random, so that rows fill, take-profits follow and rounds reload.
//   steps_per_s        round steps of all bots per second of wall time
//   engine_us_per_step CPU time of the bots' worker threads (engine and exchange client, not
//                      the simulator's server threads) per step
//   requests_per_step  exchange requests per step
//   peak_rss_mib       the process's peak resident memory, simulator included
// The number of steps can be raised with TARVEL_BENCH_STEPS.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#if defined(__unix__)
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#endif

#include <exchange_sim/simulator.h>

#include "base/clock.h"
#include "base/logging.h"
#include "core/bot.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "repository/bot_model.h"
#include "repository/bot_settings_model.h"
#include "repository/db.h"
#include "repository/unit_of_work.h"
#include "settings/settings.h"

namespace {

using namespace tarvel;

double thread_cpu_seconds() {
#if defined(__unix__)
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
#else
    return 0.0;
#endif
}

double peak_rss_mib() {
#if defined(__unix__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
#else
    return 0.0;
#endif
}

// The adapter prints a console line for every order it places; hundreds of bots would bury the
// benchmark's own lines, so standard output goes nowhere while they run.
class QuietStdout {
  public:
    QuietStdout() {
#if defined(__unix__)
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
#endif
    }
    ~QuietStdout() {
#if defined(__unix__)
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
#endif
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

  private:
    int saved_ = -1;
};

std::shared_ptr<BotSettingsModel> grid_settings(std::int64_t bot_id, double limit) {
    auto s = std::make_shared<BotSettingsModel>();
    s->bot_id = bot_id;
    s->first_step = 1;
    s->order_step = 2;
    s->step_plus = 1;
    s->martingale = 50;
    s->order_size = 10;
    s->profit = 1;
    s->reload = 0.5;
    s->open_orders = 2;
    s->interval = 0;
    s->limit_in_percent = 0;
    s->balance_limit_n = limit;
    return s;
}

std::shared_ptr<Bot> stored_bot(const std::string& base, const std::string& stake,
                                std::shared_ptr<BotSettingsModel> s, Settings& settings) {
    auto bot = std::make_shared<Bot>();
    bot->exchange_name = "binance";
    bot->base_currency = base;
    bot->stake_currency = stake;
    bot->strategy = Strategies::LONG;
    bot->last_activity = 1;
    auto uow = db::UnitOfWork::current();
    uow->add(bot);
    uow->commit();
    s->bot_id = bot->id;
    uow->add(s);
    uow->commit();
    bot->set_settings(s);
    bot->set(nullptr, &settings);
    return bot;
}

// --- the preview grid -----------------------------------------------------------------------

// A ladder of equal amounts whose prices fall by 0.0001 % a row: the order size sets how many
// rows fit under the limit (the counter shows the number made).
void BM_PreviewGrid(benchmark::State& state) {
    const auto wanted = static_cast<double>(state.range(0));
    db::init_db("sqlite://");
    Settings settings;
    settings.set("full_log", "False");
    auto config = exchange_sim::default_config();
    exchange_sim::Simulator sim(config);
    sim.start();
    Exchanges::set_connection({{"base_url", sim.url()}});
    const auto account = sim.binance_account();
    {
        auto adapter = Exchanges::exchange_init("binance", account.api_key, account.secret, "");
        auto s = grid_settings(0, 1'000'000);
        s->first_step = 0.1;
        s->order_step = 0.0001;
        s->step_plus = 0;
        s->martingale = 0;
        s->order_size = 100.0 / (wanted + 0.5);
        auto bot = stored_bot("BTC", "USDT", s, settings);
        bot->attach_exchange(adapter);
        std::size_t rows = 0;
        for (auto _ : state) {
            auto grid = bot->get_playground_grid(*s, 2'000'000, 40'000);
            rows = grid ? grid->rows.size() : 0;
            benchmark::DoNotOptimize(grid);
        }
        state.counters["rows"] = static_cast<double>(rows);
    }
    sim.stop();
}
BENCHMARK(BM_PreviewGrid)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// --- the scale run --------------------------------------------------------------------------

constexpr int kPairs = 20;
constexpr int kAccounts = 10;

exchange_sim::Config scale_config() {
    exchange_sim::Config config = exchange_sim::default_config();
    config.binance_markets.clear();
    config.accounts.clear();
    config.fees.maker = "0";
    config.fees.taker = "0";
    for (int p = 0; p < kPairs; ++p) {
        exchange_sim::Market m;
        m.base = "C" + std::to_string(p);
        m.quote = "USDT";
        m.symbol = m.base + "USDT";
        m.tick_size = "0.01";
        m.step_size = "0.001";
        m.min_qty = "0.001";
        m.max_qty = "1000000";
        m.min_notional = "5";
        m.price = "100";
        config.binance_markets.push_back(m);
    }
    for (int a = 0; a < kAccounts; ++a) {
        exchange_sim::Account account;
        account.exchange = exchange_sim::Exchange::kBinance;
        account.api_key = "bench-key-" + std::to_string(a);
        account.secret = "bench-secret-" + std::to_string(a);
        account.balances["USDT"] = "100000000";
        for (int p = 0; p < kPairs; ++p) {
            account.balances["C" + std::to_string(p)] = "1000000";
        }
        config.accounts.push_back(account);
    }
    return config;
}

void BM_ScaleRun(benchmark::State& state) {
    const char* env_steps = std::getenv("TARVEL_BENCH_STEPS");
    const long target_steps = env_steps ? std::atol(env_steps) : 6000;
    db::init_db("sqlite://");
    Settings settings;
    settings.set("full_log", "False");
    settings.set("send_profit", "False");
    exchange_sim::Simulator sim(scale_config());
    sim.start();
    Exchanges::set_connection({{"base_url", sim.url()}});

    for (auto _ : state) {
        std::vector<std::shared_ptr<Exchange>> adapters;
        for (const auto& account : sim.accounts()) {
            adapters.push_back(
                Exchanges::exchange_init("binance", account.api_key, account.secret, ""));
        }
        std::vector<std::shared_ptr<Bot>> bots;
        for (int a = 0; a < kAccounts; ++a) {
            for (int p = 0; p < kPairs; ++p) {
                auto bot =
                    stored_bot("C" + std::to_string(p), "USDT", grid_settings(0, 1000), settings);
                bot->attach_exchange(adapters[static_cast<std::size_t>(a)]);
                bots.push_back(bot);
            }
        }
        sim.clear_request_log();
        std::vector<double> cpu(bots.size(), 0.0);
        const auto begun = std::chrono::steady_clock::now();
        long steps = 0;
        int total_requests = 0;
        {
            QuietStdout quiet;
            std::vector<std::thread> workers;
            for (std::size_t i = 0; i < bots.size(); ++i) {
                workers.emplace_back([&, i] {
                    bots[i]->work();
                    cpu[i] = thread_cpu_seconds();
                });
            }
            // Prices wander while the bots trade; the bound keeps a stuck run from going on.
            const auto until = begun + std::chrono::seconds(120);
            for (;;) {
                sim.random_walk_step(0.003);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                const auto log = sim.request_log();
                const auto it = log.counts.find("GET /api/v3/allOrders");
                steps = it == log.counts.end() ? 0 : it->second;
                if (steps >= target_steps || std::chrono::steady_clock::now() > until) {
                    break;
                }
            }
            for (const auto& bot : bots) {
                bot->state = State::FORCED_STOP;
            }
            for (auto& w : workers) {
                w.join();
            }
            const auto log = sim.request_log();
            const auto it = log.counts.find("GET /api/v3/allOrders");
            steps = it == log.counts.end() ? 0 : it->second;
            total_requests = log.total;
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        double engine_cpu = 0.0;
        for (double c : cpu) {
            engine_cpu += c;
        }
        int rounds = 0;
        for (const auto& bot : bots) {
            rounds += bot->round.load();
        }
        const double per_step = steps > 0 ? 1.0 / static_cast<double>(steps) : 0.0;
        state.counters["bots"] = static_cast<double>(bots.size());
        state.counters["steps"] = static_cast<double>(steps);
        state.counters["rounds"] = rounds;
        state.counters["steps_per_s"] = static_cast<double>(steps) / wall;
        state.counters["engine_us_per_step"] = engine_cpu * 1e6 * per_step;
        state.counters["requests_per_step"] = total_requests * per_step;
        state.counters["peak_rss_mib"] = peak_rss_mib();
        adapters.clear();
    }
    sim.stop();
}
BENCHMARK(BM_ScaleRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
