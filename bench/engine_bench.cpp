// The trading engine's costs: the preview grid that the bot page recomputes on every change of a
// form field, and many bots stepping their rounds against the simulator, which enforces
// Binance's request-weight limit as the exchange does.
//
// Both bot runs: 200 bots on 20 pairs, 20 bots (one per pair) on each of 10 accounts, on one IP,
// on a manual fake clock, while prices walk at random so that rows fill, take-profits follow and
// rounds reload.
//
// The scale run steps without a pause and stops after a fixed number of round steps (one order
// list each, so the simulator's count of order-list requests is the count of steps). The
// simulator runs in a process of its own (this program started again as its host), so that
// what this process spends is the engine's alone, and neither the simulator's threads nor its
// allocations share the engine's caches and heap. Its clock is the benchmark's fake clock, read
// from shared memory: order times, signed timestamps and the weight minute agree as they do in
// one process.
//   steps_per_s        round steps of all bots per second of wall time
//   engine_us_per_step CPU time of the process (bots' worker threads, the adapters' refreshers
//                      and every other engine or client thread) per step, less the thread that
//                      drives the fake clock and the simulator
//   bot_threads_us_per_step  CPU time of the bots' worker threads alone per step
//   requests_per_step  exchange requests per step
//   engine_us_per_request  the same CPU time per exchange request: the steadier figure to compare
//                      between builds, as the mix of a step (fills, reloads) moves the requests
//                      a step by a few per cent from run to run with the prices' random walk
//   peak_rss_mib       the process's peak resident memory
// BM_ScaleRunInProcess is the same run with the simulator in this process, as it used to be
// measured (its engine_us_per_step counts the bots' worker threads only).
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
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#if defined(__unix__)
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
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

