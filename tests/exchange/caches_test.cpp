#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "adapter_fixture.h"
#include "exceptions/exceptions.h"
#include "exchange/common.h"
#include "support/log_capture.h"

namespace tarvel {
namespace {

using Venue = exchange_sim::Exchange;
using exchange_sim::FaultKind;
using testing::AdapterTest;
using testing::fault;

constexpr const char* kBinanceTickers = "GET /api/v3/ticker/price";
constexpr const char* kBinanceAccount = "GET /api/v3/account";
constexpr const char* kOkxTickers = "GET /api/v5/market/tickers";

class RefresherTest : public AdapterTest {
  protected:
    // Lets every running refresher make `n` passes of one second each, returning once all are
    // asleep again.
    void passes(int n, int refreshers = 1) {
        for (int i = 0; i < n; ++i) {
            fake.clock->advance(1);
            ASSERT_TRUE(fake.clock->wait_for_sleepers(refreshers));
        }
    }

    void start(const std::shared_ptr<Exchange>& adapter, int refreshers = 1) {
        adapter->run_refresher();
        ASSERT_TRUE(fake.clock->wait_for_sleepers(refreshers));
    }

    void end_refresher(const std::shared_ptr<Exchange>& adapter) {
        end_refreshers(*fake.clock, {adapter});
    }

