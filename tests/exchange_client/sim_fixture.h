#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <exchange_sim/simulator.h>

#include "base/clock.h"
#include "exchange/client/client.h"

namespace tarvel::client::testing {

// What a test needs to talk to one exchange of the simulator.
struct Venue {
    std::string id;          // "binance" / "okx"
    std::string sim_symbol;  // "BTCUSDT" / "BTC-USDT"
    exchange_sim::Exchange exchange;
};

inline void PrintTo(const Venue& v, std::ostream* os) {
    *os << v.id;
}

inline std::string venue_name(const ::testing::TestParamInfo<Venue>& info) {
    return info.param.id;
}

// One simulator per test suite on an ephemeral loopback port, reset before each test.
class SimTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static exchange_sim::Simulator& sim();
    static exchange_sim::Account account(const std::string& id);
    // A client with the simulator's demo account of that exchange.
    static std::unique_ptr<Client> open(const std::string& id, ClientOptions options = {});
    // A client with other credentials.
    static std::unique_ptr<Client> open_with(const std::string& id,
                                             const std::map<std::string, std::string>& credentials,
                                             ClientOptions options = {});
    static int requests(const std::string& route);

  private:
    static std::unique_ptr<exchange_sim::Simulator> sim_;
};

class VenueTest : public SimTest, public ::testing::WithParamInterface<Venue> {
  protected:
    const Venue& venue() const { return GetParam(); }
    std::unique_ptr<Client> client(ClientOptions options = {}) { return open(venue().id, options); }
    const std::string& api_key() const;

  private:
    mutable std::string api_key_;
};

inline ClientOptions with_timeout(long request_timeout_ms) {
    ClientOptions o;
    o.request_timeout_ms = request_timeout_ms;
    return o;
}

// A resting buy placed as if from outside the application.
inline exchange_sim::OrderRequest outside_buy(std::string quantity, std::string price) {
    exchange_sim::OrderRequest r;
    r.side = "BUY";
    r.quantity = std::move(quantity);
    r.price = std::move(price);
    return r;
}

// Runs the workers until all have ended (each lowers `live` as it ends) on a manual clock that
// moves to the next deadline only while every live worker sleeps, so that no time passes while a
// request is on its way and the exchange's limits see what the client's budget decided.
void run_in_lock_step(FakeClock& clock, std::vector<std::thread>& threads, std::atomic<int>& live);

const Venue kBinance{"binance", "BTCUSDT", exchange_sim::Exchange::kBinance};
const Venue kOkx{"okx", "BTC-USDT", exchange_sim::Exchange::kOkx};

}  // namespace tarvel::client::testing