// User and system time of the whole process so far.
double process_cpu_seconds() {
#if defined(__unix__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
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
constexpr std::int64_t kStartMs = 1'750'000'000'000;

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

// What a run needs of the simulator, wherever it runs.
class SimHandle {
  public:
    virtual ~SimHandle() = default;
    virtual std::string url() = 0;
    virtual std::vector<exchange_sim::Account> accounts() = 0;
    virtual void reset() = 0;
    virtual void clear_request_log() = 0;
    virtual exchange_sim::RequestLog request_log() = 0;
    virtual void random_walk_step(double max_fraction) = 0;
    // The fake clock moved: the simulator's time follows.
    virtual void clock_moved(std::int64_t /*now_ms*/) {}
};

class InProcessSim final : public SimHandle {
  public:
    explicit InProcessSim(exchange_sim::Simulator& sim) : sim_(sim) {}
    std::string url() override { return sim_.url(); }
    std::vector<exchange_sim::Account> accounts() override { return sim_.accounts(); }
    void reset() override { sim_.reset(); }
    void clear_request_log() override { sim_.clear_request_log(); }
    exchange_sim::RequestLog request_log() override { return sim_.request_log(); }
    void random_walk_step(double max_fraction) override { sim_.random_walk_step(max_fraction); }

  private:
    exchange_sim::Simulator& sim_;
};

#if defined(__linux__)

constexpr const char* kSimHostFlag = "--exchange-sim-host";

// The simulator's time in memory that both processes map: the engine process writes the fake
// clock's time, the simulator's process reads it.
struct SharedTime {
    std::atomic<std::int64_t> now_ms;
};
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

class SharedTimeClock final : public Clock {
  public:
    explicit SharedTimeClock(SharedTime* time) : time_(time) {}
    std::int64_t now_ms() override { return time_->now_ms.load(std::memory_order_acquire); }
    void sleep_for(double seconds) override {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }

  private:
    SharedTime* time_;
};

// The engine's clock in the scale run: the fake clock, whose time every reading also makes the
// simulator's, so that the simulator never sees a signed timestamp ahead of its own time.
class PublishingClock final : public Clock {
  public:
    PublishingClock(std::shared_ptr<FakeClock> fake, SharedTime* time)
        : fake_(std::move(fake)), time_(time) {}
    std::int64_t now_ms() override {
        const std::int64_t t = fake_->now_ms();
        publish(time_, t);
        return t;
    }
    void sleep_for(double seconds) override { fake_->sleep_for(seconds); }

    static void publish(SharedTime* time, std::int64_t t) {
        std::int64_t seen = time->now_ms.load(std::memory_order_relaxed);
        while (seen < t &&
               !time->now_ms.compare_exchange_weak(seen, t, std::memory_order_release)) {
        }
    }

  private:
    std::shared_ptr<FakeClock> fake_;
    SharedTime* time_;
};

std::string log_line(const exchange_sim::RequestLog& log) {
    nlohmann::json counts = nlohmann::json::object();
    for (const auto& [key, n] : log.counts) {
        counts[key] = n;
    }
    return nlohmann::json{{"counts", counts},
                          {"weight", log.binance_weight},
                          {"weight1m", log.binance_weight_1m},
                          {"rateLimited", log.binance_rate_limited},
                          {"bans", log.binance_bans},
                          {"total", log.total}}
        .dump();
}

exchange_sim::RequestLog log_of(const std::string& line) {
    const auto j = nlohmann::json::parse(line);
    exchange_sim::RequestLog log;
    for (const auto& [key, n] : j.at("counts").items()) {
        log.counts[key] = n.get<int>();
    }
    log.binance_weight = j.at("weight").get<std::int64_t>();
    log.binance_weight_1m = j.at("weight1m").get<std::int64_t>();
    log.binance_rate_limited = j.at("rateLimited").get<int>();
    log.binance_bans = j.at("bans").get<int>();
    log.total = j.at("total").get<int>();
    return log;
}

// The simulator's process: `engine_bench --exchange-sim-host FD`, FD the shared time. It serves
// the scale configuration and answers one command a line on standard input until it closes.
int sim_host_main(int time_fd) {
    void* mapped =
        mmap(nullptr, sizeof(SharedTime), PROT_READ | PROT_WRITE, MAP_SHARED, time_fd, 0);
    if (mapped == MAP_FAILED) {
        std::perror("exchange simulator host: mmap");
        return 1;
    }
    auto* time = static_cast<SharedTime*>(mapped);
    clock::set(std::make_shared<SharedTimeClock>(time));
    exchange_sim::Simulator sim(scale_config());
    sim.start(0);
    std::printf("%s\n", sim.url().c_str());
    std::fflush(stdout);
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
        std::istringstream in(buffer);
        std::string command;
        in >> command;
        std::string answer = "ok";
        if (command == "reset") {
            sim.reset();
        } else if (command == "clear") {
            sim.clear_request_log();
        } else if (command == "log") {
            answer = log_line(sim.request_log());
        } else if (command == "walk") {
            double fraction = 0.0;
            in >> fraction;
            sim.random_walk_step(fraction);
        } else if (command == "accounts") {
            nlohmann::json list = nlohmann::json::array();
            for (const auto& a : sim.accounts()) {
                list.push_back({a.api_key, a.secret});
            }
            answer = list.dump();
        } else {
            answer = "unknown command";
        }
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
    }
    sim.stop();
    return 0;
}

