#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "adapter_fixture.h"
#include "exceptions/exceptions.h"
#include "repository/db.h"
#include "repository/exchange_model.h"
#include "repository/unit_of_work.h"
#include "settings/settings.h"
#include "support/log_capture.h"

namespace tarvel {
namespace {

using testing::AdapterTest;

// The registry over a real settings store and exchanges table, in memory.
class RegistryTest : public AdapterTest {
  protected:
    void SetUp() override {
        AdapterTest::SetUp();
        db::init_db("sqlite://");
        Settings::reset_shared_state();
        store = std::make_unique<Settings>();
        store->set("secret_key", "registry test installation secret");
    }

    // A stored exchange row and its settings entry.
    std::shared_ptr<ExchangeEntry> configure(const std::string& name, const std::string& key,
                                             const std::string& secret, const std::string& password,
                                             bool good) {
        auto row = std::make_shared<ExchangeModel>();
        row->name = name;
        row->public_key = key;
        row->secret_key = store->encrypt_exchange_secret(secret);
        row->password = password.empty() ? "" : store->encrypt_exchange_secret(password);
        row->good_key = good;
        db::UnitOfWork::current()->add(row);
        ExchangeModel::commit();
        store->set_exchange(*row);
        return store->get_exchange(name);
    }

    std::shared_ptr<ExchangeEntry> configure_binance(bool good = true, std::string secret = "") {
        const auto a = sim.binance_account();
        return configure("binance", a.api_key, secret.empty() ? a.secret : secret, "", good);
    }

    std::shared_ptr<ExchangeEntry> configure_okx(bool good = true) {
        const auto a = sim.okx_account();
        return configure("okx", a.api_key, a.secret, a.passphrase, good);
    }

    testing::ManualClock fake;
    // Made once the database is open: the store reads it when constructed.
    std::unique_ptr<Settings> store;
};

TEST_F(RegistryTest, InitOpensTheWorkingExchangesInEntryOrderEachWithItsRefresher) {
    configure_binance();
    configure_okx();
    Exchanges registry;
    EXPECT_FALSE(registry.inited());
    registry.init(*store);
    EXPECT_TRUE(registry.inited());
    const auto adapters = Exchanges::exchanges();
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[0]->id(), "binance");
    EXPECT_EQ(adapters[1]->id(), "okx");
    EXPECT_NE(dynamic_cast<Binance*>(adapters[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<Okx*>(adapters[1].get()), nullptr);
    EXPECT_EQ(registry.get("binance"), adapters[0]);
    EXPECT_EQ(registry.get("okx"), adapters[1]);
    // Another registry object shares the adapters.
    Exchanges other;
    other.init(*store);
    EXPECT_EQ(other.get("okx"), adapters[1]);
    EXPECT_EQ(Exchanges::exchanges().size(), 2u);

    // Both refreshers run: a listened pair is fetched by each on its next pass.
    ASSERT_TRUE(fake.clock->wait_for_sleepers(2));
    sim.clear_request_log();
    Exchange::add_pair_listen("ETH/USDT");
    fake.clock->advance(1);
    ASSERT_TRUE(fake.clock->wait_for_sleepers(2));
    EXPECT_EQ(requests("GET /api/v3/ticker/price"), 1);
    EXPECT_EQ(requests("GET /api/v5/market/tickers"), 1);
    EXPECT_EQ(adapters[0]->get_price("ETH/USDT"), 2200.0);
    EXPECT_EQ(adapters[1]->get_price("ETH/USDT"), 2200.0);
    end_refreshers(*fake.clock, adapters);
}

TEST_F(RegistryTest, KeysRejectedAtStartUpAreMarkedNotWorkingAndTheAdapterStays) {
    const auto entry = configure_binance(true, "a secret the exchange does not know");
    Exchanges registry;
    registry.init(*store);
    EXPECT_FALSE(entry->good_key());
    EXPECT_FALSE(ExchangeModel::get_key("binance")->good_key);
    const auto adapter = registry.get("binance");
    ASSERT_NE(adapter, nullptr);
    EXPECT_FALSE(adapter->good());
    EXPECT_EQ(Exchanges::exchanges(), std::vector<std::shared_ptr<Exchange>>{adapter});
}

TEST_F(RegistryTest, GetWaitsPrintingTheFlagEachSecondUntilInitHasEnded) {
    configure_binance();
    Exchanges registry;
    std::shared_ptr<Exchange> got;
    ::testing::internal::CaptureStdout();
    std::thread caller([&] { got = registry.get("binance"); });
    ASSERT_TRUE(fake.clock->wait_for_sleepers(1));
    fake.clock->advance(1);
    ASSERT_TRUE(fake.clock->wait_for_sleepers(1));
    EXPECT_EQ(got, nullptr);

    registry.start_init(*store);  // a daemon thread of its own
    for (long i = 0; i < 200'000'000 && !registry.inited(); ++i) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(registry.inited());
    // The waiting caller and the new refresher both sleep; one second wakes the caller.
    ASSERT_TRUE(fake.clock->wait_for_sleepers(2));
    fake.clock->advance(1);
    caller.join();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "False\nFalse\n");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got, Exchanges::exchanges().at(0));
    ASSERT_TRUE(fake.clock->wait_for_sleepers(1));
    end_refreshers(*fake.clock, {got});
}

TEST_F(RegistryTest, AnExchangeThatCannotBeOpenedIsLoggedAndInitStillEnds) {
    configure("kraken", "k", "kraken secret", "", true);
    configure_binance();
    Exchanges registry;
    testing::LogCapture capture;
    registry.init(*store);
    EXPECT_TRUE(registry.inited());
    const auto errors = capture.messages("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "Unable to open the exchange kraken. Reason: Exchange kraken is not "
              "supported by " +
                  client::client_library_name());
    EXPECT_EQ(registry.get("kraken"), nullptr);
    const auto adapters = Exchanges::exchanges();
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0]->id(), "binance");
    EXPECT_TRUE(store->get_exchange("kraken")->good_key());  // only a not-good adapter marks it
    ASSERT_TRUE(fake.clock->wait_for_sleepers(1));
    end_refreshers(*fake.clock, adapters);
}

