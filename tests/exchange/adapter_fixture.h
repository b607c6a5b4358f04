#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <exchange_sim/simulator.h>

#include "base/clock.h"
#include "exchange/binance.h"
#include "exchange/exchange.h"
#include "exchange/exchanges.h"
#include "exchange/okx.h"
#include "support/temp_dir.h"

namespace tarvel::testing {

// One simulator on an ephemeral loopback port per test, a working directory of the test's own
// (the first adapter of a process puts its log file there), and fresh process-wide adapter state.
//
// A refresher started by a test keeps its adapter alive after the test, blocked on that test's
// fake clock; the adapter's idle connections then hold the simulator's stop for its keep-alive
// time, so tests end their refreshers with end_refresher() where they can.
class AdapterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Exchange::reset_shared_state();
        Exchanges::reset_shared_state();
        sim.start();
        Exchanges::set_connection(connection());
    }

    void TearDown() override {
        // Refreshers still running find nothing to listen to and no test simulator to call.
        Exchange::reset_shared_state();
        // Registered adapters go now, closing their connections before the simulator stops.
        Exchanges::reset_shared_state();
        Exchanges::set_connection(Record::object());
    }

    Record connection() const {
        return Record{
            {"base_url", sim.url()}, {"connect_timeout_ms", 2000}, {"request_timeout_ms", 2000}};
    }

    std::shared_ptr<Exchange> binance(const std::string& key = "", const std::string& secret = "") {
        const auto account = sim.binance_account();
        return std::make_shared<Binance>("binance", key.empty() ? account.api_key : key,
                                         secret.empty() ? account.secret : secret, connection());
    }

    std::shared_ptr<Exchange> okx(const std::string& passphrase = "") {
        const auto account = sim.okx_account();
        return std::make_shared<Okx>("okx", account.api_key, account.secret,
                                     passphrase.empty() ? account.passphrase : passphrase,
                                     connection());
    }

    static std::shared_ptr<Exchange> keep(std::shared_ptr<Exchange> adapter) {
        // Held to the end of the process on purpose: see the class comment.
        static auto* kept = new std::vector<std::shared_ptr<Exchange>>();
        static auto* mutex = new std::mutex();
        std::lock_guard lock(*mutex);
        kept->push_back(adapter);
        return adapter;
    }

    // Waits until the refresher thread has let its adapter go, which it does only when it ends:
    // `others` is the number of references held apart from the refresher's.
    static bool ended(const std::shared_ptr<Exchange>& adapter, long others = 1,
                      long spins = 200'000'000) {
        for (long i = 0; i < spins && adapter.use_count() > others; ++i) {
            std::this_thread::yield();
        }
        return adapter.use_count() == others;
    }

    // Ends the refreshers of these adapters the way an adapter's life ends them: an
    // authentication error; then a second of fake time lets each see it. A refresher caught
    // between its look at the adapter and its pause (inside a refresh, say) sleeps once more
    // before it looks again, so the time moves on a second at a time until it has gone. The
    // registry's references are dropped first.
    void end_refreshers(FakeClock& clock, const std::vector<std::shared_ptr<Exchange>>& adapters) {
        Exchanges::reset_shared_state();
        std::vector<long> counts;
        for (const auto& adapter : adapters) {
            // Counted while the refresher surely holds its reference: once the adapter fails, a
            // refresher that starts late may see it and end at once.
            counts.push_back(adapter.use_count());
            sim.inject_fault(auth_fault_on_balance(adapter->id()));
            adapter->balance_refresh();
            ASSERT_FALSE(adapter->good());
        }
        for (std::size_t i = 0; i < adapters.size(); ++i) {
            bool gone = false;
            for (int second = 0; second < 120 && !gone; ++second) {
                clock.advance(1);
                gone = ended(adapters[i], counts[i] - 1, 2'000'000);
            }
            ASSERT_TRUE(gone) << adapters[i]->id();
        }
    }

    static exchange_sim::Fault auth_fault_on_balance(const std::string& id) {
        exchange_sim::Fault f;
        f.kind = exchange_sim::FaultKind::kAuthError;
        f.endpoint = id == "okx" ? "/api/v5/account/balance" : "/api/v3/account";
        return f;
    }

    int requests(const std::string& what) const {
        const auto log = sim.request_log();
        const auto it = log.counts.find(what);
        return it == log.counts.end() ? 0 : it->second;
    }

    TempDir dir;
    ScopedCwd cwd{dir.path()};
    exchange_sim::Simulator sim;
};

inline exchange_sim::Fault fault(exchange_sim::FaultKind kind, const std::string& endpoint = "",
                                 int count = 1) {
    exchange_sim::Fault f;
    f.kind = kind;
    f.endpoint = endpoint;
    f.count = count;
    // Throttling waits no longer than the adapter's first back-off, so that the back-off is what
    // a test sees; a test about Retry-After sets its own.
    f.retry_after_s = 1;
    return f;
}

// A manual fake clock installed for the test's scope.
struct ManualClock {
    std::shared_ptr<FakeClock> clock =
        std::make_shared<FakeClock>(1'700'000'000'000, FakeClock::Mode::kManual);
    ScopedClock scoped{clock};
};

// An auto-advancing fake clock: back-offs cost no real time and are recorded.
struct AutoClock {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    ScopedClock scoped{clock};
};

}  // namespace tarvel::testing
