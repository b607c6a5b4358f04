// The candle store and the kline import: ranges held and missing, a second read of a range that
// asks the exchange nothing, Binance's archives as CSV and zip with millisecond and microsecond
// times, and files that are cut off, of another pair or malformed, refused with their line.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include <zip.h>

#include <exchange_sim/simulator.h>

#include "backtest/candle_import.h"
#include "backtest/candle_store.h"
#include "backtest/in_process_transport.h"
#include "base/clock.h"
#include "exceptions/exceptions.h"
#include "exchange/binance.h"
#include "exchange/client/client.h"
#include "exchange/client/request_budget.h"
#include "support/temp_dir.h"

namespace tarvel::backtest {
namespace {

using testing::TempDir;

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kStart = 1'700'000'040'000;  // on a minute

Candle candle(std::int64_t open_ms, double close) {
    return Candle{open_ms, close, close + 1, close - 1, close, 1.0, close};
}

TEST(CandleStoreTest, KeepsCandlesAndTheRangesItHoldsAcrossReopening) {
    TempDir dir;
    const auto file = dir / "candles.db";
    {
        CandleStore store(file);
        store.store("binance", "BTC/USDT", "1m", {candle(kStart, 10), candle(kStart + kMinute, 11)},
                    kStart, kStart + 2 * kMinute);
        // A later range that meets the first: held as one.
        store.store("binance", "BTC/USDT", "1m", {candle(kStart + 2 * kMinute, 12)},
                    kStart + 2 * kMinute, kStart + 3 * kMinute);
        store.store("binance", "BTC/USDT", "1m", {}, kStart + 10 * kMinute, kStart + 12 * kMinute);
        store.store_rules("binance", "BTC/USDT", {0.01, 0.00001, 0.00001, 5});
    }
    CandleStore store(file);
    const auto loaded = store.load("binance", "BTC/USDT", "1m", kStart, kStart + 100 * kMinute);
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_DOUBLE_EQ(loaded[2].close, 12);
    EXPECT_DOUBLE_EQ(loaded[0].high, 11);
    EXPECT_TRUE(store.load("binance", "BTC/USDT", "5m", kStart, kStart + 100 * kMinute).empty());
    EXPECT_TRUE(store.load("okx", "BTC/USDT", "1m", kStart, kStart + 100 * kMinute).empty());

    using Ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(store.missing("binance", "BTC/USDT", "1m", kStart, kStart + 3 * kMinute), Ranges{});
    EXPECT_EQ(store.missing("binance", "BTC/USDT", "1m", kStart - kMinute, kStart + 20 * kMinute),
              (Ranges{{kStart - kMinute, kStart},
                      {kStart + 3 * kMinute, kStart + 10 * kMinute},
                      {kStart + 12 * kMinute, kStart + 20 * kMinute}}));
    EXPECT_EQ(store.missing("binance", "ETH/USDT", "1m", kStart, kStart + kMinute),
              (Ranges{{kStart, kStart + kMinute}}));

    const auto rules = store.rules("binance", "BTC/USDT");
    ASSERT_TRUE(rules);
    EXPECT_DOUBLE_EQ(rules->tick, 0.01);
    EXPECT_DOUBLE_EQ(rules->min_cost, 5);
    EXPECT_FALSE(store.rules("okx", "BTC/USDT"));
}

// The simulator's exchange, reached over loopback or in the same process.
class CachedRangeTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        client::RequestBudget::reset_all();
        sim = std::make_unique<exchange_sim::Simulator>();
        sim->start(0);
        for (int i = 0; i < 1500; ++i) {
            clock->set_ms(kStart + i * kMinute + 10'000);
            sim->set_price(exchange_sim::Exchange::kBinance, "BTCUSDT", std::to_string(1000 + i));
        }
        clock->set_ms(kStart + 1500 * kMinute + 1'000);
        client::ClientOptions options;
        if (GetParam()) {
            options.base_url = InProcessTransport::fresh_base_url();
            options.transport = std::make_shared<InProcessTransport>(*sim, options.base_url);
        } else {
            options.base_url = sim->url();
        }
        api = client::open_client("binance", {}, options);
    }
    void TearDown() override {
        api.reset();
        sim.reset();
    }
    int klines() const {
        const auto log = sim->request_log();
        const auto it = log.counts.find("GET /api/v3/klines");
        return it == log.counts.end() ? 0 : it->second;
    }

    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(kStart);
    ScopedClock scoped{clock};
    std::unique_ptr<exchange_sim::Simulator> sim;
    std::unique_ptr<client::Client> api;
    TempDir dir;
};

TEST_P(CachedRangeTest, ASecondReadOfARangeAsksTheExchangeNothing) {
    CandleStore store(dir / "candles.db");
    const auto first =
        cached_candle_range(store, *api, "BTC/USDT", "1m", kStart, kStart + 1200 * kMinute);
    ASSERT_EQ(first.size(), 1200u);
    EXPECT_EQ(klines(), 2);

    sim->clear_request_log();
    double last_progress = -1;
    const auto again =
        cached_candle_range(store, *api, "BTC/USDT", "1m", kStart + 100 * kMinute,
                            kStart + 1200 * kMinute, [&](std::int64_t done, std::int64_t total) {
                                last_progress = total > 0 ? double(done) / total : 1;
                                return true;
                            });
    EXPECT_EQ(again.size(), 1100u);
    EXPECT_EQ(klines(), 0);
    EXPECT_EQ(sim->request_log().total, 0);
    EXPECT_DOUBLE_EQ(last_progress, 1.0);
    EXPECT_DOUBLE_EQ(again.front().close, 1100);

    // A longer range asks only for what the store lacks: up to the forming minute.
    const auto longer =
        cached_candle_range(store, *api, "BTC/USDT", "1m", kStart, kStart + 1600 * kMinute);
    EXPECT_EQ(longer.size(), 1500u);
    EXPECT_EQ(klines(), 1);
}

// The window's way: through its exchange adapter, and the market's rules from the adapter's.
TEST_P(CachedRangeTest, ThroughTheAdapterAsWell) {
    testing::ScopedCwd cwd(dir.path());
    const auto account = sim->binance_account();
    Record connection{{"base_url", sim->url()}};
    if (GetParam()) {
        // The adapter's connection names a transport registered in the process.
        const std::string url = InProcessTransport::fresh_base_url();
        client::register_transport("candles test", std::make_shared<InProcessTransport>(*sim, url));
        connection = Record{{"base_url", url}, {"in_process", "candles test"}};
    }
    auto adapter =
        std::make_shared<Binance>("binance", account.api_key, account.secret, connection);
    CandleStore store(dir / "candles.db");
    const auto candles =
        cached_candle_range(store, *adapter, "BTC/USDT", "1m", kStart, kStart + 500 * kMinute);
    EXPECT_EQ(candles.size(), 500u);
    sim->clear_request_log();
    EXPECT_EQ(cached_candle_range(store, *adapter, "BTC/USDT", "1m", kStart, kStart + 500 * kMinute)
                  .size(),
              500u);
    EXPECT_EQ(klines(), 0);
    const auto rules = adapter->market_rules("BTC/USDT");
    ASSERT_TRUE(rules && rules->record);
    const MarketRulesValues values = market_rules_values(*rules->record);
    EXPECT_DOUBLE_EQ(values.tick, 0.01);
    EXPECT_GT(values.step, 0.0);
    EXPECT_GT(values.min_cost, 0.0);
    EXPECT_THROW(cached_candle_range(store, *adapter, "NOPE/USDT", "1m", kStart, kStart + kMinute),
                 TemporaryError);
    client::register_transport("candles test", nullptr);
}

INSTANTIATE_TEST_SUITE_P(Transports, CachedRangeTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "InProcess" : "Loopback"; });

// Signed requests through the in-process front: the client's signing and the simulator's check
// meet as they do over HTTP.
TEST(InProcessTransportTest, SignedRequestsAndErrorsAreTheLiveOnes) {
    auto clock = std::make_shared<FakeClock>(kStart);
    ScopedClock scoped(clock);
    exchange_sim::Simulator sim;  // never listens
    for (const std::string id : {"binance", "okx"}) {
        const auto account = id == "binance" ? sim.binance_account() : sim.okx_account();
        client::ClientOptions options;
        options.base_url = InProcessTransport::fresh_base_url();
        options.transport = std::make_shared<InProcessTransport>(sim, options.base_url);
        auto api = client::open_client(id,
                                       {{"apiKey", account.api_key},
                                        {"secret", account.secret},
                                        {"password", account.passphrase}},
                                       options);
        const auto balance = api->fetch_balance();
        EXPECT_GT(balance["total"]["USDT"].get<double>(), 0.0) << id;
        auto wrong = client::open_client(id,
                                         {{"apiKey", account.api_key},
                                          {"secret", "not the secret"},
                                          {"password", account.passphrase}},
                                         options);
        EXPECT_THROW(wrong->fetch_balance(), client::AuthenticationError) << id;
    }
    EXPECT_GE(sim.request_log().total, 4);
}

void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void write_zip(const std::filesystem::path& path, const std::string& entry,
               const std::string& text) {
    int error = 0;
    zip_t* zip = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr);
    zip_source_t* source = zip_source_buffer(zip, text.data(), text.size(), 0);
    ASSERT_GE(zip_file_add(zip, entry.c_str(), source, ZIP_FL_OVERWRITE), 0);
    ASSERT_EQ(zip_close(zip), 0);
}

