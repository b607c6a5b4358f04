// The trading engine's costs: the preview grid that the bot page recomputes on every change of a
// form field, and many bots stepping their rounds against the simulator, which enforces
// Binance's request-weight limit as the exchange does.
//
// Both bot runs: 200 bots on 20 pairs, 20 bots (one per pair) on each of 10 accounts, all in one
// process with the simulator and on one IP, on a manual fake clock, while prices walk at random
// so that rows fill, take-profits follow and rounds reload.
//
// The scale run steps without a pause and stops after a fixed number of round steps (one order
// list each, so the simulator's count of order-list requests is the count of steps):
//   steps_per_s        round steps of all bots per second of wall time
//   engine_us_per_step CPU time of the bots' worker threads (engine and exchange client, not
//                      the simulator's server threads) per step
//   requests_per_step  exchange requests per step
//   peak_rss_mib       the process's peak resident memory, simulator included
// The number of steps can be raised with TARVEL_BENCH_STEPS.
//
// The simulated hour runs the bots at the default 2 s pause for an hour of fake time:
//   steps_per_bot_per_min  what the weight limit leaves of a bot's pace (30 without a limit)
//   rounds_per_hour        rounds of all bots begun in the hour
// Both report answers_429 and answers_418 (the simulator's refusals: must be 0) and
// weight_per_min, the weight sent per simulated minute (Binance allows 6000).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
#include "exchange/client/request_budget.h"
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

// What one run of the bots on the fake clock gives.
struct RunFigures {
    long steps = 0;
    int rounds = 0;
    double fake_s = 0.0;
    double wall_s = 0.0;
    double engine_cpu_s = 0.0;
    exchange_sim::RequestLog log;      // at the end, the bots' stop included
    exchange_sim::RequestLog at_stop;  // when the bots were told to stop
};

long order_lists(const exchange_sim::RequestLog& log) {
    const auto it = log.counts.find("GET /api/v3/allOrders");
    return it == log.counts.end() ? 0 : it->second;
}

// 200 bots (20 pairs on each of 10 accounts, one IP) against the simulator with Binance's weight
// limit enforced, on a manual fake clock: the clock moves to the next pause's end only once
// every bot sleeps (between steps, or held by the request budget), so a simulated hour costs
// only the work done in it. Prices take a random step every simulated second. The run ends when
// `done` says so, or after `wall_limit_s` of real time.
RunFigures run_bots(exchange_sim::Simulator& sim, Settings& settings, double interval,
                    const std::function<bool(long steps, double fake_s)>& done,
                    double wall_limit_s) {
    auto fake = std::make_shared<FakeClock>(1'750'000'000'000, FakeClock::Mode::kManual);
    ScopedClock scoped(fake);
    client::RequestBudget::reset_all();
    sim.reset();
    std::vector<std::shared_ptr<Exchange>> adapters;
    for (const auto& account : sim.accounts()) {
        adapters.push_back(
            Exchanges::exchange_init("binance", account.api_key, account.secret, ""));
    }
    std::vector<std::shared_ptr<Bot>> bots;
    for (int a = 0; a < kAccounts; ++a) {
        for (int p = 0; p < kPairs; ++p) {
            auto s = grid_settings(0, 1000);
            s->interval = interval;
            auto bot = stored_bot("C" + std::to_string(p), "USDT", s, settings);
            bot->attach_exchange(adapters[static_cast<std::size_t>(a)]);
            bots.push_back(bot);
        }
    }
    sim.clear_request_log();
    RunFigures figures;
    std::vector<double> cpu(bots.size(), 0.0);
    std::atomic<int> live{static_cast<int>(bots.size())};
    const auto begun = std::chrono::steady_clock::now();
    const std::int64_t start_ms = clock::utc_ms();
    {
        QuietStdout quiet;
        std::vector<std::thread> workers;
        for (std::size_t i = 0; i < bots.size(); ++i) {
            workers.emplace_back([&, i] {
                bots[i]->work();
                cpu[i] = thread_cpu_seconds();
                --live;
            });
        }
        const auto fake_s = [&] { return static_cast<double>(clock::utc_ms() - start_ms) / 1e3; };
        const auto real_s = [&] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        };
        double walked_s = 0.0;
        bool stopping = false;
        while (live.load() > 0) {
            if (!fake->wait_for_sleepers(live.load(), std::chrono::milliseconds(20))) {
                continue;
            }
            if (!stopping) {
                figures.steps = order_lists(sim.request_log());
                if (done(figures.steps, fake_s()) || real_s() > wall_limit_s) {
                    figures.fake_s = fake_s();
                    figures.at_stop = sim.request_log();
                    stopping = true;
                    for (const auto& bot : bots) {
                        bot->state = State::FORCED_STOP;
                    }
                }
                while (walked_s + 1.0 <= fake_s()) {
                    sim.random_walk_step(0.003);
                    walked_s += 1.0;
                }
            }
            fake->advance_to_next_deadline();
        }
        for (auto& w : workers) {
            w.join();
        }
    }
    figures.wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    figures.log = sim.request_log();
    figures.steps = order_lists(figures.log);
    for (double c : cpu) {
        figures.engine_cpu_s += c;
    }
    for (const auto& bot : bots) {
        figures.rounds += bot->round.load();
    }
    return figures;
}