    testing::ManualClock fake;
};

TEST_F(RefresherTest, FetchesNothingWhileNoPairIsListenedThenPacesAt31And61Seconds) {
    const auto b = binance();
    sim.clear_request_log();
    start(b);
    passes(120);
    EXPECT_EQ(sim.request_log().total, 0);

    tarvel::Exchange::add_pair_listen("BTC/USDT");
    passes(1);  // the time stamps start at 0: both caches are fetched at once
    EXPECT_EQ(requests(kBinanceTickers), 1);
    EXPECT_EQ(requests(kBinanceAccount), 1);
    EXPECT_EQ(b->get_price("BTC/USDT"), 42000.0);
    EXPECT_EQ(b->get_balance("USDT"), 10000.0);

    passes(30);
    EXPECT_EQ(requests(kBinanceTickers), 1);
    passes(1);  // 31 s after the last fetch
    EXPECT_EQ(requests(kBinanceTickers), 2);
    passes(29);
    EXPECT_EQ(requests(kBinanceAccount), 1);
    passes(1);  // 61 s
    EXPECT_EQ(requests(kBinanceAccount), 2);
    EXPECT_EQ(sim.request_log().total, 4);

    passes(1);  // 31 s after the second ticker fetch
    EXPECT_EQ(requests(kBinanceTickers), 3);

    // A forced refresh moves the time stamp, so the refresher waits 31 s from it.
    passes(10);
    sim.set_price(Venue::kBinance, "BTCUSDT", "43000");
    b->tickers_refresh();
    EXPECT_EQ(requests(kBinanceTickers), 4);
    EXPECT_EQ(b->get_price("BTC/USDT"), 43000.0);
    passes(30);
    EXPECT_EQ(requests(kBinanceTickers), 4);
    passes(1);
    EXPECT_EQ(requests(kBinanceTickers), 5);
    EXPECT_EQ(requests(kBinanceAccount), 2);
    end_refresher(b);
}

TEST_F(RefresherTest, AnAuthenticationErrorInATickerFetchZeroesPricesAndEndsTheRefresher) {
    auto b = binance();
    tarvel::Exchange::add_pair_listen("BTC/USDT");
    tarvel::Exchange::add_pair_listen("ETH/USDT");
    start(b);  // listened already: the first pass fetches at once
    EXPECT_EQ(b->get_price("ETH/USDT"), 2200.0);

    testing::LogCapture capture;
    sim.inject_fault(fault(FaultKind::kAuthError, "/api/v3/ticker/price"));
    passes(31);  // the fetch 31 s later meets the error
    EXPECT_FALSE(b->good());
    EXPECT_EQ(b->tickers(), nullptr);
    for (const auto* pair : {"BTC/USDT", "ETH/USDT", "ETH/BTC"}) {
        EXPECT_EQ(b->get_price(pair), 0.0) << pair;
    }
    const auto errors = capture.messages("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("AuthenticationError. Message: ", 0), 0u);

    fake.clock->advance(1);
    EXPECT_TRUE(ended(b));
    sim.clear_request_log();
    for (int i = 0; i < 100; ++i) {
        fake.clock->advance(1);
    }
    EXPECT_EQ(sim.request_log().total, 0);
    // A forced refresh that gets through fills the cache again; the adapter stays not good.
    b->tickers_refresh();
    EXPECT_EQ(b->get_price("BTC/USDT"), 42000.0);
    EXPECT_FALSE(b->good());
}

TEST_F(AdapterTest, TheFirstPriceOfANewPairIsFetchedAtOnceAndAMissThenReadsZeroWithoutFetching) {
    const auto b = binance();
    sim.clear_request_log();
    EXPECT_EQ(b->get_price("BTC/USDT"), 42000.0);
    EXPECT_EQ(requests(kBinanceTickers), 1);
    EXPECT_EQ(b->get_price("BTC/USDT"), 42000.0);
    EXPECT_EQ(requests(kBinanceTickers), 1);

    // Binance does not list OKB/USDT: one fetch, then the placeholder answers.
    EXPECT_EQ(b->get_price("OKB/USDT"), 0.0);
    EXPECT_EQ(b->get_price("OKB/USDT"), 0.0);
    EXPECT_EQ(b->get_price("OKB/USDT"), 0.0);
    EXPECT_EQ((*b->tickers())["OKB/USDT"], (Record{{"last", 0.0}}));
    // The foreign pair never goes on the wire, so the one fetch made a request for BTC/USDT.
    EXPECT_EQ(requests(kBinanceTickers), 2);
    EXPECT_EQ(tarvel::Exchange::listened_pairs(),
              (std::vector<std::string>{"BTC/USDT", "OKB/USDT"}));

    // The next refresh brings a map of its own, without the placeholder.
    b->tickers_refresh();
    EXPECT_FALSE(b->tickers()->contains("OKB/USDT"));
    EXPECT_EQ(b->get_price("OKB/USDT"), 0.0);
    EXPECT_EQ(requests(kBinanceTickers), 4);
}

TEST_F(AdapterTest, APairListenedForOneExchangeIsAskedOfEveryAdapter) {
    const auto b = binance();
    const auto o = okx();
    EXPECT_EQ(b->get_price("BNB/USDT"), 310.0);  // Binance only
    EXPECT_EQ(o->get_price("OKB/USDT"), 48.0);   // OKX only: it still prices its own pair
    EXPECT_EQ(b->get_price("ETH/USDT"), 2200.0);
    sim.set_pair_price("ETH", "USDT", "2300");
    o->tickers_refresh();
    // OKX was asked for the pair a Binance bot listened to.
    EXPECT_EQ(o->get_price("ETH/USDT"), 2300.0);
    EXPECT_FALSE(o->tickers()->contains("BNB/USDT"));
    b->tickers_refresh();
    EXPECT_EQ(b->get_price("ETH/USDT"), 2300.0);
    EXPECT_FALSE(b->tickers()->contains("OKB/USDT"));
    EXPECT_EQ(tarvel::Exchange::listened_pairs(),
              (std::vector<std::string>{"BNB/USDT", "OKB/USDT", "ETH/USDT"}));
}

TEST_F(AdapterTest, APlaceholderStoredBeforeAnyFetchIsSeenByEveryAdapterThatHasNotFetched) {
    testing::AutoClock fake;
    const auto b = binance();
    const auto o = okx();
    sim.inject_fault(fault(FaultKind::kServerError, "/api/v3/ticker/price", 5));
    EXPECT_EQ(b->get_price("BTC/USDT"), 0.0);
    EXPECT_EQ((*o->tickers())["BTC/USDT"], (Record{{"last", 0.0}}));
    EXPECT_EQ(o->get_price("BTC/USDT"), 0.0);  // answered by the shared placeholder
    EXPECT_EQ(requests(kOkxTickers), 0);
    o->tickers_refresh();
    EXPECT_EQ(o->get_price("BTC/USDT"), 42000.0);
    EXPECT_EQ(b->get_price("BTC/USDT"), 0.0);  // still on the shared map
}

TEST_F(AdapterTest, ATickerFetchFailingFiveTimesIsLoggedOnceAndKeepsTheCache) {
    testing::AutoClock fake;
    const auto b = binance();
    EXPECT_EQ(b->get_price("BTC/USDT"), 42000.0);
    const auto before = b->tickers();
    const auto stamp = b->last_tickers_refresh();
    sim.set_price(Venue::kBinance, "BTCUSDT", "1000");
    sim.inject_fault(fault(FaultKind::kServerError, "/api/v3/ticker/price", 5));
    testing::LogCapture capture;
    b->tickers_refresh();
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 6u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(messages[i].rfind("_fetch_tickers() returned exception: \"Could not load "
                                    "bids/asks due to network error. Message: ",
                                    0),
                  0u)
            << messages[i];
        EXPECT_NE(messages[i].find("\". Retrying still for " + std::to_string(4 - i) + " times."),
                  std::string::npos);
    }
    EXPECT_NE(messages[4].find("Giving up."), std::string::npos);
    EXPECT_EQ(messages[5].rfind("Tickers refresh error:Could not load bids/asks due to", 0), 0u);
    EXPECT_EQ(capture.messages("INFO").size(), 1u);
    EXPECT_TRUE(fake.clock->sleeps().empty());  // a plain temporary error is retried at once
    EXPECT_EQ(b->tickers(), before);
    EXPECT_EQ(b->last_tickers_refresh(), stamp);
    EXPECT_EQ(b->get_price("BTC/USDT"), 42000.0);
}

TEST_F(AdapterTest, ACountOfZeroRunsTheFetchOnceAndGivesUp) {
    const auto b = binance();
    sim.inject_fault(fault(FaultKind::kServerError, "/api/v3/ticker/price"));
    sim.clear_request_log();
    testing::LogCapture capture;
    const auto fetch = retrier("_fetch_tickers", [&](const std::vector<std::string>& pairs) {
        return b->_fetch_tickers(pairs);
    });
    EXPECT_THROW(fetch.with_count(0, std::vector<std::string>{"BTC/USDT"}), TemporaryError);
    EXPECT_EQ(requests(kBinanceTickers), 1);
    const auto warnings = capture.messages("WARNING");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("\". Giving up."), std::string::npos);
}

TEST_F(AdapterTest, BalancesAreCachedWithoutTheAccountLevelKeys) {
    const auto o = okx();
    o->balance_refresh();
    const auto cached = o->balances();
    ASSERT_NE(cached, nullptr);
    for (const auto* key : {"info", "free", "used", "total"}) {
        EXPECT_FALSE(cached->contains(key)) << key;
    }
    EXPECT_EQ(o->get_balance("USDT"), 10000.0);
    EXPECT_EQ(o->get_balance("BTC"), 1.0);
    EXPECT_EQ(o->get_balance("DOGE"), 0.0);

    // An account that holds nothing leaves an empty map.
    sim.set_balance(sim.okx_account().api_key, "USDT", "0");
    sim.set_balance(sim.okx_account().api_key, "BTC", "0");
    sim.set_balance(sim.okx_account().api_key, "ETH", "0");
    o->balance_refresh();
    EXPECT_EQ(*o->balances(), Record::object());

    sim.inject_fault(fault(FaultKind::kAuthError, "/api/v5/account/balance"));
    o->balance_refresh();
    EXPECT_EQ(o->balances(), nullptr);
    EXPECT_EQ(o->get_balance("USDT"), 0.0);
    EXPECT_FALSE(o->good());
}

TEST_F(AdapterTest, AFailedBalanceRefreshIsLoggedWithItsTextAndKeepsTheCache) {
    testing::AutoClock fake;
    const auto b = binance();
    b->balance_refresh();
    sim.inject_fault(fault(FaultKind::kBanned, "/api/v3/account", 5));
    testing::LogCapture capture;
    b->balance_refresh();
    EXPECT_EQ(fake.clock->sleeps(), (std::vector<double>{1, 2, 5, 10}));
    const auto infos = capture.messages("INFO");
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos.back().rfind("Balance refresh error:", 0), 0u) << infos.back();
    EXPECT_EQ(b->get_balance("BTC"), 1.0);
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

using testing::AdapterTest;

TEST_F(AdapterTest, EachRefreshThatFetchesSaysSoOnStandardOutput) {
    const auto b = binance();
    ::testing::internal::CaptureStdout();
    b->tickers_refresh();
    b->balance_refresh();
    b->tickers_refresh(false);  // fetched just now: not due
    b->balance_refresh(false);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "exchange tickers_refresh\nexchange balance_refresh\n");
}