// Two rows in milliseconds (2024), then two in microseconds (2025 on).
const char* const kMixedRows =
    "1735689480000,93500.00,93600.00,93400.00,93550.00,12.5,1735689539999,1169000.0,100,6,561000,"
    "0\n"
    "1735689540000,93550.00,93700.00,93500.00,93650.00,10.0,1735689599999,936500.0,90,5,468000,0\n"
    "1735689600000000,93650.00,93800.00,93600.00,93700.00,8.0,1735689659999999,749600.0,80,4,"
    "374800,0\n"
    "1735689660000000,93700.00,93750.00,93650.00,93720.00,9.0,1735689719999999,843480.0,85,4,"
    "374900,0\n";

TEST(KlineImportTest, CsvAndZipWithMillisecondsAndMicrosecondsToldApartRowByRow) {
    TempDir dir;
    write(dir / "BTCUSDT-1m-2025-01-01.csv",
          std::string("open_time,open,high,low,close,volume,close_time,quote_volume,count,"
                      "taker_buy_volume,taker_buy_quote_volume,ignore\n") +
              kMixedRows);
    write_zip(dir / "BTCUSDT-1m-2025-01.zip", "BTCUSDT-1m-2025-01.csv", kMixedRows);
    for (const auto* name : {"BTCUSDT-1m-2025-01-01.csv", "BTCUSDT-1m-2025-01.zip"}) {
        const KlineFile file = read_kline_file(dir / name);
        EXPECT_EQ(file.symbol, "BTCUSDT");
        EXPECT_EQ(file.interval, "1m");
        ASSERT_EQ(file.candles.size(), 4u) << name;
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(file.candles[i].open_ms,
                      1735689480000 + static_cast<std::int64_t>(i) * kMinute)
                << name << " " << i;
        }
        EXPECT_DOUBLE_EQ(file.candles[2].close, 93700.0);
        EXPECT_DOUBLE_EQ(file.candles[0].quote_volume, 1169000.0);
    }
    const auto both = read_kline_files(
        {dir / "BTCUSDT-1m-2025-01.zip", dir / "BTCUSDT-1m-2025-01-01.csv"}, "BTC/USDT", "1m");
    EXPECT_EQ(both.size(), 4u);

    CandleStore store(dir / "candles.db");
    const auto imported =
        import_kline_files(store, "binance", "BTC/USDT", "1m", {dir / "BTCUSDT-1m-2025-01.zip"});
    EXPECT_EQ(imported.candles, 4u);
    EXPECT_EQ(imported.from_ms, 1735689480000);
    EXPECT_EQ(imported.to_ms, 1735689720000);
    EXPECT_TRUE(store.missing("binance", "BTC/USDT", "1m", 1735689480000, 1735689720000).empty());
}

