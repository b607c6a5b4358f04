#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "sim_fixture.h"

namespace tarvel::client::testing {
namespace {

class ThreadsTest : public VenueTest {};

// One client, eight threads at once, each with its own mix of reads and order round trips.
TEST_P(ThreadsTest, OneClientFromEightThreads) {
    // OKX's request limits hold the threads for seconds: the time moves only while all of them
    // wait, instead of the test waiting it out.
    auto clock = std::make_shared<FakeClock>(clock::utc_ms(), FakeClock::Mode::kManual);
    ScopedClock fake_clock(clock);
    auto c = client();
    c->load_markets();
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    std::atomic<int> live{8};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            try {
                for (int i = 0; i < 8; ++i) {
                    EXPECT_EQ(c->fetch_tickers({"BTC/USDT", "ETH/USDT"}).size(), 2u);
                    EXPECT_TRUE(c->fetch_balance().contains("USDT"));
                    const double price = 30000.0 + t * 100 + i;
                    const std::string id =
                        c->create_order("BTC/USDT", "limit", "buy", 0.0002, price)["id"]
                            .get<std::string>();
                    EXPECT_EQ(c->fetch_order(id, "BTC/USDT")["price"], price);
                    c->cancel_order(id, "BTC/USDT");
                    if (t % 4 == 0) {
                        c->load_markets();
                    }
                }
            } catch (const std::exception& e) {
                std::lock_guard lock(failures_mutex);
                failures.emplace_back(e.what());
            }
            --live;
        });
    }
    run_in_lock_step(*clock, threads, live);
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_TRUE(c->fetch_open_orders("BTC/USDT").empty());
    EXPECT_EQ(sim().orders(api_key(), venue().sim_symbol).size(), 64u);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, ThreadsTest, ::testing::Values(kBinance, kOkx), venue_name);

}  // namespace
}  // namespace tarvel::client::testing