TEST_F(AdapterTest, CachesStayWholeUnderConcurrentReadersAndWriters) {
    const auto b = binance();
    const auto o = okx();
    std::atomic<int> odd{0};
    std::vector<std::thread> threads;
    for (const auto& adapter : {b, o}) {
        threads.emplace_back([&odd, adapter] {
            for (int i = 0; i < 15; ++i) {
                const double btc = adapter->get_price("BTC/USDT");
                const double eth = adapter->get_price("ETH/USDT");
                if ((btc != 0.0 && btc != 42000.0) || (eth != 0.0 && eth != 2200.0)) {
                    ++odd;
                }
                const double usdt = adapter->get_balance("USDT");
                if (usdt != 0.0 && usdt != 10000.0) {
                    ++odd;
                }
            }
        });
        threads.emplace_back([adapter] {
            for (int i = 0; i < 8; ++i) {
                adapter->tickers_refresh();
                adapter->balance_refresh();
            }
        });
    }
    threads.emplace_back([] {
        for (int i = 0; i < 30; ++i) {
            Exchange::add_pair_listen(i % 2 == 0 ? "ETH/BTC" : "BNB/USDT");
            Exchange::add_pair_listen("PAIR" + std::to_string(i % 5) + "/USDT");
        }
    });
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(odd.load(), 0);
    const auto pairs = Exchange::listened_pairs();
    for (const auto& pair : pairs) {
        EXPECT_EQ(std::count(pairs.begin(), pairs.end(), pair), 1) << pair;
    }
    EXPECT_EQ(b->get_price("BTC/USDT"), 42000.0);
    EXPECT_EQ(o->get_balance("USDT"), 10000.0);
}

}  // namespace
}  // namespace tarvel
