// A bot's memory over a long run: one bot steps its rounds for a simulated month (at the default
// 2 s pause, about 1.3 million steps) against the exchange simulator, and the program's resident
// memory must stay where it was once the run had warmed up.
//
// The simulator runs in a child process, so that the orders it keeps for ever do not count as
// the program's memory: the parent's resident size is the program's alone (the engine, the
// exchange client with libcurl and OpenSSL, the adapter's refresher, SQLite on a trade.db file).
// Both processes take the time from one shared page: the parent moves it to the next pause's end
// once the bot sleeps, and the child's price walk follows it (a mean-reverting walk around the
// start price, so that the bot keeps trading rounds all month instead of drifting out of its grid).
//
// Counters:
//   steps                  round steps measured (after the warm-up)
//   rounds                 rounds the bot began, the warm-up's included
//   simulated_days         fake time of the whole run
//   rss_start_mib          resident memory once warmed up
//   rss_end_mib            resident memory at the end
//   rss_peak_mib           highest resident memory seen after the warm-up
//   rss_b_per_step         (end - start) / steps
//   heap_start_mib, heap_end_mib, heap_b_per_step   the same for the bytes malloc has handed
//                          out and not yet got back: steadier than the resident size, which
//                          moves by whole pages and arenas
//   month_growth_mib       heap_b_per_step over 1.3 million steps
//   log_lines              short-log lines the bot wrote in all
// TARVEL_MEMORY_STEPS sets the number of steps (default 200000, a few minutes); the warm-up is
// the first 10 % of them, at least 2000, and lasts until the short log holds all the lines it
// keeps (unless that takes more than half the steps).

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#if defined(__linux__)
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <exchange_sim/simulator.h>

#include "base/clock.h"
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

#if defined(__linux__)

constexpr double kPause = 2.0;
constexpr double kMonthSteps = 30.0 * 24 * 3600 / kPause;
constexpr std::int64_t kStartMs = 1'750'000'000'000;

// The page both processes share.
struct Shared {
    std::atomic<std::int64_t> now_ms{kStartMs};
    std::atomic<int> port{0};
    std::atomic<int> stop{0};
};

// The parent's clock: sleeps block until the benchmark moves the shared time past their end, as
// FakeClock's manual mode does, with the time kept in the shared page so that the simulator's
// process reads the same time before any woken thread can send a request. Sleeps are counted,
// not recorded: a month of them would be the largest thing in memory.
class SharedClock final : public Clock {
  public:
    SharedClock(Shared* shared, double step_pause) : shared_(shared), step_pause_(step_pause) {}

    std::int64_t now_ms() override { return shared_->now_ms.load(); }

    void sleep_for(double seconds) override {
        std::unique_lock lock(mutex_);
        if (seconds == step_pause_) {
            ++steps_;
        }
        const std::int64_t deadline =
            shared_->now_ms.load() +
            (seconds > 0.0 ? static_cast<std::int64_t>(std::llround(seconds * 1000.0)) : 0);
        const auto me = deadlines_.insert(deadline);
        changed_.notify_all();
        due_.wait(lock, [&] { return shared_->now_ms.load() >= deadline; });
        deadlines_.erase(me);
    }

    // True once `count` threads sleep toward a time still to come.
    bool wait_for_sleepers(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return pending() >= count; });
    }

    void advance_to_next_deadline() {
        std::lock_guard lock(mutex_);
        if (!deadlines_.empty()) {
            shared_->now_ms.store(std::max(shared_->now_ms.load(), *deadlines_.begin()));
            due_.notify_all();
        }
    }

    long steps() {
        std::lock_guard lock(mutex_);
        return steps_;
    }

  private:
    std::size_t pending() const {
        const std::int64_t now = shared_->now_ms.load();
        return static_cast<std::size_t>(
            std::distance(deadlines_.upper_bound(now), deadlines_.end()));
    }

    Shared* shared_;
    const double step_pause_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable due_;
    std::multiset<std::int64_t> deadlines_;
    long steps_ = 0;
};

