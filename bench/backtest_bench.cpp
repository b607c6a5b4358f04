// Backtest speed and memory: 30 days and a year of minute candles replayed for one bot through
// the live engine. Prints one name=value line per figure.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backtest/replay.h"
#include "backtest/sweep.h"
#include "exchange/client/request_budget.h"
#include "exchange/exchange.h"
#include "repository/db.h"

namespace {

using tarvel::backtest::Candle;

// Minute candles of a seeded random walk around 30,000 with BTC's usual minute moves.
std::vector<Candle> walk(std::size_t minutes, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> move(0.0, 0.0008);
    std::uniform_real_distribution<double> wick(0.0, 0.0005);
    std::vector<Candle> out;
    out.reserve(minutes);
    double price = 30'000.0;
    const std::int64_t start = 1'735'689'600'000;  // 2025-01-01
    for (std::size_t i = 0; i < minutes; ++i) {
        const double open = price;
        // A pull back to 30,000 keeps a year of it in a range a grid trades in.
        price =
            std::round(price * (1.0 + move(random) - 0.0005 * std::log(price / 30'000.0)) * 100.0) /
            100.0;
        Candle c;
        c.open_ms = start + static_cast<std::int64_t>(i) * 60'000;
        c.open = open;
        c.close = price;
        c.high = std::round(std::max(open, price) * (1.0 + wick(random)) * 100.0) / 100.0;
        c.low = std::round(std::min(open, price) * (1.0 - wick(random)) * 100.0) / 100.0;
        c.volume = 1.0;
        out.push_back(c);
    }
    return out;
}

tarvel::backtest::BacktestRequest request(std::vector<Candle> candles) {
    tarvel::backtest::BacktestRequest r;
    r.exchange = "binance";
    r.pair = "BTC/USDT";
    r.candles = std::move(candles);
    r.rules = {0.01, 0.00001, 0.00001, 5.0};
    r.fees = tarvel::backtest::default_fees("binance");
    r.balance = 10'000.0;
    return r;  // the bot page's default settings: 100 % of the balance
}

double peak_rss_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0.0;
}

double run(std::size_t minutes, const char* name, bool every_point = false) {
    tarvel::db::init_db("sqlite://");
    tarvel::Exchange::reset_shared_state();
    tarvel::client::RequestBudget::reset_all();
    auto r = request(walk(minutes, 7));
    r.skip_quiet_points = !every_point;
    const auto start = std::chrono::steady_clock::now();
    const auto result = tarvel::backtest::run_backtest(r);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s_s=%.3f\n", name, seconds);
    std::printf("%s_candles_per_s=%.0f\n", name, static_cast<double>(minutes) / seconds);
    std::printf("%s_rounds=%d\n", name, result.rounds_completed);
    std::printf("%s_steps=%zu\n", name, result.steps);
    for (const auto& [route, count] : result.requests) {
        std::fprintf(stderr, "%s %s: %d\n", name, route.c_str(), count);
    }
    std::fflush(stdout);
    return seconds;
}

}  // namespace

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The machine's busy CPU time so far, in seconds, every program's (Linux's /proc/stat), and the
// part of it the hypervisor gave to other machines (steal).
struct MachineTime {
    double busy = 0.0;
    double steal = 0.0;
};
MachineTime machine_time() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    return {(user + nice + system + irq + softirq) / tick, steal / tick};
}

// 100 variants of the settings over 30 days, on one thread and on every core. The CPU time
// beside the wall time tells the two kinds of loss apart: threads that wait (a lock, the tail of
// the last variants, other programs on the machine) add wall time only; threads that work slower
// side by side (a shared cache line, the allocator, the memory bus) add CPU time too.
void sweep(bool parallel_only = false, bool scaling = false, unsigned only_threads = 0) {
    tarvel::db::init_db("sqlite://");
    tarvel::Exchange::reset_shared_state();
    const auto r = request(walk(43'200, 7));
    const std::vector<tarvel::backtest::SweepAxis> axes = {{"profit", 0.5, 1.4, 0.1},
                                                           {"first_step", 0.1, 1.0, 0.1}};
    struct Timed {
        double wall;
        double cpu;
        double others;  // CPUs the machine's other programs kept busy meanwhile, on average
        double steal;   // CPUs the hypervisor gave to other machines meanwhile
    };
    const auto timed = [&](unsigned threads) {
        const double cpu = cpu_seconds();
        const MachineTime machine = machine_time();
        const auto start = std::chrono::steady_clock::now();
        const auto variants = tarvel::backtest::run_sweep(r, axes, threads);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double own = cpu_seconds() - cpu;
        const MachineTime after = machine_time();
        return Timed{wall, own, std::max(0.0, (after.busy - machine.busy - own) / wall),
                     (after.steal - machine.steal) / wall};
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    if (only_threads > 0) {
        // For a profiler: that many threads alone.
        const Timed some = timed(only_threads);
        std::printf("sweep_100x30d_%u_threads_s=%.3f\n", only_threads, some.wall);
        std::printf("sweep_cpu_per_variant_%u_threads_ms=%.1f\n", only_threads, some.cpu * 10.0);
        std::printf("sweep_other_programs_cpus_%u_threads=%.1f\n", only_threads, some.others);
        return;
    }
    if (parallel_only) {
        std::printf("sweep_100x30d_%u_threads_s=%.3f\n", cores, timed(cores).wall);
        return;
    }
    const Timed one = timed(1);
    if (scaling) {
        for (unsigned t = 2; t < cores; t *= 2) {
            const Timed some = timed(t);
            std::printf("sweep_speedup_%u_threads=%.2f\n", t, one.wall / some.wall);
            std::printf("sweep_cpu_per_variant_%u_threads_ms=%.1f\n", t, some.cpu * 10.0);
        }
    }
    const Timed all = timed(cores);
    std::printf("sweep_100x30d_1_thread_s=%.3f\n", one.wall);
    std::printf("sweep_100x30d_%u_threads_s=%.3f\n", cores, all.wall);
    std::printf("sweep_threads=%u\n", cores);
    std::printf("sweep_cpu_per_variant_1_thread_ms=%.1f\n", one.cpu * 10.0);
    std::printf("sweep_cpu_per_variant_%u_threads_ms=%.1f\n", cores, all.cpu * 10.0);
    std::printf("sweep_other_programs_cpus_1_thread=%.1f\n", one.others);
    std::printf("sweep_other_programs_cpus_%u_threads=%.1f\n", cores, all.others);
    std::printf("sweep_steal_cpus_%u_threads=%.1f\n", cores, all.steal);
    std::printf("sweep_speedup=%.2f\n", one.wall / all.wall);
    std::printf("sweep_speedup_per_core=%.2f\n", one.wall / all.wall / cores);
    std::fflush(stdout);
}

int main(int argc, char** argv) {
    tarvel::backtest::prepare_parallel_replays();
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    if (argc > 1 && std::string(argv[1]).rfind("--sweep", 0) == 0) {
        const std::string mode = argv[1];
        const unsigned only = mode.rfind("--sweep-threads=", 0) == 0
                                  ? static_cast<unsigned>(std::stoul(mode.substr(16)))
                                  : 0;
        sweep(mode == "--sweep-parallel", mode == "--sweep-scaling", only);
        return 0;
    }
    run(43'200, "backtest_30d");
    if (!quick) {
        // The engine stepped at every point, quiet ones included: the same trades, slower.
        run(43'200, "backtest_30d_every_point", true);
        run(525'600, "backtest_1y");
        std::printf("backtest_1y_rss_mb=%.1f\n", peak_rss_mb());
        sweep();
    }
    return 0;
}
