// Many clients at once, as an engine with many bots will be; run under ThreadSanitizer in CI.

#include <atomic>
#include <random>
#include <thread>

#include "sim_client.h"

namespace sim_test {
namespace {

using exchange_sim::Account;
using exchange_sim::Exchange;

class Concurrency : public SimFixture {};

double num(const std::string& s) {
    return std::stod(s);
}

TEST_F(Concurrency, ParallelTradersKeepBalancesConsistent) {
    constexpr int kTraders = 12;
    constexpr int kRounds = 30;
    std::vector<Account> traders;
    for (int i = 0; i < kTraders; ++i) {
        Account a;
        a.exchange = i % 2 == 0 ? Exchange::kBinance : Exchange::kOkx;
        a.api_key = "trader" + std::to_string(i);
        a.secret = "secret" + std::to_string(i);
        a.passphrase = a.exchange == Exchange::kOkx ? "pass" + std::to_string(i) : "";
        a.balances = {{"USDT", "100000"}, {"BTC", "0"}};
        sim_.create_account(a);
        traders.push_back(a);
    }
    std::atomic<int> failures{0};
    std::atomic<bool> trading{true};
    std::vector<std::thread> threads;
    for (int i = 0; i < kTraders; ++i) {
        threads.emplace_back([&, i] {
            std::mt19937 random(static_cast<unsigned>(i));
            const Account& a = traders[static_cast<std::size_t>(i)];
            BinanceClient binance(sim_.url(), a);
            OkxClient okx(sim_.url(), a);
            for (int round = 0; round < kRounds; ++round) {
                const std::string price = std::to_string(41000 + static_cast<int>(random() % 2000));
                if (a.exchange == Exchange::kBinance) {
                    const Reply r = binance.sign(
                        "POST", "/api/v3/order",
                        "symbol=BTCUSDT&side=BUY&type=LIMIT&timeInForce=GTC&quantity=0.01&price=" +
                            price);
                    if (r.status != 200) {
                        ++failures;
                        continue;
                    }
                    if (random() % 3 == 0) {
                        binance.sign("DELETE", "/api/v3/order",
                                     "symbol=BTCUSDT&orderId=" +
                                         std::to_string(r.json["orderId"].get<std::int64_t>()));
                    }
                    if (binance.sign("GET", "/api/v3/allOrders", "symbol=BTCUSDT&limit=10")
                            .status != 200) {
                        ++failures;
                    }
                } else {
                    const Reply r = okx.post(
                        "/api/v5/trade/order",
                        R"({"instId":"BTC-USDT","tdMode":"cash","side":"buy","ordType":"limit","px":")" +
                            price + R"(","sz":"0.01"})");
                    if (r.json["code"] != "0") {
                        ++failures;
                        continue;
                    }
                    if (random() % 3 == 0) {
                        okx.post("/api/v5/trade/cancel-order",
                                 R"({"instId":"BTC-USDT","ordId":")" +
                                     r.json["data"][0]["ordId"].get<std::string>() + R"("})");
                    }
                    if (okx.get("/api/v5/trade/orders-pending?instType=SPOT").json["code"] != "0") {
                        ++failures;
                    }
                }
            }
        });
    }
    std::thread mover([&] {
        int step = 0;
        while (trading.load()) {
            const std::string price = std::to_string(40000 + (step++ * 137) % 4000);
            sim_.set_price(Exchange::kBinance, "BTCUSDT", price);
            sim_.set_price(Exchange::kOkx, "BTC-USDT", price);
            std::this_thread::yield();
        }
    });
    for (auto& t : threads) {
        t.join();
    }
    trading = false;
    mover.join();
    EXPECT_EQ(failures.load(), 0);

    // Whatever interleaving happened, each account's money adds up.
    for (const Account& a : traders) {
        for (const auto& o : sim_.orders(a.api_key, "", true)) {
            sim_.cancel_order(a.api_key, o.order_id);
        }
        double spent = 0;
        double bought = 0;
        double fees = 0;
        const auto orders = sim_.orders(a.api_key);
        EXPECT_EQ(orders.size(), static_cast<std::size_t>(kRounds)) << a.api_key;
        for (const auto& o : orders) {
            spent += num(o.quote_quantity);
            bought += num(o.executed_quantity);
            fees += num(o.fee);
        }
        const auto balances = sim_.balances(a.api_key);
        EXPECT_EQ(balances.at("USDT").locked, "0") << a.api_key;
        EXPECT_NEAR(num(balances.at("USDT").free), 100000 - spent, 1e-6) << a.api_key;
        EXPECT_NEAR(num(balances.at("BTC").free), bought - fees, 1e-9) << a.api_key;
    }
}

TEST(RandomWalk, IsReproducibleFromTheSeed) {
    auto walk = [](std::uint64_t seed) {
        auto config = exchange_sim::default_config();
        config.seed = seed;
        exchange_sim::Simulator sim(config);
        for (int i = 0; i < 50; ++i) {
            sim.random_walk_step();
        }
        return std::vector<std::string>{sim.price(Exchange::kBinance, "BTCUSDT"),
                                        sim.price(Exchange::kOkx, "ETH-BTC")};
    };
    EXPECT_EQ(walk(7), walk(7));
    EXPECT_NE(walk(7), walk(8));
    EXPECT_NE(walk(7)[0], "42000");
}

}  // namespace
}  // namespace sim_test
