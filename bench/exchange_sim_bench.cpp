// Requests per second the exchange simulator serves over loopback: signed order placement on
// both exchanges, allOrders with a long history, and many clients at once, as an engine test
// with hundreds of bots will load it.

#include <array>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <exchange_sim/simulator.h>

#include "base/clock.h"

namespace {

std::array<unsigned char, 32> hmac(const std::string& key, const std::string& message) {
    std::array<unsigned char, 32> out{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(),
         &length);
    return out;
}

std::string hex(const std::array<unsigned char, 32>& d) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : d) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

std::string base64(const std::array<unsigned char, 32>& d) {
    std::array<unsigned char, 64> out{};
    const int n = EVP_EncodeBlock(out.data(), d.data(), static_cast<int>(d.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

std::string iso8601(std::int64_t ms) {
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm t{};
#if defined(_WIN32)
    gmtime_s(&t, &seconds);
#else
    gmtime_r(&seconds, &t);
#endif
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(ms % 1000));
    return buf;
}

// One simulator for the whole program, with funds for a long run and a long history to page.
exchange_sim::Simulator& simulator() {
    static std::unique_ptr<exchange_sim::Simulator> sim = [] {
        auto config = exchange_sim::default_config();
        for (auto& a : config.accounts) {
            a.balances["USDT"] = "1000000000";
        }
        auto s = std::make_unique<exchange_sim::Simulator>(config);
        s->start();
        return s;
    }();
    return *sim;
}

std::unique_ptr<httplib::Client> client() {
    auto c = std::make_unique<httplib::Client>(simulator().url());
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
    c->set_url_encode(false);
    return c;
}

std::string binance_signed(const exchange_sim::Account& a, const std::string& params) {
    const std::string query = params + "&timestamp=" + std::to_string(tarvel::clock::utc_ms());
    return query + "&signature=" + hex(hmac(a.secret, query));
}

void BM_BinanceSignedOrderPlacement(benchmark::State& state) {
    const auto account = simulator().binance_account();
    auto http = client();
    const httplib::Headers headers{{"X-MBX-APIKEY", account.api_key}};
    for (auto _ : state) {
        // Resting buys far below the price: each one adds to the book and to the history.
        const std::string target =
            "/api/v3/order?" +
            binance_signed(account,
                           "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001&"
                           "price=10000");
        auto r = http->Post(target.c_str(), headers, "", "application/x-www-form-urlencoded");
        if (!r || r->status != 200) {
            state.SkipWithError("order rejected");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BinanceSignedOrderPlacement)->UseRealTime();

void BM_OkxSignedOrderPlacement(benchmark::State& state) {
    const auto account = simulator().okx_account();
    auto http = client();
    const std::string body =
        R"({"instId":"BTC-USDT","tdMode":"cash","side":"buy","ordType":"limit","px":"10000","sz":"0.001"})";
    for (auto _ : state) {
        const std::string ts = iso8601(tarvel::clock::utc_ms());
        const httplib::Headers headers{
            {"OK-ACCESS-KEY", account.api_key},
            {"OK-ACCESS-SIGN", base64(hmac(account.secret, ts + "POST/api/v5/trade/order" + body))},
            {"OK-ACCESS-TIMESTAMP", ts},
            {"OK-ACCESS-PASSPHRASE", account.passphrase}};
        auto r = http->Post("/api/v5/trade/order", headers, body, "application/json");
        if (!r || r->status != 200 || r->body.find("\"sCode\":\"0\"") == std::string::npos) {
            state.SkipWithError("order rejected");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OkxSignedOrderPlacement)->UseRealTime();

// allOrders pages of `limit` orders out of a history of at least 5000 on the symbol.
void BM_BinanceAllOrders(benchmark::State& state) {
    const auto account = simulator().binance_account();
    static std::once_flag history;
    std::call_once(history, [&] {
        for (int i = 0; i < 5000; ++i) {
            simulator().place_order(account.api_key, "ETHUSDT",
                                    {"BUY", "LIMIT", "0.01", "1000", ""});
        }
    });
    auto http = client();
    const httplib::Headers headers{{"X-MBX-APIKEY", account.api_key}};
    const std::string limit = std::to_string(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string target =
            "/api/v3/allOrders?" + binance_signed(account, "symbol=ETHUSDT&limit=" + limit);
        auto r = http->Get(target.c_str(), headers);
        if (!r || r->status != 200) {
            state.SkipWithError("allOrders failed");
            break;
        }
        bytes += r->body.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_BinanceAllOrders)->Arg(100)->Arg(1000)->UseRealTime();

// Many clients, each on its own connection, placing and cancelling: the engine-test shape.
void BM_ParallelClients(benchmark::State& state) {
    const auto account = simulator().binance_account();
    auto http = client();
    const httplib::Headers headers{{"X-MBX-APIKEY", account.api_key}};
    for (auto _ : state) {
        const std::string target =
            "/api/v3/order?" +
            binance_signed(account,
                           "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.001&"
                           "price=10000&newOrderRespType=ACK");
        auto r = http->Post(target.c_str(), headers, "", "application/x-www-form-urlencoded");
        if (!r || r->status != 200) {
            state.SkipWithError("order rejected");
            break;
        }
        const std::string open = "/api/v3/openOrders?" + binance_signed(account, "symbol=ETHBTC");
        auto o = http->Get(open.c_str(), headers);
        if (!o || o->status != 200) {
            state.SkipWithError("openOrders failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_ParallelClients)->Threads(1)->Threads(8)->Threads(64)->Threads(256)->UseRealTime();

}  // namespace