// This program started again as the simulator's host, spoken to over two pipes.
class SimProcess final : public SimHandle {
  public:
    SimProcess() {
        time_fd_ = memfd_create("tarvel-bench-time", 0);
        if (time_fd_ < 0 || ftruncate(time_fd_, sizeof(SharedTime)) != 0) {
            throw std::runtime_error("no shared memory for the simulator's clock");
        }
        void* mapped =
            mmap(nullptr, sizeof(SharedTime), PROT_READ | PROT_WRITE, MAP_SHARED, time_fd_, 0);
        if (mapped == MAP_FAILED) {
            throw std::runtime_error("no shared memory for the simulator's clock");
        }
        time_ = new (mapped) SharedTime{};
        time_->now_ms.store(kStartMs);
        int to_child[2];
        int from_child[2];
        if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipes to the simulator");
        }
        const std::string fd_text = std::to_string(time_fd_);
        // The program's own path, read before the fork: a run under a tool such as valgrind
        // execs the program itself rather than the tool's /proc/self/exe.
        std::error_code error;
        const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
        const char* path = error ? "/proc/self/exe" : self.c_str();
        pid_ = fork();
        if (pid_ < 0) {
            throw std::runtime_error("could not start the simulator's process");
        }
        if (pid_ == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            const char* argv[] = {path, kSimHostFlag, fd_text.c_str(), nullptr};
            execv(path, const_cast<char* const*>(argv));
            _exit(127);
        }
        close(to_child[0]);
        close(from_child[1]);
        to_ = fdopen(to_child[1], "w");
        from_ = fdopen(from_child[0], "r");
        url_ = read_line();
        if (url_.rfind("http://", 0) != 0) {
            throw std::runtime_error("the simulator's process did not start: " + url_);
        }
    }

    ~SimProcess() override {
        if (to_ != nullptr) {
            std::fclose(to_);  // the host stops at the end of its input
        }
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (from_ != nullptr) {
            std::fclose(from_);
        }
        if (time_ != nullptr) {
            munmap(time_, sizeof(SharedTime));
        }
        if (time_fd_ >= 0) {
            close(time_fd_);
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    std::string url() override { return url_; }
    std::vector<exchange_sim::Account> accounts() override {
        std::vector<exchange_sim::Account> out;
        for (const auto& pair : nlohmann::json::parse(command("accounts"))) {
            exchange_sim::Account a;
            a.api_key = pair.at(0).get<std::string>();
            a.secret = pair.at(1).get<std::string>();
            out.push_back(a);
        }
        return out;
    }
    void reset() override { command("reset"); }
    void clear_request_log() override { command("clear"); }
    exchange_sim::RequestLog request_log() override { return log_of(command("log")); }
    void random_walk_step(double max_fraction) override {
        command("walk " + std::to_string(max_fraction));
    }
    void clock_moved(std::int64_t now_ms) override { PublishingClock::publish(time_, now_ms); }

    SharedTime* shared_time() { return time_; }

  private:
    std::string command(const std::string& line) {
        std::fprintf(to_, "%s\n", line.c_str());
        std::fflush(to_);
        return read_line();
    }
    std::string read_line() {
        std::string line;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, from_) != nullptr) {
            line += buffer;
            if (!line.empty() && line.back() == '\n') {
                line.pop_back();
                return line;
            }
        }
        throw std::runtime_error("the simulator's process ended");
    }

    int time_fd_ = -1;
    SharedTime* time_ = nullptr;
    pid_t pid_ = -1;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
    std::string url_;
};

#endif

// What one run of the bots on the fake clock gives.
struct RunFigures {
    long steps = 0;
    int rounds = 0;
    double fake_s = 0.0;
    double wall_s = 0.0;
    double engine_cpu_s = 0.0;         // the bots' worker threads
    double process_cpu_s = 0.0;        // the whole process less the driving thread
    exchange_sim::RequestLog log;      // at the end, the bots' stop included
    exchange_sim::RequestLog at_stop;  // when the bots were told to stop
};

// A step lists the pair's open orders (its whole round after a restart).
long order_lists(const exchange_sim::RequestLog& log) {
    long n = 0;
    for (const char* route : {"GET /api/v3/openOrders", "GET /api/v3/allOrders"}) {
        const auto it = log.counts.find(route);
        n += it == log.counts.end() ? 0 : it->second;
    }
    return n;
}

// 200 bots (20 pairs on each of 10 accounts, one IP) against the simulator with Binance's weight
// limit enforced, on a manual fake clock: the clock moves to the next pause's end only once
// every bot sleeps (between steps, or held by the request budget), so a simulated hour costs
// only the work done in it. Prices take a random step every simulated second. The run ends when
// `done` says so, or after `wall_limit_s` of real time. `engine_clock` wraps the fake clock
// where the simulator reads its time elsewhere.
RunFigures run_bots(
    SimHandle& sim, Settings& settings, double interval,
    const std::function<bool(long steps, double fake_s)>& done, double wall_limit_s,
    const std::function<std::shared_ptr<Clock>(std::shared_ptr<FakeClock>)>& engine_clock = {}) {
    auto fake = std::make_shared<FakeClock>(kStartMs, FakeClock::Mode::kManual);
    ScopedClock scoped(engine_clock ? engine_clock(fake) : fake);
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
    const double process_before = process_cpu_seconds();
    const double driver_before = thread_cpu_seconds();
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
        const auto fake_s = [&] { return static_cast<double>(fake->now_ms() - start_ms) / 1e3; };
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
            sim.clock_moved(fake->now_ms());
        }
        for (auto& w : workers) {
            w.join();
        }
    }
    figures.process_cpu_s =
        (process_cpu_seconds() - process_before) - (thread_cpu_seconds() - driver_before);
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