// The child's clock reads the parent's time; the simulator sleeps only for injected delays,
// which this run has none of.
class FollowingClock final : public Clock {
  public:
    explicit FollowingClock(Shared* shared) : shared_(shared) {}
    std::int64_t now_ms() override { return shared_->now_ms.load(); }
    void sleep_for(double seconds) override {
        const std::int64_t until = now_ms() + static_cast<std::int64_t>(seconds * 1000.0);
        while (now_ms() < until && shared_->stop.load() == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

  private:
    Shared* shared_;
};

// Many bots trade 20 pairs of their own beside BTC/USDT, ten to a pair, as a trader spreads
// them: bots on one pair of one account list each other's orders too.
constexpr int kPairs = 20;
constexpr int kBotsPerPair = 10;

std::string pair_base(int bot) {
    return bot == 0 ? "BTC" : "M" + std::to_string((bot - 1) / kBotsPerPair % kPairs);
}

exchange_sim::Config month_config() {
    auto config = exchange_sim::default_config();
    for (int p = 0; p < kPairs; ++p) {
        exchange_sim::Market m;
        m.base = "M" + std::to_string(p);
        m.quote = "USDT";
        m.symbol = m.base + "USDT";
        m.tick_size = "0.01";
        m.step_size = "0.00001";
        m.min_qty = "0.00001";
        m.max_qty = "9000";
        m.min_notional = "5";
        m.price = "42000";
        config.binance_markets.push_back(m);
    }
    // The bots' trading needs no more (200 bots of up to 2000 USDT each); the other markets stay
    // for the adapter's market load.
    for (auto& account : config.accounts) {
        account.balances["USDT"] = "1000000";
        account.balances["BTC"] = "100";
        for (int p = 0; p < kPairs; ++p) {
            account.balances["M" + std::to_string(p)] = "100";
        }
    }
    return config;
}

// The simulator's process: serves until told to stop, walking the price once a simulated second.
[[noreturn]] void run_simulator(Shared* shared) {
    ScopedClock scoped(std::make_shared<FollowingClock>(shared));
    {
        exchange_sim::Simulator sim(month_config());
        sim.start();
        shared->port.store(sim.port());
        // Log price: pulled back to the start by 0.1 % of its distance a second, with steps of
        // 0.2 %: it ranges about 5 % either way, past the grid's first rows and its take-profit.
        std::mt19937_64 random(7);
        std::normal_distribution<double> noise(0.0, 0.002);
        const double start_price = 42000.0;
        double x = 0.0;
        std::int64_t walked_ms = kStartMs;
        while (shared->stop.load() == 0) {
            const std::int64_t now = shared->now_ms.load();
            if (walked_ms + 1000 > now) {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                continue;
            }
            while (walked_ms + 1000 <= now) {
                x += -0.001 * x + noise(random);
                walked_ms += 1000;
            }
            char price[32];
            std::snprintf(price, sizeof price, "%.2f", start_price * std::exp(x));
            sim.set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", price);
            for (int p = 0; p < kPairs; ++p) {
                sim.set_price(exchange_sim::Exchange::kBinance, "M" + std::to_string(p) + "USDT",
                              price);
            }
        }
        sim.stop();
    }
    std::_Exit(0);
}

// Resident and heap sizes of this process, in bytes.
double resident_bytes() {
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double heap_bytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// The adapter prints a line for every order it places; a month of them would bury the
// benchmark's own output.
class QuietStdout {
  public:
    QuietStdout() {
        std::fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

  private:
    int saved_ = -1;
};

std::shared_ptr<Bot> month_bot(Settings& settings, const std::string& base) {
    auto bot = std::make_shared<Bot>();
    bot->exchange_name = "binance";
    bot->base_currency = base;
    bot->stake_currency = "USDT";
    bot->strategy = Strategies::LONG;
    bot->last_activity = 1;
    auto uow = db::UnitOfWork::current();
    uow->add(bot);
    uow->commit();
    auto s = std::make_shared<BotSettingsModel>();
    s->bot_id = bot->id;
    s->first_step = 0.5;
    s->order_step = 1;
    s->step_plus = 1;
    s->martingale = 50;
    s->order_size = 10;
    s->profit = 0.5;
    s->reload = 0.3;
    s->open_orders = 3;
    s->interval = kPause;
    s->limit_in_percent = 0;
    s->balance_limit_n = 2000;
    uow->add(s);
    uow->commit();
    bot->set_settings(s);
    bot->set(nullptr, &settings);
    return bot;
}

// One account's bots stepping for a while on the simulated clock; the heap's growth after the
// warm-up, per step of all bots, is carried over to a month at the pace they kept.
void run_month(benchmark::State& state, int bot_count, long default_steps,
               const char* steps_variable) {
    const char* env_steps = std::getenv(steps_variable);
    const long total_steps = env_steps ? std::max(1L, std::atol(env_steps)) : default_steps;
    const long warm_up = std::min(std::max(2000L, total_steps / 10), (total_steps + 1) / 2);

    // A run before this one in the process leaves its adapter registered and its pairs listened.
    Exchange::reset_shared_state();
    Exchanges::reset_shared_state();
    auto* shared = static_cast<Shared*>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED) {
        state.SkipWithError("no shared page");
        return;
    }
    new (shared) Shared;
    // Forked before this process starts any thread of its own.
    const pid_t child = fork();
    if (child == 0) {
        run_simulator(shared);
    }
    while (shared->port.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(shared->port.load());

    const auto dir =
        std::filesystem::temp_directory_path() /
        ("tarvel-memory-bench-" + std::to_string(getpid()) + "-" + std::to_string(bot_count));
    std::filesystem::create_directories(dir);
    auto clock = std::make_shared<SharedClock>(shared, kPause);
    ScopedClock scoped(clock);
    db::init_db("sqlite:///" + (dir / "trade.db").string());
    Settings settings;
    settings.set("full_log", "False");
    settings.set("send_profit", "False");
    Exchanges::set_connection({{"base_url", url}});
    const auto account = month_config().accounts.front();

    for (auto _ : state) {
        auto adapter = Exchanges::exchange_init("binance", account.api_key, account.secret, "");
        // As in the program, the adapter's refresher keeps its price and balance caches fresh
        // (once a second) beside the bots' workers.
        adapter->run_refresher();
        std::vector<std::shared_ptr<Bot>> bots;
        for (int i = 0; i < bot_count; ++i) {
            bots.push_back(month_bot(settings, pair_base(i)));
            bots.back()->attach_exchange(adapter);
        }
        double rss_start = 0, heap_start = 0, rss_peak = 0, rss_end = 0, heap_end = 0;
        struct Sample {
            double steps;
            double heap;
            double rss;
        };
        std::vector<Sample> samples;
        const long sample_every = std::max(500L, total_steps / 200);
        long next_sample = 0;
        long measured_from = 0;
        std::int64_t measured_from_ms = 0;
        std::size_t log_lines_start = 0;
        long steps = 0;
        const auto log_lines = [&] {
            std::size_t n = 0;
            for (const auto& bot : bots) {
                n += bot->logs_count();
            }
            return n;
        };
        const auto begun = std::chrono::steady_clock::now();
        {
            QuietStdout quiet;
            std::atomic<int> live{bot_count};
            std::vector<std::thread> workers;
            for (const auto& bot : bots) {
                workers.emplace_back([&, bot] {
                    bot->work();
                    --live;
                });
            }
            bool stopping = false;
            while (live.load() > 0) {
                // Every bot and the refresher asleep: the time moves to the next pause's end.
                if (!clock->wait_for_sleepers(static_cast<std::size_t>(live.load()) + 1,
                                              std::chrono::milliseconds(20))) {
                    continue;
                }
                steps = clock->steps();
                // Warmed up once the short log holds all the lines it keeps: its filling is a
                // fixed cost of the first hours, not growth. Many bots fill theirs over weeks,
                // which the run does not reach: their filling is counted as growth.
                const bool log_full = bots.front()->logs_count() >= Bot::kShortLogLines;
                if (measured_from == 0 && steps >= warm_up &&
                    (log_full || steps >= total_steps / 2)) {
                    measured_from = steps;
                    measured_from_ms = shared->now_ms.load();
                    rss_start = resident_bytes();
                    heap_start = heap_bytes();
                    log_lines_start = log_lines();
                    samples.push_back({static_cast<double>(steps), heap_start, rss_start});
                    next_sample = steps + sample_every;
                } else if (measured_from > 0 && steps >= next_sample) {
                    // Taken while every bot pauses, so that no answer in flight counts.
                    next_sample = steps + sample_every;
                    const double rss = resident_bytes();
                    rss_peak = std::max(rss_peak, rss);
                    samples.push_back({static_cast<double>(steps), heap_bytes(), rss});
                }
                if (!stopping && steps >= total_steps) {
                    rss_end = resident_bytes();
                    heap_end = heap_bytes();
                    stopping = true;
                    for (const auto& bot : bots) {
                        bot->state = State::FORCED_STOP;
                    }
                }
                clock->advance_to_next_deadline();
            }
            for (auto& w : workers) {
                w.join();
            }
        }
        rss_peak = std::max(rss_peak, rss_end);
        const double measured = static_cast<double>(std::max(1L, steps - measured_from));
        // The growth per step as the slope of the samples' least-squares line: with many bots
        // one sample catches a few of them holding an answer, another not.
        const auto slope = [&](double Sample::*value, double fallback, std::size_t from = 0) {
            if (samples.size() < from + 3) {
                return fallback;
            }
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (std::size_t i = from; i < samples.size(); ++i) {
                const Sample& p = samples[i];
                sx += p.steps;
                sy += p.*value;
                sxx += p.steps * p.steps;
                sxy += p.steps * (p.*value);
            }
            const double n = static_cast<double>(samples.size() - from);
            const double d = n * sxx - sx * sx;
            return d != 0 ? (n * sxy - sx * sy) / d : fallback;
        };
        const double measured_s =
            std::max(1.0, static_cast<double>(shared->now_ms.load() - measured_from_ms) / 1e3);
        const double mib = 1024.0 * 1024.0;
        const double heap_per_step = slope(&Sample::heap, (heap_end - heap_start) / measured);
        const double rss_per_step = slope(&Sample::rss, (rss_end - rss_start) / measured);
        // All bots' steps in a month at the pace they kept (a weight limit slows many bots).
        const double month_steps = measured / measured_s * 30.0 * 86'400.0;
        state.counters["bots"] = bot_count;
        state.counters["steps"] = measured;
        state.counters["steps_per_bot_per_min"] = measured / measured_s * 60.0 / bot_count;
        state.counters["rounds"] = [&] {
            double r = 0;
            for (const auto& bot : bots) {
                r += bot->round.load();
            }
            return r;
        }();
        state.counters["log_lines"] = static_cast<double>(log_lines());
        state.counters["log_lines_per_step"] =
            static_cast<double>(log_lines() - log_lines_start) / measured;
        state.counters["simulated_days"] =
            static_cast<double>(shared->now_ms.load() - kStartMs) / 86'400'000.0;
        state.counters["wall_s"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        state.counters["rss_start_mib"] = rss_start / mib;
        state.counters["rss_end_mib"] = rss_end / mib;
        state.counters["rss_peak_mib"] = rss_peak / mib;
        state.counters["rss_b_per_step"] = rss_per_step;
        state.counters["heap_start_mib"] = heap_start / mib;
        state.counters["heap_end_mib"] = heap_end / mib;
        state.counters["heap_b_per_step"] = heap_per_step;
        // The same over the later half alone: a cache that fills to its bound flattens there.
        state.counters["heap_b_per_step_late"] =
            slope(&Sample::heap, heap_per_step, samples.size() / 2);
        state.counters["month_growth_mib"] = heap_per_step * month_steps / mib;
        state.counters["month_growth_mb"] = heap_per_step * month_steps / 1e6;
        state.counters["rss_month_growth_mb"] = rss_per_step * month_steps / 1e6;
        std::printf(
            "bots=%d\nmonth_growth_mb=%.2f\nrss_month_growth_mb=%.2f\nheap_b_per_step=%.2f\n",
            bot_count, heap_per_step * month_steps / 1e6, rss_per_step * month_steps / 1e6,
            heap_per_step);
    }

    shared->stop.store(1);
    waitpid(child, nullptr, 0);
    // The page stays mapped: the refresher, a daemon as in the program, sleeps on it still.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

void BM_MonthOfSteps(benchmark::State& state) {
    run_month(state, 1, 200'000, "TARVEL_MEMORY_STEPS");
}
BENCHMARK(BM_MonthOfSteps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// 200 bots on one account: one on BTC/USDT, the others ten to a pair.
void BM_MonthOf200Bots(benchmark::State& state) {
    run_month(state, 200, 200'000, "TARVEL_MEMORY_BOT_STEPS");
}
BENCHMARK(BM_MonthOf200Bots)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

#endif

}  // namespace
