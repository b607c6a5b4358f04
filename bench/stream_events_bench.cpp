// The account streams against the simulator over loopback: how fast order and price events
// reach a bot's handler, how many a second one connection carries, and how long a cut
// connection takes to come back. Each figure is printed as its own name=value line.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <exchange_sim/simulator.h>

#include "exchange/stream/stream_hub.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarvel::stream::OrderUpdate;
using tarvel::stream::PriceUpdate;
using tarvel::stream::StreamHub;
using tarvel::stream::StreamKind;
using tarvel::stream::StreamOptions;
using tarvel::stream::StreamStatus;

constexpr int kOrders = 400;
constexpr int kPriceMoves = 4000;
constexpr int kReconnects = 10;
constexpr auto kBound = std::chrono::seconds(60);

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

void figure(const std::string& name, double value) {
    std::printf("%s=%.3f\n", name.c_str(), value);
    std::fflush(stdout);
}

struct Seen {
    std::mutex mutex;
    std::condition_variable cv;
    std::map<std::string, Clock::time_point> fills;  // client id -> when its last fill came
    std::map<double, Clock::time_point> prices;      // price -> when it came
    int orders = 0;
    int lives = 0;
    int user_lives = 0;

    template <typename P>
    bool wait(P pred) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, kBound, pred);
    }
};

class Bench {
  public:
    explicit Bench(const std::string& exchange) : exchange_(exchange) {
        sim_.start();
        sim_.start_streams();
        binance_ = exchange == "binance";
        const auto account = binance_ ? sim_.binance_account() : sim_.okx_account();
        key_ = account.api_key;
        StreamOptions o;
        o.exchange = exchange;
        o.market_url = o.user_url = sim_.streams_url();
        o.api_key = account.api_key;
        o.secret = account.secret;
        o.passphrase = account.passphrase;
        o.timing.backoff_min_ms = 50;
        o.timing.backoff_max_ms = 400;
        hub_ = std::make_unique<StreamHub>(o);
        hub_->orders().add("tv1r", [this](const OrderUpdate& u) {
            const auto now = Clock::now();
            std::lock_guard lock(seen_.mutex);
            ++seen_.orders;
            if (u.is_fill && u.state == "closed") {
                seen_.fills[u.client_order_id] = now;
            }
            seen_.cv.notify_all();
        });
        hub_->on_price([this](const PriceUpdate& p) {
            const auto now = Clock::now();
            std::lock_guard lock(seen_.mutex);
            seen_.prices.emplace(p.last, now);
            seen_.cv.notify_all();
        });
        hub_->on_status([this](const StreamStatus& s) {
            std::lock_guard lock(seen_.mutex);
            if (s.live && s.kind == StreamKind::kMarket) {
                ++seen_.lives;
            }
            if (s.live && s.kind == StreamKind::kUser) {
                ++seen_.user_lives;
            }
            seen_.cv.notify_all();
        });
        hub_->start();
        hub_->watch({"BTC/USDT"});
        seen_.wait([this] { return seen_.lives >= 1 && seen_.user_lives >= 1; });
    }

    ~Bench() {
        hub_->stop();
        sim_.stop();
    }

    void fills() {
        const std::string symbol = binance_ ? "ETHUSDT" : "ETH-USDT";
        std::vector<std::string> ids;
        std::vector<std::string> order_ids;
        for (int i = 0; i < kOrders; ++i) {
            ids.push_back("tv1r" + std::to_string(i) + "e1n1");
            order_ids.push_back(sim_.place_order(key_, symbol,
                                                 {.side = "BUY",
                                                  .type = "LIMIT",
                                                  .quantity = "0.01",
                                                  .price = "2000",
                                                  .client_order_id = ids.back()})
                                    .order_id);
        }
        seen_.wait([this] { return seen_.orders >= kOrders; });
        // One at a time: the latency of a fill with nothing queued before it.
        std::vector<double> latency;
        for (int i = 0; i < kOrders / 2; ++i) {
            const auto sent = Clock::now();
            sim_.fill_order(key_, order_ids[i]);
            seen_.wait([&] { return seen_.fills.count(ids[i]) != 0; });
            std::lock_guard lock(seen_.mutex);
            latency.push_back(ms(seen_.fills[ids[i]] - sent));
        }
        figure(exchange_ + "_fill_to_event_p50_ms", percentile(latency, 0.5));
        figure(exchange_ + "_fill_to_event_p99_ms", percentile(latency, 0.99));
        // All at once: what one connection carries.
        const int before = seen_.orders;
        const auto start = Clock::now();
        for (int i = kOrders / 2; i < kOrders; ++i) {
            sim_.fill_order(key_, order_ids[i]);
        }
        const int expected = before + kOrders / 2;
        seen_.wait([&] { return seen_.orders >= expected; });
        const double seconds = ms(Clock::now() - start) / 1000.0;
        figure(exchange_ + "_order_events_per_s", (kOrders / 2) / std::max(seconds, 1e-9));
    }

