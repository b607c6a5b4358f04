// Forced refreshes on live streams. Balances: a REST read taken on the live user connection,
// then its pushes keep the cache current and forced refreshes make no request; once the
// connection is lost, the next refresh reads REST again. Prices: while the market stream prices
// every listened pair, a forced refresh reads nothing and get_price takes the pushed price.
#include <chrono>
#include <functional>
#include <thread>

#include "exchange/binance.h"
#include "exchange/exchange.h"
#include "exchange/okx.h"
#include "stream_fixture.h"

namespace tarvel::stream::testing {
namespace {

class BalanceStreamTest : public StreamFixture, public ::testing::WithParamInterface<std::string> {
  protected:
    void SetUp() override {
        StreamFixture::SetUp();
        Exchange::reset_shared_state();
    }
    void TearDown() override {
        adapter_.reset();
        Exchange::reset_shared_state();
        StreamFixture::TearDown();
    }

    std::shared_ptr<Exchange> adapter() {
        const std::string ex = GetParam();
        const auto a = account(ex);
        Record c{{"base_url", sim_->url()},
                 {"request_timeout_ms", 2000},
                 {"streams", true},
                 {"stream_url", sim_->streams_url()}};
        const Timing t = fast_timing();
        c["stream_timing"] = {{"probe_after_ms", t.probe_after_ms},
                              {"dead_after_ms", t.dead_after_ms},
                              {"backoff_min_ms", t.backoff_min_ms},
                              {"backoff_max_ms", t.backoff_max_ms}};
        if (ex == "binance") {
            adapter_ = std::make_shared<Binance>("binance", a.api_key, a.secret, c);
        } else {
            adapter_ = std::make_shared<Okx>("okx", a.api_key, a.secret, a.passphrase, c);
        }
        return adapter_;
    }

    // The pushes come on the streams' own thread: waits, bounded, for what they bring.
    static bool eventually(const std::function<bool()>& done,
                           std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }

    int balance_reads() const {
        const auto log = sim_->request_log();
        const auto it = log.counts.find(GetParam() == "binance" ? "GET /api/v3/account"
                                                                : "GET /api/v5/account/balance");
        return it == log.counts.end() ? 0 : it->second;
    }

    std::shared_ptr<Exchange> adapter_;
};

TEST_P(BalanceStreamTest, PushesAnswerForcedRefreshesUntilTheConnectionIsLost) {
    const std::string ex = GetParam();
    const auto e = adapter();
    ASSERT_NE(e->streams(), nullptr);
    ASSERT_TRUE(eventually([&] { return e->streams()->user_live(); }));
    sim_->clear_request_log();

    // The first forced refresh reads REST; it was taken on the live connection.
    ASSERT_TRUE(e->balance_refresh());
    EXPECT_EQ(balance_reads(), 1);
    EXPECT_TRUE(e->balances_streamed());
    EXPECT_EQ(e->get_balance("USDT"), 10000);

    // An order placed outside locks 2000 USDT: the push brings it, and refreshes read nothing.
    const auto key = account(ex).api_key;
    const auto placed = sim_->place_order(key, symbol(ex, "ETH/USDT"),
                                          {.side = "BUY",
                                           .type = "LIMIT",
                                           .quantity = "1",
                                           .price = "2000",
                                           .client_order_id = "outside1"});
    ASSERT_TRUE(eventually([&] { return e->get_balance("USDT") == 8000; }));
    sim_->fill_order(key, placed.order_id);
    const double eth = std::stod(sim_->balances(key).at("ETH").free);
    ASSERT_TRUE(eventually([&] { return e->get_balance("ETH") == eth; }));
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(e->balance_refresh());
    }
    EXPECT_EQ(balance_reads(), 1);
    EXPECT_EQ(e->get_balance("USDT"), 8000);
    EXPECT_EQ((*e->balances())["USDT"]["used"], 0.0);

    // The connection is cut: pushes may have been missed, so the next refresh reads REST, and
    // so does every one until a read is taken on a live connection again.
    sim_->set_balance(key, "USDT", "7000");
    sim_->drop_streams(ex == "binance" ? "/ws-api/v3" : "/ws/v5/private");
    ASSERT_TRUE(eventually([&] { return !e->balances_streamed(); }));
    ASSERT_TRUE(e->balance_refresh());
    EXPECT_EQ(e->get_balance("USDT"), 7000);
    EXPECT_GE(balance_reads(), 2);
    ASSERT_TRUE(eventually([&] { return e->streams()->user_live(); }));
    ASSERT_TRUE(e->balance_refresh());
    EXPECT_TRUE(e->balances_streamed());
    const int reads = balance_reads();
    EXPECT_TRUE(e->balance_refresh());
    EXPECT_EQ(balance_reads(), reads);
    EXPECT_EQ(e->get_balance("USDT"), 7000);
}

TEST_P(BalanceStreamTest, ForcedPriceRefreshesReadNothingWhileTheStreamPricesEveryPair) {
    const std::string ex = GetParam();
    const auto e = adapter();
    ASSERT_NE(e->streams(), nullptr);
    EXPECT_EQ(e->get_price("BTC/USDT"), 42000);  // listened, with one REST read
    Exchange::add_pair_listen("ETH/USDT");
    ASSERT_TRUE(eventually([&] { return e->tickers_from_stream(); }));
    const auto reads = e->ticker_reads().reads;
    sim_->set_price(sim_exchange(ex), symbol(ex, "BTC/USDT"), "43210");
    ASSERT_TRUE(eventually([&] {
        e->tickers_refresh();
        return e->get_price("BTC/USDT") == 43210;
    }));
    EXPECT_EQ(e->ticker_reads().reads, reads);

    // A pair of the other exchange changes nothing here; one of this exchange's, listened since
    // the stream last priced them all, is read once through REST.
    const bool binance = ex == "binance";
    Exchange::add_pair_listen(binance ? "OKB/USDT" : "BNB/USDT");
    e->tickers_refresh();
    EXPECT_EQ(e->ticker_reads().reads, reads);
    Exchange::add_pair_listen(binance ? "BNB/USDT" : "OKB/USDT");
    e->tickers_refresh();
    EXPECT_EQ(e->ticker_reads().reads, reads + 1);
    EXPECT_GT(e->get_price(binance ? "BNB/USDT" : "OKB/USDT"), 0.0);
}

TEST_P(BalanceStreamTest, WithoutStreamsEveryForcedRefreshReads) {
    const std::string ex = GetParam();
    const auto a = account(ex);
    const Record c{{"base_url", sim_->url()}, {"request_timeout_ms", 2000}};
    adapter_ = ex == "binance" ? std::shared_ptr<Exchange>(
                                     std::make_shared<Binance>("binance", a.api_key, a.secret, c))
                               : std::make_shared<Okx>("okx", a.api_key, a.secret, a.passphrase, c);
    sim_->clear_request_log();
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(adapter_->balance_refresh());
    }
    EXPECT_FALSE(adapter_->balances_streamed());
    EXPECT_EQ(balance_reads(), 3);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, BalanceStreamTest, ::testing::Values("binance", "okx"));

}  // namespace
}  // namespace tarvel::stream::testing
