#include "sim_fixture.h"

#include <chrono>

#include "exchange/client/request_budget.h"

namespace tarvel::client::testing {

std::unique_ptr<exchange_sim::Simulator> SimTest::sim_;

void SimTest::SetUpTestSuite() {
    sim_ = std::make_unique<exchange_sim::Simulator>();
    sim_->start(0);
}

void SimTest::TearDownTestSuite() {
    sim_.reset();
}

void SimTest::SetUp() {
    sim_->reset();
    // One simulator serves the whole suite, so its host's request budgets carry over otherwise.
    RequestBudget::reset_all();
}

exchange_sim::Simulator& SimTest::sim() {
    return *sim_;
}

exchange_sim::Account SimTest::account(const std::string& id) {
    return id == "binance" ? sim_->binance_account() : sim_->okx_account();
}

std::unique_ptr<Client> SimTest::open_with(const std::string& id,
                                           const std::map<std::string, std::string>& credentials,
                                           ClientOptions options) {
    options.base_url = sim_->url();
    if (options.request_timeout_ms == ClientOptions{}.request_timeout_ms) {
        options.request_timeout_ms = 10'000;
    }
    auto c = open_client(id, credentials, options);
    EXPECT_NE(c, nullptr);
    return c;
}

std::unique_ptr<Client> SimTest::open(const std::string& id, ClientOptions options) {
    const auto a = account(id);
    return open_with(id, {{"apiKey", a.api_key}, {"secret", a.secret}, {"password", a.passphrase}},
                     options);
}

int SimTest::requests(const std::string& route) {
    const auto log = sim_->request_log();
    const auto it = log.counts.find(route);
    return it == log.counts.end() ? 0 : it->second;
}

const std::string& VenueTest::api_key() const {
    api_key_ = account(venue().id).api_key;
    return api_key_;
}

void run_in_lock_step(FakeClock& clock, std::vector<std::thread>& threads, std::atomic<int>& live) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (live.load() > 0 && std::chrono::steady_clock::now() < give_up) {
        if (clock.wait_for_sleepers(live.load(), std::chrono::milliseconds(20)) &&
            live.load() > 0) {
            clock.advance_to_next_deadline();
        }
    }
    for (auto& t : threads) {
        t.join();
    }
    threads.clear();
}

}  // namespace tarvel::client::testing