// Two files with a day between them: each file's span is held, the day no file holds is not.
TEST(KlineImportTest, ADayBetweenTwoFilesStaysMissing) {
    TempDir dir;
    const auto day_file = [&](const std::string& name, std::int64_t start) {
        std::string rows;
        for (int i = 0; i < 3; ++i) {
            const std::int64_t t = start + i * kMinute;
            rows += std::to_string(t) + ",100,101,99,100.5,1," + std::to_string(t + kMinute - 1) +
                    ",100,1,0,0,0\n";
        }
        write(dir / name, rows);
    };
    const std::int64_t day = 86'400'000;
    const std::int64_t first = 1735689600000;  // 2025-01-01
    day_file("BTCUSDT-1m-2025-01-01.csv", first);
    day_file("BTCUSDT-1m-2025-01-03.csv", first + 2 * day);
    CandleStore store(dir / "candles.db");
    const auto imported =
        import_kline_files(store, "binance", "BTC/USDT", "1m",
                           {dir / "BTCUSDT-1m-2025-01-01.csv", dir / "BTCUSDT-1m-2025-01-03.csv"});
    EXPECT_EQ(imported.candles, 6u);
    EXPECT_EQ(imported.from_ms, first);
    EXPECT_EQ(imported.to_ms, first + 2 * day + 3 * kMinute);
    const auto missing =
        store.missing("binance", "BTC/USDT", "1m", first, first + 2 * day + 3 * kMinute);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].first, first + 3 * kMinute);
    EXPECT_EQ(missing[0].second, first + 2 * day);

    // A bad file among good ones: nothing of any of them is stored.
    CandleStore other(dir / "other.db");
    write(dir / "BTCUSDT-1m-2025-01-05.csv", "1736035200000,100,101\n");
    EXPECT_THROW(
        import_kline_files(other, "binance", "BTC/USDT", "1m",
                           {dir / "BTCUSDT-1m-2025-01-01.csv", dir / "BTCUSDT-1m-2025-01-05.csv"}),
        ImportError);
    EXPECT_EQ(other.missing("binance", "BTC/USDT", "1m", first, first + 3 * kMinute).size(), 1u);
}

