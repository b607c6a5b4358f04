// What the bot list costs the GUI thread: 50 cards, each polling its bot once a second. The
// target is under 1 % of one core while nothing changes.
//
// The tick runs: 50 cards ticked directly, one call of each card's tick per iteration, which
// stands for one second of the list's life.
//   core_pct   GUI-thread time of one such second, as a share of that second
// Cases: idle (the bots' fields stand still), idle while every card's profit highlight runs
// (each tick also reads the highlight setting), and one bot changing its profit each second.
//
// The live list: the same 50 cards inside a shown window, driven by their own timers on a
// running event loop for some seconds of wall time (5 unless TARVEL_BENCH_SECONDS says
// otherwise); the timers' dispatch is counted too.
//   core_pct   CPU time of the GUI thread over the wall time
//   ticks      ticks the cards ran
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM names another.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFont>
#include <QObject>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#if defined(__unix__)
#include <time.h>
#endif

#include "app/bot_button/bot_button.h"
#include "core/bot.h"
#include "repository/db.h"
#include "settings/settings.h"

namespace {

using namespace tarvel;

constexpr int kCards = 50;

// CPU seconds of the calling thread, where the system can tell; of the process elsewhere.
double thread_cpu_seconds() {
#if defined(__unix__)
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
#else
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

double wall_seconds_to_run() {
    if (const char* text = std::getenv("TARVEL_BENCH_SECONDS")) {
        const double s = std::atof(text);
        if (s > 0) {
            return s;
        }
    }
    return 5.0;
}

// Fifty stopped bots on ten pairs of both exchanges and both strategies, set up as the
// registry sets them up, without workers, and the settings store they read.
struct BotList {
    BotList() {
        db::init_db("sqlite://");
        Settings::reset_shared_state();
        settings = std::make_unique<Settings>();
        settings->set("full_log", "False");
        settings->set("time_last_profit", "100");
        const char* bases[] = {"BTC",  "ETH", "SOL", "XRP", "ADA",
                               "DOGE", "LTC", "DOT", "TRX", "BNB"};
        for (int i = 0; i < kCards; ++i) {
            auto bot = std::make_shared<Bot>();
            bot->id = i + 1;
            bot->exchange_name = (i % 2 == 0) ? "binance" : "okx";
            bot->base_currency = bases[i % 10];
            bot->stake_currency = "USDT";
            bot->strategy = (i % 4 < 2) ? Strategies::LONG : Strategies::SHORT;
            bot->profit = 12.345678 * i;
            bot->set(nullptr, settings.get());
            // A third of them running, as in a list that has been in use.
            bot->state = (i % 3 == 0) ? State::RUNNING : State::STOPPED;
            bots.push_back(bot);
        }
    }

    // Cards with their timers stopped, past their first tick, inside one shown window.
    void make_cards(bool timers_running) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (const auto& bot : bots) {
            auto* card = new BotButton(bot, *settings, window.get());
            if (!timers_running) {
                card->timer()->stop();
            }
            card->updater();
            layout->addWidget(card);
            cards.push_back(card);
        }
        window->show();
        for (int pass = 0; pass < 3; ++pass) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    void tick_all() {
        for (BotButton* card : cards) {
            card->updater();
        }
    }

    std::unique_ptr<Settings> settings;
    std::vector<std::shared_ptr<Bot>> bots;
    std::unique_ptr<QWidget> window;
    std::vector<BotButton*> cards;
};

// Reports the GUI thread's share of one core: each iteration is one second of the list, so the
// share is the CPU time per iteration over one second, in percent (printed with SI prefixes:
// 10u is 0.00001 %).
void report_core_share(benchmark::State& state, double cpu_seconds) {
    state.counters["core_pct"] = cpu_seconds / static_cast<double>(state.iterations()) * 100.0;
}

void BM_TickIdle(benchmark::State& state) {
    BotList list;
    list.make_cards(false);
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        list.tick_all();
    }
    report_core_share(state, thread_cpu_seconds() - start);
}
BENCHMARK(BM_TickIdle)->Unit(benchmark::kMicrosecond);

void BM_TickIdleWhileHighlighted(benchmark::State& state) {
    BotList list;
    for (const auto& bot : list.bots) {
        bot->last_profit = 0.5;
    }
    list.make_cards(false);
    // A highlight that never ends within the run.
    list.settings->set("time_last_profit", "1000000000");
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        list.tick_all();
    }
    report_core_share(state, thread_cpu_seconds() - start);
}
BENCHMARK(BM_TickIdleWhileHighlighted)->Unit(benchmark::kMicrosecond);

void BM_TickOneProfitPerSecond(benchmark::State& state) {
    BotList list;
    list.make_cards(false);
    std::size_t next = 0;
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        // A round closes somewhere in the list; its texts reach the screen within the second.
        auto& bot = *list.bots[next++ % list.bots.size()];
        bot.last_profit = 0.25;
        bot.profit.add(0.25);
        list.tick_all();
        QCoreApplication::processEvents();
    }
    report_core_share(state, thread_cpu_seconds() - start);
}
BENCHMARK(BM_TickOneProfitPerSecond)->Unit(benchmark::kMicrosecond);

void BM_LiveListIdle(benchmark::State& state) {
    BotList list;
    list.make_cards(true);
    int ticks = 0;
    for (BotButton* card : list.cards) {
        QObject::connect(card->timer(), &QTimer::timeout, [&ticks] { ++ticks; });
    }
    const double run_for = wall_seconds_to_run();
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(static_cast<int>(run_for * 1000)),
                           Qt::PreciseTimer, &loop, &QEventLoop::quit);
        QElapsedTimer clock;
        clock.start();
        const double start = thread_cpu_seconds();
        loop.exec();
        cpu += thread_cpu_seconds() - start;
        wall += static_cast<double>(clock.nsecsElapsed()) * 1e-9;
    }
    state.counters["core_pct"] = cpu / wall * 100.0;
    state.counters["ticks"] = ticks;
}
BENCHMARK(BM_LiveListIdle)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
#if defined(_WIN32)
        _putenv_s("QT_QPA_PLATFORM", "offscreen");
#else
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
    }
    QApplication app(argc, argv);
    QFont::insertSubstitutions("Segoe UI", {"Open Sans", "Noto Sans", "DejaVu Sans"});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