void throttling_counters(benchmark::State& state, const RunFigures& f) {
    state.counters["answers_429"] = f.log.binance_rate_limited;
    state.counters["answers_418"] = f.log.binance_bans;
    state.counters["weight_per_min"] =
        f.fake_s > 0 ? static_cast<double>(f.at_stop.binance_weight) * 60.0 / f.fake_s : 0.0;
}

// The bots step with no pause between exchange calls, so the request budget alone sets their
// pace. It stops once the bots have made a fixed number of round steps (one order list each,
// so the simulator's count of order-list requests is the count of steps).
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
        const RunFigures f = run_bots(
            sim, settings, 0.0, [&](long steps, double) { return steps >= target_steps; }, 300);
        const double per_step = f.steps > 0 ? 1.0 / static_cast<double>(f.steps) : 0.0;
        state.counters["bots"] = kAccounts * kPairs;
        state.counters["steps"] = static_cast<double>(f.steps);
        state.counters["rounds"] = f.rounds;
        state.counters["steps_per_s"] = static_cast<double>(f.steps) / f.wall_s;
        state.counters["engine_us_per_step"] = f.engine_cpu_s * 1e6 * per_step;
        state.counters["requests_per_step"] = f.log.total * per_step;
        state.counters["peak_rss_mib"] = peak_rss_mib();
        throttling_counters(state, f);
    }
    sim.stop();
}
BENCHMARK(BM_ScaleRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One simulated hour of the same 200 bots at the default pause of 2 s between steps: what the
// exchange's weight limit leaves of their pace. rounds_per_hour counts every round begun,
// the first of each bot included.
void BM_SimulatedHour(benchmark::State& state) {
    db::init_db("sqlite://");
    Settings settings;
    settings.set("full_log", "False");
    settings.set("send_profit", "False");
    exchange_sim::Simulator sim(scale_config());
    sim.start();
    Exchanges::set_connection({{"base_url", sim.url()}});
    for (auto _ : state) {
        const RunFigures f = run_bots(
            sim, settings, 2.0, [](long, double fake_s) { return fake_s >= 3600; }, 1200);
        const double hours = f.fake_s / 3600.0;
        state.counters["bots"] = kAccounts * kPairs;
        state.counters["simulated_s"] = f.fake_s;
        state.counters["steps_per_bot_per_min"] =
            f.fake_s > 0 ? static_cast<double>(order_lists(f.at_stop)) * 60.0 / f.fake_s /
                               (kAccounts * kPairs)
                         : 0.0;
        state.counters["rounds_per_hour"] = hours > 0 ? f.rounds / hours : 0.0;
        throttling_counters(state, f);
    }
    sim.stop();
}
BENCHMARK(BM_SimulatedHour)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
