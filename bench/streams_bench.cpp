// Many bots on one account, polled and streamed: 200 bots on one Binance account (one pair
// each) and 100 on one OKX account, at the default pause of 2 s, for ten simulated minutes
// while every market swings through the grids (3 % either side, a period of five minutes). The
// simulator enforces Binance's request weight and OKX's limits, and serves both exchanges' streams
// on loopback. The clock is a manual fake clock that moves to the next pause's end once every bot
// waits.
//
// Three runs: polling (streams off: today's way, figures prefixed "polling_"), streams, and
// streams while the simulator cuts the user streams every 60 s and loses about 5 % of pushes
// (prefixed "faulty_"). Each figure is printed as its own name=value line:
//   binance_weight_per_min   REST weight the Binance account sent per simulated minute
//   throttled_answers        429 and 418 answers of both exchanges
//   fill_to_exit_p99_ms      simulated time from an entry's fill on the exchange to the
//                            take-profit that follows it standing there (p99 over all fills)
//   fills_missed             fills on the exchange that a bot's ledger does not hold (of fills
//                            older than one reconcile when the run ended)
//   fills_booked_twice       ledger entries that hold more than their order filled
//   startup_200_first_entries_s  simulated seconds until every Binance bot has its first entry
//   month_growth_mb          heap growth (malloc'd bytes) over the run's second half, scaled to a
//                            month of simulated time: a rough figure; the memory bench gives the
//                            month itself
// TARVEL_BENCH_MINUTES sets the simulated minutes (default 10).
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <exchange_sim/simulator.h>

#include "base/clock.h"
#include "core/bot.h"
#include "exchange/client/request_budget.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "exchange/stream/stream_hub.h"
#include "repository/db.h"
#include "repository/ledger_model.h"
#include "repository/unit_of_work.h"
#include "settings/settings.h"

using namespace tarvel;