TEST(KlineImportTest, BadFilesAreRefusedNamingWhatIsWrong) {
    TempDir dir;
    const std::string good(kMixedRows);
    struct Case {
        std::string name;
        std::string text;
        std::string says;
    };
    const Case cases[] = {
        {"BTCUSDT-1m-2025-01.csv", good.substr(0, good.size() - 40), "line 4"},
        {"BTCUSDT-1m-2025-02.csv", good.substr(0, good.size() - 40), "truncated"},
        {"BTCUSDT-1m-2025-03.csv", "", "holds no candles"},
        {"BTCUSDT-1m-2025-04.csv", "1735689480000,1,0.5,2,1,1\n", "line 1: the prices"},
        {"BTCUSDT-1m-2025-05.csv", "17356x9480000,1,2,0.5,1,1\n", "open time"},
        {"BTCUSDT-1m-2025-06.csv", "1735689480000,1,2,0.5,abc,1\n", "close"},
    };
    for (const Case& c : cases) {
        write(dir / c.name, c.text);
        try {
            read_kline_file(dir / c.name);
            ADD_FAILURE() << c.name << " was read";
        } catch (const ImportError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
        }
    }
    write(dir / "ETHUSDT-1m-2025-01.csv", good);
    try {
        read_kline_files({dir / "ETHUSDT-1m-2025-01.csv"}, "BTC/USDT", "1m");
        ADD_FAILURE() << "another pair's file was read";
    } catch (const ImportError& e) {
        EXPECT_NE(std::string(e.what()).find("ETHUSDT candles, not BTC/USDT"), std::string::npos)
            << e.what();
    }
    EXPECT_THROW(read_kline_files({dir / "ETHUSDT-1m-2025-01.csv"}, "ETH/USDT", "5m"), ImportError);
    write(dir / "BTCUSDT-1m-2025-07.zip", "PK\x03\x04 not really a zip");
    EXPECT_THROW(read_kline_file(dir / "BTCUSDT-1m-2025-07.zip"), ImportError);
    EXPECT_THROW(read_kline_file(dir / "missing.csv"), ImportError);
}

}  // namespace
}  // namespace tarvel::backtest