TEST_F(RegistryTest, ExchangesWithoutWorkingKeysHaveNoAdapter) {
    configure_binance(false);
    Exchanges registry;
    registry.init(*store);
    EXPECT_EQ(registry.get("binance"), nullptr);
    EXPECT_EQ(registry.get("okx"), nullptr);  // no entry at all
    EXPECT_TRUE(Exchanges::exchanges().empty());
    EXPECT_EQ(sim.request_log().total, 0);
}

TEST_F(RegistryTest, ThreadsAskingAtOnceForANewExchangeGetOneAdapter) {
    const auto entry = configure_binance(false);
    Exchanges registry;
    registry.init(*store);
    // Keys marked working after start-up: the first get opens the adapter.
    entry->set_good_key(true);
    sim.clear_request_log();
    std::vector<std::shared_ptr<Exchange>> got(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < got.size(); ++i) {
        threads.emplace_back([&, i] { got[i] = registry.get("binance"); });
    }
    for (auto& t : threads) {
        t.join();
    }
    ASSERT_NE(got[0], nullptr);
    for (const auto& adapter : got) {
        EXPECT_EQ(adapter, got[0]);
    }
    EXPECT_EQ(Exchanges::exchanges().size(), 1u);
    EXPECT_EQ(requests("GET /api/v3/exchangeInfo"), 1);
    ASSERT_TRUE(fake.clock->wait_for_sleepers(1));
    const auto adapter = got[0];
    got.clear();
    end_refreshers(*fake.clock, {adapter});
}

TEST_F(RegistryTest, KeyTestTellsWorkingKeysAndNeverRaises) {
    const auto b = sim.binance_account();
    const auto o = sim.okx_account();
    struct Case {
        std::string name, key, secret, password;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"binance", b.api_key, b.secret, "", true},
        {"binance", b.api_key, "wrong secret for binance", "", false},
        {"binance", "unknown-key", b.secret, "", false},
        {"okx", o.api_key, o.secret, o.passphrase, true},
        {"okx", o.api_key, o.secret, "wrong pass phrase", false},
        {"okx", o.api_key, o.secret, "", false},
        {"kraken", "k", "kraken secret", "kraken pass", false},
    };
    for (const auto& c : cases) {
        ::testing::internal::CaptureStdout();
        bool result = !c.expected;
        EXPECT_NO_THROW(result = Exchanges::key_test(c.name, c.key, c.secret, c.password));
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.expected) << c.name << " " << c.key;
        EXPECT_EQ(printed.find(c.secret), std::string::npos) << printed;
        if (!c.password.empty()) {
            EXPECT_EQ(printed.find(c.password), std::string::npos) << printed;
        }
    }
    EXPECT_TRUE(Exchanges::exchanges().empty());

    // An unreachable host: nothing listens on the port of a stopped simulator.
    exchange_sim::Simulator gone;
    gone.start();
    const std::string url = gone.url();
    gone.stop();
    Exchanges::set_connection(Record{{"base_url", url}, {"connect_timeout_ms", 2000}});
    bool result = true;
    EXPECT_NO_THROW(result = Exchanges::key_test("binance", b.api_key, b.secret, ""));
    EXPECT_FALSE(result);
}

TEST_F(RegistryTest, ExchangeInitBuildsTheVariantOfTheId) {
    const auto b = sim.binance_account();
    const auto o = sim.okx_account();
    const auto binance = Exchanges::exchange_init("binance", b.api_key, b.secret, "ignored");
    EXPECT_NE(dynamic_cast<Binance*>(binance.get()), nullptr);
    EXPECT_TRUE(binance->good());
    const auto okx = Exchanges::exchange_init("okx", o.api_key, o.secret, o.passphrase);
    EXPECT_NE(dynamic_cast<Okx*>(okx.get()), nullptr);
    EXPECT_TRUE(okx->good());
    EXPECT_THROW(Exchanges::exchange_init("kraken", "k", "s", "p"), OperationalException);
    EXPECT_EQ(Exchanges::available, (std::vector<std::string>{"binance", "okx"}));
}

}  // namespace
}  // namespace tarvel