namespace {

constexpr int kBinanceBots = 200;
constexpr int kOkxBots = 100;
constexpr std::int64_t kStartMs = 1'750'000'000'000;

void figure(const std::string& name, double value) {
    std::printf("%s=%.3f\n", name.c_str(), value);
    std::fflush(stdout);
}

exchange_sim::Config bench_config() {
    exchange_sim::Config config = exchange_sim::default_config();
    config.binance_markets.clear();
    config.okx_markets.clear();
    config.accounts.clear();
    config.fees.maker = "0.001";
    config.fees.taker = "0.001";
    exchange_sim::Account binance;
    binance.exchange = exchange_sim::Exchange::kBinance;
    binance.api_key = "bench-binance-key";
    binance.secret = "bench-binance-secret";
    binance.balances["USDT"] = "100000000";
    exchange_sim::Account okx;
    okx.exchange = exchange_sim::Exchange::kOkx;
    okx.api_key = "bench-okx-key";
    okx.secret = "bench-okx-secret";
    okx.passphrase = "bench-okx-pass";
    okx.balances["USDT"] = "100000000";
    for (int p = 0; p < kBinanceBots; ++p) {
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
        binance.balances[m.base] = "1000000";
        if (p < kOkxBots) {
            m.symbol = m.base + "-USDT";
            m.min_notional = "0";
            config.okx_markets.push_back(m);
            okx.balances[m.base] = "1000000";
        }
    }
    config.accounts = {binance, okx};
    return config;
}

std::shared_ptr<Bot> stored_bot(const std::string& exchange, const std::string& base,
                                Settings& settings) {
    auto bot = std::make_shared<Bot>();
    bot->exchange_name = exchange;
    bot->base_currency = base;
    bot->stake_currency = "USDT";
    bot->strategy = Strategies::LONG;
    bot->last_activity = 1;
    auto uow = db::UnitOfWork::current();
    uow->add(bot);
    uow->commit();
    auto s = std::make_shared<BotSettingsModel>();
    s->bot_id = bot->id;
    s->first_step = 1;
    s->order_step = 1;
    s->step_plus = 0.5;
    s->martingale = 50;
    s->order_size = 10;
    s->profit = 1;
    s->reload = 0.5;
    s->open_orders = 2;
    s->interval = 2;
    s->limit_in_percent = 0;
    s->balance_limit_n = 1000;
    uow->add(s);
    uow->commit();
    bot->set_settings(s);
    bot->set(nullptr, &settings);
    return bot;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

std::size_t heap_bytes() {
    return mallinfo2().uordblks;
}

// Standard output goes nowhere while the bots run: the adapters print a line for every order.
class QuietStdout {
  public:
    QuietStdout() : saved_(dup(STDOUT_FILENO)) {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }

  private:
    int saved_;
};

enum class Mode { kPolling, kStreams, kFaulty };

void run(Mode mode, double minutes) {
    const std::string prefix = mode == Mode::kPolling  ? "polling_"
                               : mode == Mode::kFaulty ? "faulty_"
                                                       : "";
    db::init_db("sqlite://");
    Settings::reset_shared_state();
    Exchange::reset_shared_state();
    Exchanges::reset_shared_state();
    client::RequestBudget::reset_all();
    Settings settings;
    settings.set("full_log", "False");
    settings.set("send_profit", "False");
    auto fake = std::make_shared<FakeClock>(kStartMs, FakeClock::Mode::kManual);
    ScopedClock scoped(fake);
    exchange_sim::Simulator sim(bench_config());
    sim.start();
    sim.start_streams();
    sim.set_weight_limit(true, 6000);
    sim.set_okx_limits(true);
    Record connection{{"base_url", sim.url()}};
    if (mode != Mode::kPolling) {
        connection["streams"] = true;
        connection["stream_url"] = sim.streams_url();
        // The fake clock runs far ahead of real time here: a reconnect's back-off (real time)
        // is shortened alike, or every cut would leave the bots polling for simulated minutes.
        connection["stream_timing"] = {{"backoff_min_ms", 20}, {"backoff_max_ms", 200}};
    }
    Exchanges::set_connection(connection);
    const auto binance_account = sim.binance_account();
    const auto okx_account = sim.okx_account();
    auto binance =
        Exchanges::exchange_init("binance", binance_account.api_key, binance_account.secret, "");
    auto okx = Exchanges::exchange_init("okx", okx_account.api_key, okx_account.secret,
                                        okx_account.passphrase);
    if (mode != Mode::kPolling) {
        // The bots start once the accounts' streams are up, as a program's bots do a moment
        // after it opens its adapters.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until &&
               !(binance->streams() && binance->streams()->user_live() && okx->streams() &&
                 okx->streams()->user_live())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::vector<std::shared_ptr<Bot>> bots;
    for (int p = 0; p < kBinanceBots; ++p) {
        auto bot = stored_bot("binance", "C" + std::to_string(p), settings);
        bot->attach_exchange(binance);
        bots.push_back(bot);
    }
    for (int p = 0; p < kOkxBots; ++p) {
        auto bot = stored_bot("okx", "C" + std::to_string(p), settings);
        bot->attach_exchange(okx);
        bots.push_back(bot);
    }
    sim.clear_request_log();
    // Every market swings 3 % either side of its start and back every five minutes, with a
    // little noise on each of its steps: down through the grids' rows and up through their
    // take-profits, twice in ten minutes.
    exchange_sim::Swing swing;
    swing.percent = 3;
    swing.period_s = 300;
    swing.noise_percent = 0.05;
    swing.steps_per_period = 300;
    sim.start_swing(swing);
    auto quiet = std::make_unique<QuietStdout>();
    std::atomic<int> live{static_cast<int>(bots.size())};
    std::vector<std::thread> workers;
    for (auto& bot : bots) {
        workers.emplace_back([&live, bot] {
            bot->work();
            --live;
        });
    }
    const auto fake_s = [&] { return static_cast<double>(fake->now_ms() - kStartMs) / 1e3; };
    const double run_s = minutes * 60.0;
    double walked_s = 0.0;
    double startup_s = -1.0;
    double checked_startup_s = -1.0;
    double next_cut_s = 60.0;
    std::uint64_t pushes_seen = 0;
    double to_lose = 0.0;
    std::size_t heap_half = 0;
    std::size_t heap_at_stop = 0;
    bool stopping = false;
    exchange_sim::RequestLog at_stop;
    double stop_s = 0.0;
    while (live.load() > 0) {
        if (!fake->wait_for_sleepers(live.load(), std::chrono::milliseconds(20))) {
            continue;
        }
        if (!stopping) {
            const double now_s = fake_s();
            while (walked_s + 1.0 <= now_s) {
                sim.swing_step();
                walked_s += 1.0;
                // The prices each adapter's refresher takes from the market stream once a
                // second in the program (its REST reads, due every 30 and 61 s, are left to the
                // bots here: this thread must not wait on the request budget's clock).
                for (auto* adapter : {binance.get(), okx.get()}) {
                    adapter->tickers_from_stream();
                }
                if (mode == Mode::kFaulty) {
                    // About one push in twenty is lost.
                    std::uint64_t pushes = 0;
                    for (const auto* adapter : {binance.get(), okx.get()}) {
                        if (auto* hub = adapter->streams()) {
                            const auto c = hub->counters();
                            pushes += c.orders + c.balances;
                        }
                    }
                    to_lose += 0.05 * static_cast<double>(pushes - pushes_seen);
                    pushes_seen = pushes;
                    if (to_lose >= 1.0) {
                        sim.lose_stream_pushes(static_cast<int>(to_lose));
                        to_lose -= static_cast<int>(to_lose);
                    }
                }
            }
            if (mode == Mode::kFaulty && now_s >= next_cut_s) {
                sim.drop_streams("/ws-api");
                sim.drop_streams("/ws/v5/private");
                next_cut_s += 60.0;
            }
            if (startup_s < 0 && now_s >= checked_startup_s + 1.0) {
                checked_startup_s = now_s;
                std::map<std::string, bool> has_entry;
                for (const auto& o : sim.orders(binance_account.api_key)) {
                    if (o.side == "BUY") {
                        has_entry[o.symbol] = true;
                    }
                }
                if (static_cast<int>(has_entry.size()) >= kBinanceBots) {
                    startup_s = now_s;
                }
            }
            if (heap_half == 0 && now_s >= run_s / 2) {
                heap_half = heap_bytes();
            }
            if (now_s >= run_s) {
                heap_at_stop = heap_bytes();
                stopping = true;
                stop_s = now_s;
                at_stop = sim.request_log();
                for (const auto& bot : bots) {
                    bot->state = State::FORCED_STOP;
                }
            }
        }
        fake->advance_to_next_deadline();
    }
    for (auto& w : workers) {
        w.join();
    }
    quiet.reset();
    const std::size_t heap_end = heap_at_stop;

    // Fills and the take-profits that followed them, per market, from the exchange's own books.
    std::vector<double> latencies;
    std::vector<double> binance_latencies;
    long missed = 0;
    long twice = 0;
    const std::int64_t settled_ms =
        kStartMs + static_cast<std::int64_t>((stop_s - Bot::kReconcileSeconds - 10) * 1000);
    // The workers have ended: their ledgers are read whole, as they last stood.
    std::map<std::string, LedgerModel> ledgers;
    for (const auto& bot : bots) {
        for (const auto& entry : bot->ledger().entries()) {
            ledgers[entry->client_id] = *entry;
        }
    }
    // A ledger lets go of what it no longer needs; the file keeps it.
    const auto stored = [&](const std::string& client_id) -> std::optional<LedgerModel> {
        const auto name = Ledger::parse(client_id);
        if (!name) {
            return std::nullopt;
        }
        if (auto entry = LedgerModel::by_client_id(name->bot, client_id)) {
            return *entry;
        }
        return std::nullopt;
    };
    for (const auto& account : {binance_account, okx_account}) {
        std::map<std::string, std::vector<exchange_sim::OrderInfo>> by_symbol;
        for (const auto& o : sim.orders(account.api_key)) {
            by_symbol[o.symbol].push_back(o);
        }
        for (const auto& [symbol, orders] : by_symbol) {
            for (const auto& o : orders) {
                const double executed = std::atof(o.executed_quantity.c_str());
                auto entry = ledgers.find(o.client_order_id);
                if (entry == ledgers.end()) {
                    if (auto kept = stored(o.client_order_id)) {
                        entry = ledgers.emplace(o.client_order_id, *kept).first;
                    }
                }
                if (executed > 0.0 && o.update_ms <= settled_ms &&
                    (entry == ledgers.end() || entry->second.filled < executed - 1e-12)) {
                    ++missed;
                    if (std::getenv("TARVEL_BENCH_MISSED") != nullptr && missed <= 8) {
                        std::fprintf(
                            stderr, "missed %s %s %s filled %s ledger %s at %.0f s\n",
                            o.client_order_id.c_str(), o.side.c_str(), o.status.c_str(),
                            o.executed_quantity.c_str(),
                            entry == ledgers.end()
                                ? "none"
                                : (std::to_string(entry->second.filled) + " " + entry->second.state)
                                      .c_str(),
                            static_cast<double>(o.update_ms - kStartMs) / 1e3);
                    }
                }
                if (entry != ledgers.end() && entry->second.filled > executed + 1e-12) {
                    ++twice;
                }
                if (o.side != "BUY" || o.status != "FILLED" || o.update_ms > settled_ms) {
                    continue;
                }
                std::int64_t next = -1;
                for (const auto& tp : orders) {
                    if (tp.side == "SELL" && tp.time_ms >= o.update_ms &&
                        (next < 0 || tp.time_ms < next)) {
                        next = tp.time_ms;
                    }
                }
                if (next >= 0) {
                    latencies.push_back(static_cast<double>(next - o.update_ms));
                    if (account.api_key == binance_account.api_key) {
                        binance_latencies.push_back(latencies.back());
                    }
                }
            }
        }
    }
    if (std::getenv("TARVEL_BENCH_COUNTS") != nullptr) {
        for (const auto& [route, n] : at_stop.counts) {
            std::fprintf(stderr, "%8d  %s\n", n, route.c_str());
        }
    }
    const double fake_minutes = stop_s / 60.0;
    figure(prefix + "binance_weight_per_min",
           fake_minutes > 0 ? static_cast<double>(at_stop.binance_weight) / fake_minutes : 0.0);
    figure(prefix + "binance_weight_per_bot_per_min",
           fake_minutes > 0
               ? static_cast<double>(at_stop.binance_weight) / fake_minutes / kBinanceBots
               : 0.0);
    if (auto* hub = binance->streams()) {
        figure(prefix + "binance_user_stream_connects",
               static_cast<double>(hub->counters().user_connects));
    }
    figure(prefix + "throttled_answers",
           at_stop.binance_rate_limited + at_stop.binance_bans + at_stop.okx_rate_limited);
    figure(prefix + "fill_to_exit_p99_ms", percentile(latencies, 0.99));
    figure(prefix + "fill_to_exit_p50_ms", percentile(latencies, 0.50));
    figure(prefix + "fill_to_exit_p90_ms", percentile(latencies, 0.90));
    figure(prefix + "binance_fill_to_exit_p99_ms", percentile(binance_latencies, 0.99));
    figure(prefix + "fills_measured", static_cast<double>(latencies.size()));
    figure(prefix + "fills_missed", static_cast<double>(missed));
    figure(prefix + "fills_booked_twice", static_cast<double>(twice));
    figure(prefix + "startup_200_first_entries_s", startup_s);
    const double half_s = stop_s / 2;
    // Signed: a heap that gave back more than it took over the second half reads below 0.
    figure(prefix + "month_growth_mb",
           half_s > 0 ? (static_cast<double>(heap_end) - static_cast<double>(heap_half)) / half_s *
                            30 * 86400 / 1e6
                      : 0.0);
    binance.reset();
    okx.reset();
    bots.clear();
    sim.stop();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const char* env = std::getenv("TARVEL_BENCH_MINUTES");
    const double minutes = env ? std::atof(env) : 10.0;
    run(Mode::kPolling, minutes);
    run(Mode::kStreams, minutes);
    run(Mode::kFaulty, minutes);
    std::fflush(stdout);
    std::_Exit(0);
}
