// The exchange client's costs: reading a full page of orders, and one signed request through
// the whole stack (signing, HTTP on loopback, the answer read back) against the simulator.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include <exchange_sim/simulator.h>

#include "exchange/client/answer.h"
#include "exchange/client/binance.h"
#include "exchange/client/client.h"
#include "exchange/client/decimal.h"
#include "exchange/client/okx.h"
#include "exchange/client/request_budget.h"

namespace {

using tarvel::client::Record;

std::string binance_orders(int count) {
    Record list = Record::array();
    for (int i = 0; i < count; ++i) {
        list.push_back(Record{{"symbol", "BTCUSDT"},
                              {"orderId", 1000000 + i},
                              {"orderListId", -1},
                              {"clientOrderId", "bot1row" + std::to_string(i)},
                              {"price", "41234.56000000"},
                              {"origQty", "0.00120000"},
                              {"executedQty", i % 3 == 0 ? "0.00120000" : "0.00000000"},
                              {"cummulativeQuoteQty", i % 3 == 0 ? "49.48147200" : "0.00000000"},
                              {"status", i % 3 == 0 ? "FILLED" : "NEW"},
                              {"timeInForce", "GTC"},
                              {"type", "LIMIT"},
                              {"side", "BUY"},
                              {"stopPrice", "0.00000000"},
                              {"icebergQty", "0.00000000"},
                              {"time", 1700000000000LL + i},
                              {"updateTime", 1700000000000LL + i},
                              {"isWorking", true},
                              {"workingTime", 1700000000000LL + i},
                              {"origQuoteOrderQty", "0.00000000"},
                              {"selfTradePreventionMode", "EXPIRE_MAKER"}});
    }
    return list.dump();
}

std::string okx_orders(int count) {
    Record data = Record::array();
    for (int i = 0; i < count; ++i) {
        const bool filled = i % 3 == 0;
        data.push_back(Record{{"instType", "SPOT"},
                              {"instId", "BTC-USDT"},
                              {"ordId", std::to_string(680800019749904384LL + i)},
                              {"clOrdId", ""},
                              {"tag", ""},
                              {"side", "buy"},
                              {"ordType", "limit"},
                              {"tdMode", "cash"},
                              {"tgtCcy", ""},
                              {"px", "41234.5"},
                              {"sz", "0.0012"},
                              {"accFillSz", filled ? "0.0012" : "0"},
                              {"avgPx", filled ? "41234.5" : ""},
                              {"state", filled ? "filled" : "live"},
                              {"fee", filled ? "-0.0000012" : "0"},
                              {"feeCcy", "BTC"},
                              {"category", "normal"},
                              {"cTime", std::to_string(1700000000000LL + i)},
                              {"uTime", std::to_string(1700000000000LL + i)}});
    }
    return Record{{"code", "0"}, {"msg", ""}, {"data", data}}.dump();
}

// The body as the transport hands it over: with the reader's padding behind its text.
std::string as_received(const std::string& text) {
    std::string body;
    body.reserve(text.size() + tarvel::client::answer::kReadPadding);
    body = text;
    return body;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

// Body text to records, as the client does with an allOrders page of 1000, against a plain
// nlohmann::json::parse of the same bytes in the same run: ratio_to_plain_parse is the time of a
// read (records made and dropped) over the time of a parse (value made and dropped).
void BM_ReadBinanceOrderPage(benchmark::State& state) {
    const std::string body = as_received(binance_orders(1000));
    double read_ms = 0.0;
    double parse_ms = 0.0;
    for (auto _ : state) {
        auto begun = std::chrono::steady_clock::now();
        {
            Record page = *tarvel::client::answer::try_parse_json(body);
            Record out = Record::array();
            for (auto& raw : page) {
                out.push_back(tarvel::client::binance::parse_order(std::move(raw), "BTC/USDT", true,
                                                                   "bench"));
            }
            benchmark::DoNotOptimize(out);
        }
        read_ms += elapsed_ms(begun);
        state.PauseTiming();
        begun = std::chrono::steady_clock::now();
        {
            auto plain = nlohmann::json::parse(body);
            benchmark::DoNotOptimize(plain);
        }
        parse_ms += elapsed_ms(begun);
        state.ResumeTiming();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["plain_parse_ms"] = parse_ms / n;
    state.counters["read_ms"] = read_ms / n;
    state.counters["ratio_to_plain_parse"] = parse_ms > 0 ? read_ms / parse_ms : 0.0;
    state.SetItemsProcessed(state.iterations() * 1000);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_ReadBinanceOrderPage)->Unit(benchmark::kMillisecond);

void BM_ReadOkxOrders(benchmark::State& state) {
    const std::string body = as_received(okx_orders(1000));
    for (auto _ : state) {
        Record envelope = *tarvel::client::answer::try_parse_json(body);
        Record out = Record::array();
        for (auto& raw : envelope["data"]) {
            out.push_back(tarvel::client::okx::parse_order(std::move(raw), "bench"));
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ReadOkxOrders)->Unit(benchmark::kMillisecond);

void BM_DecimalToPrecision(benchmark::State& state) {
    double v = 0.0012345;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarvel::client::decimal_to_precision(
            v, 0.00001, tarvel::client::PrecisionMode::kTickSize));
        v += 1e-9;
    }
}
BENCHMARK(BM_DecimalToPrecision);

exchange_sim::Simulator& simulator() {
    static auto* sim = [] {
        auto* s = new exchange_sim::Simulator();
        s->start(0);
        return s;
    }();
    return *sim;
}

std::unique_ptr<tarvel::client::Client> sim_client(const std::string& id) {
    auto& sim = simulator();
    const auto a = id == "binance" ? sim.binance_account() : sim.okx_account();
    tarvel::client::ClientOptions options;
    options.base_url = sim.url();
    return tarvel::client::open_client(
        id, {{"apiKey", a.api_key}, {"secret", a.secret}, {"password", a.passphrase}}, options);
}

// One signed balance request, kept-alive connection, answer read into records. The simulator's
// Binance weight limit is raised out of reach and the client learns it from the exchange
// information, so that the request budget does not set the pace (it would allow about four
// balance requests a second).
void BM_SignedRoundTrip(benchmark::State& state, const std::string& id) {
    simulator().set_weight_limit(true, 1'000'000'000);
    auto client = sim_client(id);
    client->load_markets();
    client->fetch_balance();  // connection up before the clock starts
    for (auto _ : state) {
        benchmark::DoNotOptimize(client->fetch_balance());
    }
    // The next benchmarks meet the exchange's limit again, with an empty minute on both sides.
    simulator().reset();
    tarvel::client::RequestBudget::reset_all();
}
BENCHMARK_CAPTURE(BM_SignedRoundTrip, binance, std::string("binance"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SignedRoundTrip, okx, std::string("okx"))->Unit(benchmark::kMicrosecond);

// A limit order placed and cancelled: two signed requests.
void BM_PlaceAndCancel(benchmark::State& state, const std::string& id) {
    auto client = sim_client(id);
    client->load_markets();
    for (auto _ : state) {
        const Record o = client->create_order("BTC/USDT", "limit", "buy", 0.001, 30000.0);
        client->cancel_order(o["id"].get<std::string>(), "BTC/USDT");
    }
}
BENCHMARK_CAPTURE(BM_PlaceAndCancel, binance, std::string("binance"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PlaceAndCancel, okx, std::string("okx"))->Unit(benchmark::kMicrosecond);

// A bot's listing of its orders when 100 of them are filled: after the first listing every
// fee comes from the client's cache, so a listing costs one allOrders request and no trade
// reads ("trade_reads" per listing should show 0).
void BM_ListFilledBinanceOrders(benchmark::State& state) {
    auto& sim = simulator();
    sim.reset();
    const std::string key = sim.binance_account().api_key;
    sim.set_balance(key, "USDT", "1000000");
    exchange_sim::OrderRequest buy;
    buy.side = "BUY";
    buy.quantity = "0.001";
    buy.price = "30000";
    for (int i = 0; i < 100; ++i) {
        sim.fill_order(key, sim.place_order(key, "BTCUSDT", buy).order_id);
    }
    auto client = sim_client("binance");
    client->load_markets();
    client->fetch_orders("BTC/USDT", 0);  // the first listing reads each order's trades
    sim.clear_request_log();
    for (auto _ : state) {
        benchmark::DoNotOptimize(client->fetch_orders("BTC/USDT", 0));
    }
    const auto log = sim.request_log();
    const auto it = log.counts.find("GET /api/v3/myTrades");
    state.counters["trade_reads"] = benchmark::Counter(it == log.counts.end() ? 0.0 : it->second,
                                                       benchmark::Counter::kAvgIterations);
    sim.reset();
}
BENCHMARK(BM_ListFilledBinanceOrders)->Unit(benchmark::kMicrosecond);

}  // namespace
