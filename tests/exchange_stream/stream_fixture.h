#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <exchange_sim/simulator.h>

#include "exchange/stream/stream_hub.h"

namespace tarvel::stream::testing {

// What a hub delivered, for the test thread to wait on (each wait bounded).
class Recorder {
  public:
    void price(const PriceUpdate& p);
    void order(const OrderUpdate& o);
    void balance(const BalanceUpdate& b);
    void status(const StreamStatus& s);

    // Waits until pred holds over what came, at most `bound`; true when it held.
    bool wait(const std::function<bool(const Recorder&)>& pred,
              std::chrono::milliseconds bound = std::chrono::seconds(10));

    // Read under the recorder's lock (inside wait's predicate) or after a wait.
    std::vector<PriceUpdate> prices;
    std::vector<OrderUpdate> orders;
    std::vector<BalanceUpdate> balances;
    std::vector<StreamStatus> statuses;

    bool has_price(const std::string& pair, double last) const;
    int lives(StreamKind kind) const;
    int gaps(StreamKind kind) const;
    int losses(StreamKind kind) const;

    // Copies taken under the lock.
    std::vector<OrderUpdate> orders_copy() const;
    std::vector<StreamStatus> statuses_copy() const;
    std::vector<PriceUpdate> prices_copy() const;

  private:
    void notify();
    mutable std::mutex mutex_;
    std::condition_variable cv_;
};

// Short timers, so that a dead connection is found and a lost one comes back within a test.
Timing fast_timing();

// The simulator with its streams on loopback, and hubs that point at it.
class StreamFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A hub for the simulator's first account of the exchange, its handlers on the recorder.
    std::unique_ptr<StreamHub> hub(const std::string& exchange, Recorder& recorder,
                                   const std::function<void(StreamOptions&)>& adjust = {});
    exchange_sim::Exchange sim_exchange(const std::string& exchange) const;
    exchange_sim::Account account(const std::string& exchange) const;
    static std::string symbol(const std::string& exchange, const std::string& pair);

    std::unique_ptr<exchange_sim::Simulator> sim_;
};

}  // namespace tarvel::stream::testing