long target_steps() {
    const char* env_steps = std::getenv("TARVEL_BENCH_STEPS");
    return env_steps ? std::atol(env_steps) : 6000;
}

void scale_counters(benchmark::State& state, const RunFigures& f, double engine_cpu_s) {
    const double per_step = f.steps > 0 ? 1.0 / static_cast<double>(f.steps) : 0.0;
    state.counters["bots"] = kAccounts * kPairs;
    state.counters["steps"] = static_cast<double>(f.steps);
    state.counters["rounds"] = f.rounds;
    state.counters["steps_per_s"] = static_cast<double>(f.steps) / f.wall_s;
    state.counters["engine_us_per_step"] = engine_cpu_s * 1e6 * per_step;
    state.counters["requests_per_step"] = f.log.total * per_step;
    state.counters["engine_us_per_request"] =
        f.log.total > 0 ? engine_cpu_s * 1e6 / f.log.total : 0.0;
    state.counters["peak_rss_mib"] = peak_rss_mib();
    throttling_counters(state, f);
    if (std::getenv("TARVEL_BENCH_COUNTS") != nullptr) {
        for (const auto& [key, n] : f.log.counts) {
            std::fprintf(stderr, "%8.3f per step  %s\n", n * per_step, key.c_str());
        }
    }
}

// The bots step with no pause between exchange calls, so the request budget alone sets their
// pace. It stops once the bots have made a fixed number of round steps (one order list each,
// so the simulator's count of order-list requests is the count of steps).
void BM_ScaleRun(benchmark::State& state) {
#if defined(__linux__)
    db::init_db("sqlite://");
    Settings settings;
    settings.set("full_log", "False");
    settings.set("send_profit", "False");
    SimProcess sim;
    Exchanges::set_connection({{"base_url", sim.url()}});
    const long target = target_steps();
    for (auto _ : state) {
        const RunFigures f = run_bots(
            sim, settings, 0.0, [&](long steps, double) { return steps >= target; }, 300,
            [&](std::shared_ptr<FakeClock> fake) {
                return std::make_shared<PublishingClock>(std::move(fake), sim.shared_time());
            });
        scale_counters(state, f, f.process_cpu_s);
        state.counters["bot_threads_us_per_step"] =
            f.steps > 0 ? f.engine_cpu_s * 1e6 / static_cast<double>(f.steps) : 0.0;
    }
#else
    state.SkipWithError("the simulator's own process needs Linux");
#endif
}
BENCHMARK(BM_ScaleRun)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScaleRunInProcess(benchmark::State& state) {
    db::init_db("sqlite://");
    Settings settings;
    settings.set("full_log", "False");
    settings.set("send_profit", "False");
    exchange_sim::Simulator simulator(scale_config());
    simulator.start();
    InProcessSim sim(simulator);
    Exchanges::set_connection({{"base_url", simulator.url()}});
    const long target = target_steps();
    for (auto _ : state) {
        const RunFigures f = run_bots(
            sim, settings, 0.0, [&](long steps, double) { return steps >= target; }, 300);
        scale_counters(state, f, f.engine_cpu_s);
    }
    simulator.stop();
}
BENCHMARK(BM_ScaleRunInProcess)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One simulated hour of the same 200 bots at the default pause of 2 s between steps: what the
// exchange's weight limit leaves of their pace. rounds_per_hour counts every round begun,
// the first of each bot included.
void BM_SimulatedHour(benchmark::State& state) {
    db::init_db("sqlite://");
    Settings settings;
    settings.set("full_log", "False");
    settings.set("send_profit", "False");
    exchange_sim::Simulator simulator(scale_config());
    simulator.start();
    InProcessSim sim(simulator);
    Exchanges::set_connection({{"base_url", simulator.url()}});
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
    simulator.stop();
}
BENCHMARK(BM_SimulatedHour)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The benchmarks' own entry point: started with kSimHostFlag, the program is the simulator's
// host of the scale run instead.
int main(int argc, char** argv) {
#if defined(__linux__)
    if (argc == 3 && std::strcmp(argv[1], kSimHostFlag) == 0) {
        return sim_host_main(std::atoi(argv[2]));
    }
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
