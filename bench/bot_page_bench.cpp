// The bot page's costs on the GUI thread, with real widgets on Qt's offscreen platform, a real
// trade.db and the bot's adapter on the in-process simulator.
//
// The preview, recomputed on every change of a settings field while "Test trade" is shown:
//   BM_PreviewGrid/N       the engine's preview grid alone (get_playground_grid)
//   BM_PreviewTable/N      update_grid_table as the page runs it on a shown page: the grid, the
//                          table filled with its rows and cells, its columns fitted, and the
//                          summary; the fill is the difference
// N is the number of rows asked for (the counter `rows` gives what the grid holds). Target: 100
// rows recomputed and shown in under 5 ms, so that typing in a field never lags.
//
// The idle ticks, one second's worth of the window's timers when nothing changes:
//   BM_IdleTicks           50 bot cards and one bot page on its "Live trade" tab (a bot with a
//                          100-row grid, drawn once) each ticking once. The counter
//                          `core_percent` is the share of one core those ticks take per second
//                          (in percent; the benchmark writes 0.001 as "1m").
//                          Target: under 1 %.
#include <QApplication>
#include <QDoubleSpinBox>
#include <QTabWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <exchange_sim/simulator.h>

#include "app/bot_button/bot_button.h"
#include "app/bot_page/bot_page.h"
#include "app/main_window/resources.h"
#include "base/clock.h"
#include "core/bot.h"
#include "core/bots.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "repository/bot_model.h"
#include "repository/bot_settings_model.h"
#include "repository/db.h"
#include "repository/grid_model.h"
#include "repository/unit_of_work.h"
#include "settings/settings.h"
#include "ui_bot_page.h"

namespace {

using namespace tarvel;

// A market with fine steps, so that a ladder of a thousand rows still falls row by row.
exchange_sim::Config bench_config() {
    auto config = exchange_sim::default_config();
    exchange_sim::Market m;
    m.symbol = "BTCUSDT";
    m.base = "BTC";
    m.quote = "USDT";
    m.tick_size = "0.01";
    m.step_size = "0.00001";
    m.min_qty = "0.00001";
    m.max_qty = "9000";
    m.min_notional = "5";
    m.price = "1000";
    config.binance_markets = {m};
    for (auto& account : config.accounts) {
        account.balances = {{"USDT", "100000"}, {"BTC", "100"}};
    }
    return config;
}

// Equal rows (no martingale) on a fixed limit: the share of each row sets how many fit.
void rows_of(BotSettingsModel& s, int rows) {
    // Steps of 0.01 % keep the prices, and so the costs, of a long ladder close together.
    s.first_step = 0.01;
    s.order_step = 0.01;
    s.step_plus = 0;
    s.martingale = 0;
    s.order_size = 100.0 / (rows + 0.5);
    s.profit = 1;
    s.limit_in_percent = 0;
    s.balance_limit_n = 1'000'000;
}

class World {
  public:
    static World& get() {
        static auto* world = new World();  // lives to the end: threads of the process use it
        return *world;
    }

    std::shared_ptr<Bot> make_bot(const std::string& base) {
        auto record = std::make_shared<Bot>();
        record->exchange_name = "binance";
        record->base_currency = base;
        record->stake_currency = "USDT";
        record->strategy = Strategies::LONG;
        record->last_activity = 1;
        auto uow = db::UnitOfWork::current();
        uow->add(record);
        uow->commit();
        auto s = std::make_shared<BotSettingsModel>();
        s->bot_id = record->id;
        rows_of(*s, 100);
        uow->add(s);
        uow->commit();
        auto bot = bots->get_bot(record->id);
        bot->attach_exchange(adapter);
        return bot;
    }

    std::unique_ptr<QApplication> app;
    std::unique_ptr<Settings> store;
    std::unique_ptr<exchange_sim::Simulator> sim;
    std::shared_ptr<Exchange> adapter;
    std::unique_ptr<Bots> bots;

  private:
    World() {
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
        }
        static int argc = 1;
        static char name[] = "bot_page_bench";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        init_resources();
        const auto dir = std::filesystem::temp_directory_path() /
                         ("tarvel_bot_page_bench_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(dir);
        std::filesystem::current_path(dir);
        db::init_db("sqlite:///" + (dir / "trade.db").string());
        store = std::make_unique<Settings>();
        store->set("full_log", "False");
        sim = std::make_unique<exchange_sim::Simulator>(bench_config());
        sim->start();
        Exchanges::set_connection({{"base_url", sim->url()}});
        const auto account = sim->binance_account();
        adapter = Exchanges::exchange_init("binance", account.api_key, account.secret, "");
        adapter->get_price("BTC/USDT");  // the pair's price in the cache
        adapter->balance_refresh();
        bots = std::make_unique<Bots>(*store, std::make_shared<Exchanges>());
    }
};

void settle() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
}

void BM_PreviewGrid(benchmark::State& state) {
    auto& world = World::get();
    static auto bot = world.make_bot("BTC");
    BotSettingsModel s;
    rows_of(s, static_cast<int>(state.range(0)));
    std::size_t rows = 0;
    for (auto _ : state) {
        auto grid = bot->get_playground_grid(s, 100000, 1000);
        rows = grid ? grid->rows.size() : 0;
        benchmark::DoNotOptimize(grid);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_PreviewGrid)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_PreviewTable(benchmark::State& state) {
    auto& world = World::get();
    static auto bot = world.make_bot("BTC");
    rows_of(*bot->settings(), static_cast<int>(state.range(0)));
    BotPage page(*world.bots, bot, *world.store);
    page.resize(1000, 760);
    page.show();  // as the window shows it: the columns are fitted to the rows in view
    settle();
    page.ui->dry_run_balance->setValue(100000);
    page.ui->dry_run_price->setValue(1000);
    for (auto _ : state) {
        page.update_grid_table();
    }
    state.counters["rows"] = page.ui->grid_table->rowCount();
}
BENCHMARK(BM_PreviewTable)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_IdleTicks(benchmark::State& state) {
    auto& world = World::get();
    static std::vector<std::shared_ptr<Bot>> bots;
    if (bots.empty()) {
        for (int i = 0; i < 50; ++i) {
            bots.push_back(world.make_bot("C" + std::to_string(i)));
        }
    }
    std::vector<std::unique_ptr<BotButton>> cards;
    for (const auto& bot : bots) {
        cards.push_back(std::make_unique<BotButton>(bot, *world.store));
        cards.back()->updater();  // the first tick always refreshes
    }
    // The page's bot holds a grid as its worker would have laid it, already drawn.
    static auto shown = world.make_bot("BTC");
    BotSettingsModel s;
    rows_of(s, 100);
    shown->set_grid(shown->get_playground_grid(s, 100000, 1000));
    BotPage page(*world.bots, shown, *world.store);
    page.resize(1000, 760);
    page.ui->tabWidget->setCurrentIndex(0);
    settle();
    page.updater();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (auto& card : cards) {
            card->updater();
        }
        page.updater();
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    // One round of ticks each second: its time as a share of that second.
    state.counters["core_percent"] =
        spent.count() / static_cast<double>(state.iterations()) * 100.0;
    shown->set_grid(nullptr);
}
BENCHMARK(BM_IdleTicks)->Unit(benchmark::kMicrosecond);

}  // namespace
