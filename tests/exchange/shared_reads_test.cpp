// Forced refreshes of one adapter called by many bots at once: one read in flight, shared by the
// callers that came while it was under way, and never an answer older than a caller's call.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "adapter_fixture.h"

namespace tarvel {
namespace {

using exchange_sim::FaultKind;
using testing::AdapterTest;
using testing::fault;

struct ReadVenue {
    std::string id;
    const char* account_path;  // what the balance read asks
    const char* tickers_path;
};

const ReadVenue kReadVenues[] = {
    {"binance", "/api/v3/account", "/api/v3/ticker/price"},
    {"okx", "/api/v5/account/balance", "/api/v5/market/tickers"},
};

class SharedReadsTest : public AdapterTest, public ::testing::WithParamInterface<ReadVenue> {
  protected:
    std::shared_ptr<Exchange> adapter() { return GetParam().id == "okx" ? okx() : binance(); }

    std::string account_key() const {
        return GetParam().id == "okx" ? sim.okx_account().api_key : sim.binance_account().api_key;
    }

    // Spins until the condition holds (other threads reaching a wait), bounded.
    static bool until(const std::function<bool()>& done) {
        for (long i = 0; i < 400'000'000 && !done(); ++i) {
            std::this_thread::yield();
        }
        return done();
    }

    // Moves the fake time to each pause's end until the threads are done.
    void advance_until_done(std::vector<std::thread>& threads, std::atomic<int>& done) {
        const int all = static_cast<int>(threads.size());
        until([&] {
            if (done.load() == all) {
                return true;
            }
            fake.clock->advance_to_next_deadline();
            return false;
        });
        EXPECT_EQ(done.load(), all);
        for (auto& t : threads) {
            t.join();
        }
    }

    testing::ManualClock fake;
};

// The first caller's read is held on the fake clock (a throttled answer makes it wait); eight more
// callers come while it is under way. They must not take its answer, since it was asked before
// their calls, and must not make eight reads: they share the one that follows it.
TEST_P(SharedReadsTest, CallersThatComeDuringAReadShareTheNextOneAndNeverTheEarlierAnswer) {
    for (const bool balances : {true, false}) {
        SCOPED_TRACE(balances ? "balances" : "tickers");
        const auto e = adapter();
        EXPECT_GT(e->get_price("ETH/USDT"), 0.0);
        sim.clear_request_log();
        const std::string path = balances ? GetParam().account_path : GetParam().tickers_path;
        const auto reads = [&] { return balances ? e->balance_reads() : e->ticker_reads(); };
        const auto refresh = [&] {
            if (balances) {
                EXPECT_TRUE(e->balance_refresh());
            } else {
                e->tickers_refresh();
            }
        };
        const std::uint64_t before = reads().reads;

        sim.inject_fault(fault(FaultKind::kRateLimited, path));
        std::atomic<int> done{0};
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            refresh();
            ++done;
        });
        ASSERT_TRUE(fake.clock->wait_for_sleepers(1));  // throttled, waiting to try again
        ASSERT_EQ(requests("GET " + path), 1);

        constexpr int kLate = 8;
        for (int i = 0; i < kLate; ++i) {
            threads.emplace_back([&] {
                refresh();
                ++done;
            });
        }
        ASSERT_TRUE(until([&] { return reads().waiting == kLate; }));
        advance_until_done(threads, done);

        // The first read: its throttled request and the one after the wait; then one read for the
        // eight that came meanwhile.
        EXPECT_EQ(requests("GET " + path), 3);
        EXPECT_EQ(reads().reads, before + 2);
        EXPECT_EQ(reads().waiting, 0);
    }
}

// A caller that asks after a change (a fill) gets a read made after it, also while other callers
// keep reading: every thread sees the change it made before its own call.
TEST_P(SharedReadsTest, EachCallerSeesWhatChangedBeforeItsCall) {
    const auto e = adapter();
    const std::string key = account_key();
    sim.clear_request_log();
    constexpr int kThreads = 6;
    constexpr int kRounds = 20;
    std::atomic<int> stale{0};
    std::atomic<int> serial{0};
    std::mutex change;  // one change and its read-back at a time per thread, changes in order
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < kRounds; ++round) {
                int value = 0;
                {
                    std::lock_guard lock(change);
                    value = 1000 + ++serial;
                    sim.set_balance(key, "USDT", std::to_string(value));
                }
                EXPECT_TRUE(e->balance_refresh());
                // Later threads may have raised it since; it never reads below this thread's.
                if (e->get_balance("USDT") < value) {
                    ++stale;
                }
            }
            ++done;
        });
    }
    // OKX's request budget makes a caller wait now and then.
    advance_until_done(threads, done);
    EXPECT_EQ(stale.load(), 0);
    EXPECT_EQ(e->get_balance("USDT"), 1000 + kThreads * kRounds);
    // Shared where they overlapped, never more than one read a call.
    EXPECT_LE(e->balance_reads().reads, static_cast<std::uint64_t>(kThreads * kRounds));
    EXPECT_EQ(requests(std::string("GET ") + GetParam().account_path),
              static_cast<int>(e->balance_reads().reads));
}

// A read that fails is the outcome of every caller that shared it, and the next call reads again.
TEST_P(SharedReadsTest, AFailedReadIsEveryWaitersOutcomeAndTheNextCallReadsAgain) {
    const auto e = adapter();
    e->balance_refresh();
    const auto usdt = e->get_balance("USDT");
    sim.clear_request_log();
    sim.set_balance(account_key(), "USDT", "77");
    // Throttled five times: the retries give up, and the cache keeps what it held.
    auto f = fault(FaultKind::kRateLimited, GetParam().account_path, 5);
    sim.inject_fault(f);
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        failed += e->balance_refresh() ? 0 : 1;
        ++done;
    });
    ASSERT_TRUE(fake.clock->wait_for_sleepers(1));
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            failed += e->balance_refresh() ? 0 : 1;
            ++done;
        });
    }
    ASSERT_TRUE(until([&] { return e->balance_reads().waiting == 4; }));
    advance_until_done(threads, done);
    // The first read gave up after its five refusals; the four that waited shared one read,
    // which came through.
    EXPECT_EQ(failed.load(), 1);
    EXPECT_EQ(requests(std::string("GET ") + GetParam().account_path), 6);
    EXPECT_EQ(e->get_balance("USDT"), 77.0);
    EXPECT_NE(usdt, 77.0);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, SharedReadsTest, ::testing::ValuesIn(kReadVenues),
                         [](const auto& info) { return info.param.id; });

}  // namespace
}  // namespace tarvel