    void prices() {
        const auto ex = binance_ ? exchange_sim::Exchange::kBinance : exchange_sim::Exchange::kOkx;
        const std::string symbol = binance_ ? "BTCUSDT" : "BTC-USDT";
        std::vector<std::pair<double, Clock::time_point>> sent;
        const auto start = Clock::now();
        for (int i = 0; i < kPriceMoves; ++i) {
            const double price = 30000 + i;
            sent.emplace_back(price, Clock::now());
            sim_.set_price(ex, symbol, std::to_string(30000 + i));
        }
        const double last = 30000 + kPriceMoves - 1;
        seen_.wait([&] { return seen_.prices.count(last) != 0; });
        const double seconds = ms(Clock::now() - start) / 1000.0;
        std::vector<double> latency;
        int received = 0;
        {
            std::lock_guard lock(seen_.mutex);
            for (const auto& [price, at] : sent) {
                const auto it = seen_.prices.find(price);
                if (it != seen_.prices.end()) {
                    ++received;
                    latency.push_back(ms(it->second - at));
                }
            }
        }
        figure(exchange_ + "_price_events_per_s", received / std::max(seconds, 1e-9));
        figure(exchange_ + "_price_to_event_p99_ms", percentile(latency, 0.99));
        figure(exchange_ + "_prices_missed", kPriceMoves - received);
    }

    void reconnects() {
        std::vector<double> took;
        for (int i = 0; i < kReconnects; ++i) {
            int lives = 0;
            {
                std::lock_guard lock(seen_.mutex);
                lives = seen_.lives;
            }
            const auto start = Clock::now();
            sim_.drop_streams(binance_ ? "/stream" : "/ws/v5/public");
            seen_.wait([&] { return seen_.lives > lives; });
            took.push_back(ms(Clock::now() - start));
        }
        figure(exchange_ + "_reconnect_p50_ms", percentile(took, 0.5));
    }

  private:
    std::string exchange_;
    bool binance_ = true;
    exchange_sim::Simulator sim_;
    std::string key_;
    std::unique_ptr<StreamHub> hub_;
    Seen seen_;
};

// One account's router with a route per bot: the cost of handing an update to its bot.
void BM_RouterDispatch(benchmark::State& state) {
    tarvel::stream::OrderRouter router;
    const int bots = static_cast<int>(state.range(0));
    std::uint64_t calls = 0;
    for (int bot = 1; bot <= bots; ++bot) {
        router.add("tv" + std::to_string(bot) + "r", [&calls](const OrderUpdate&) { ++calls; });
    }
    OrderUpdate update;
    std::uint64_t n = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        update.client_order_id = "tv" + std::to_string(1 + n++ % bots) + "r12e3n1";
        benchmark::DoNotOptimize(router.dispatch(update));
    }
    const double ns =
        ms(Clock::now() - start) * 1e6 / static_cast<double>(std::max<std::uint64_t>(n, 1));
    figure("router_dispatch_ns_" + std::to_string(bots) + "_bots", ns);
    benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_RouterDispatch)->Arg(200)->Iterations(200000);

void BM_Streams(benchmark::State& state, const char* exchange) {
    for (auto _ : state) {
        Bench bench(exchange);
        bench.fills();
        bench.prices();
        bench.reconnects();
    }
}
BENCHMARK_CAPTURE(BM_Streams, binance, "binance")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Streams, okx, "okx")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

// The streams run Qt event loops on their own threads, which needs the application object.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
