// The credential test's thread and the panels that come and go around it: panels destroyed while
// their tests run (the page rebuilt), both exchanges tested at once, and saves of one exchange
// that overtake each other. Run under ThreadSanitizer this shows that the answer reaches the GUI
// thread in order and never a freed panel. Nothing here is drawn.
#include <QPointer>

#include "keys_fixture.h"

namespace tarvel {
namespace {

using testing::StoredRow;

class KeysThreadTest : public testing::KeysPanelTest {
  protected:
    exchange_sim::Config make_config() override {
        auto config = exchange_sim::default_config();
        exchange_sim::Account second;
        second.exchange = exchange_sim::Exchange::kBinance;
        second.api_key = "second-binance-account-api-key-0123456789";
        second.secret = "second-binance-account-secret-0123456789";
        second.balances = {{"USDT", "1000"}};
        config.accounts.push_back(second);
        return config;
    }

    static std::string account_request(const std::string& name) {
        return name == "okx" ? "GET /api/v5/account/balance" : "GET /api/v3/account";
    }
    // Waits until the exchange has been asked what the fault holds back (on Binance already
    // while the adapter opens): the test is then sure to be still running.
    bool held_back(const std::string& name) {
        return drive([&] {
            const auto counts = sim->request_log().counts;
            const auto it = counts.find(account_request(name));
            return it != counts.end() && it->second >= 1;
        });
    }

    // The page rebuilt: its panels are deleted as Qt deletes replaced widgets.
    void rebuild_page() {
        std::vector<QPointer<ExchangeKeys>> gone;
        for (auto& panel : panels) {
            gone.emplace_back(panel.get());
            panel.release()->deleteLater();
        }
        panels.clear();
        ASSERT_TRUE(drive([&] {
            for (const auto& p : gone) {
                if (p) {
                    return false;
                }
            }
            return true;
        }));
    }

    static bool all_answered() {
        return drive([] { return ExchangeKeys::key_tests_running() == 0; });
    }
};

TEST_F(KeysThreadTest, PanelsDestroyedWhileTheirTestsRunStillStoreTheAnswers) {
    const auto binance = sim->binance_account();
    const auto okx = sim->okx_account();
    sim->inject_fault(testing::slow_balance("binance", 1200, true));
    sim->inject_fault(testing::slow_balance("okx", 1200, true));
    auto& binance_panel = open_panel("binance");
    auto& okx_panel = open_panel("okx");
    enter(binance_panel, binance.api_key, binance.secret);
    enter(okx_panel, okx.api_key, okx.secret, okx.passphrase);
    save(binance_panel);
    save(okx_panel);
    EXPECT_EQ(ExchangeKeys::key_tests_running(), 2);
    ASSERT_TRUE(held_back("binance"));
    ASSERT_TRUE(held_back("okx"));
    ASSERT_TRUE(binance_panel.testing());
    ASSERT_TRUE(okx_panel.testing());

    rebuild_page();
    EXPECT_EQ(ExchangeKeys::key_tests_running(), 2);
    ASSERT_TRUE(all_answered());

    EXPECT_EQ(stored("binance").public_key, binance.api_key);
    EXPECT_EQ(stored("binance").good_key, "1");
    EXPECT_EQ(store->decrypt_exchange_secret(stored("binance").secret_key), binance.secret);
    EXPECT_EQ(stored("okx").public_key, okx.api_key);
    EXPECT_EQ(stored("okx").good_key, "1");
    EXPECT_EQ(store->decrypt_exchange_secret(stored("okx").password), okx.passphrase);
    EXPECT_EQ(store->get_exchange("okx")->secret_key(), okx.secret);
    EXPECT_EQ(store->working_exchanges(), (std::vector<std::string>{"Binance", "Okx"}));

    auto& again = open_panel("okx");
    EXPECT_EQ(info(again), "Working keys");
}

TEST_F(KeysThreadTest, APanelDestroyedWhileRefusedKeysAreTestedStoresNothing) {
    const auto okx = sim->okx_account();
    auto& panel = open_panel("okx");
    enter(panel, okx.api_key, "a-wrong-secret-of-some-length-0123456789", okx.passphrase);
    sim->inject_fault(testing::slow_balance("okx", 800, true));
    save(panel);
    ASSERT_TRUE(held_back("okx"));
    ASSERT_TRUE(panel.testing());
    rebuild_page();
    ASSERT_EQ(ExchangeKeys::key_tests_running(), 1);
    ASSERT_TRUE(all_answered());
    EXPECT_EQ(stored("okx"), (StoredRow{"", "", "", "0"}));
    EXPECT_FALSE(store->get_exchange("okx")->good_key());
}

TEST_F(KeysThreadTest, KeysClearedOnTheRebuiltPageStayClearedWhenTheEarlierTestAnswers) {
    const auto binance = sim->binance_account();
    auto& first = open_panel("binance");
    enter(first, binance.api_key, binance.secret);
    sim->inject_fault(testing::slow_balance("binance", 1500, true));
    save(first);
    ASSERT_TRUE(held_back("binance"));
    rebuild_page();
    ASSERT_EQ(ExchangeKeys::key_tests_running(), 1);

    auto& second = open_panel("binance");
    enter(second, "a-key-without-secret", "");
    save(second);
    EXPECT_EQ(info(second), "Saved!");
    ASSERT_TRUE(all_answered());
    EXPECT_EQ(stored("binance"), (StoredRow{"a-key-without-secret", "", "", "0"}));
    EXPECT_FALSE(store->get_exchange("binance")->good_key());
    EXPECT_EQ(store->get_exchange("binance")->secret_key(), "");
    EXPECT_EQ(info(second), "Saved!");
}

TEST_F(KeysThreadTest, ALaterSaveThatAnswersFirstIsWhatStays) {
    const auto first_account = sim->binance_account();
    const auto second_account = sim->accounts().back();
    ASSERT_NE(first_account.api_key, second_account.api_key);

    // Two panels of the exchange at once: the first one's test is slow, the second one's is not.
    auto& slow = open_panel("binance");
    enter(slow, first_account.api_key, first_account.secret);
    sim->inject_fault(testing::slow_balance("binance", 2500, true));
    save(slow);
    ASSERT_TRUE(held_back("binance"));

    auto& fast = open_panel("binance");
    enter(fast, second_account.api_key, second_account.secret);
    save(fast);
    ASSERT_TRUE(answered(fast));
    EXPECT_EQ(info(fast), "Success!");
    EXPECT_TRUE(slow.testing());

    ASSERT_TRUE(answered(slow));
    // The slow test passed, but a later save had stored other keys: the slow panel claims
    // nothing and the later keys stay.
    EXPECT_EQ(info(slow), "");
    EXPECT_EQ(stored("binance").public_key, second_account.api_key);
    EXPECT_EQ(store->decrypt_exchange_secret(stored("binance").secret_key), second_account.secret);
    EXPECT_EQ(store->get_exchange("binance")->public_key(), second_account.api_key);
}

}  // namespace
}  // namespace tarvel
