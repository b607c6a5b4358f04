// The adapter's price refresher on the market stream: prices from pushes while it is live,
// the REST poll when it is not, and no stream at all unless the connection setting asks.
#include <chrono>
#include <thread>

#include "exchange/binance.h"
#include "exchange/exchange.h"
#include "exchange/okx.h"
#include "stream_fixture.h"

namespace tarvel::stream::testing {
namespace {

class RefresherStreamTest : public StreamFixture,
                            public ::testing::WithParamInterface<std::string> {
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

    Record connection(bool streams) const {
        Record c{{"base_url", sim_->url()}, {"request_timeout_ms", 2000}};
        if (streams) {
            c["streams"] = true;
            c["stream_url"] = sim_->streams_url();
            const Timing t = fast_timing();
            c["stream_timing"] = {{"probe_after_ms", t.probe_after_ms},
                                  {"dead_after_ms", t.dead_after_ms},
                                  {"backoff_min_ms", t.backoff_min_ms},
                                  {"backoff_max_ms", t.backoff_max_ms}};
        }
        return c;
    }

    std::shared_ptr<Exchange> adapter(bool streams) {
        const std::string ex = GetParam();
        const auto a = account(ex);
        if (ex == "binance") {
            adapter_ =
                std::make_shared<Binance>("binance", a.api_key, a.secret, connection(streams));
        } else {
            adapter_ = std::make_shared<Okx>("okx", a.api_key, a.secret, a.passphrase,
                                             connection(streams));
        }
        return adapter_;
    }

    // Runs refresher passes until the condition holds, at most `bound`: the stream's pushes
    // come on their own thread.
    static bool passes_until(Exchange& e, const std::function<bool()>& done,
                             std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            e.tickers_from_stream();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The cached price, without the REST read get_price makes for a pair it lacks.
    static double cached(const Exchange& e, const std::string& pair) {
        const auto map = e.tickers();
        if (!map || !map->contains(pair) || !(*map)[pair]["last"].is_number()) {
            return 0.0;
        }
        return (*map)[pair]["last"].get<double>();
    }

    int ticker_requests() const {
        int n = 0;
        for (const auto& [request, count] : sim_->request_log().counts) {
            if (request.find("ticker") != std::string::npos) {
                n += count;
            }
        }
        return n;
    }

    std::shared_ptr<Exchange> adapter_;
};

TEST_P(RefresherStreamTest, PricesComeFromTheStreamWhileItIsLiveAndFromRestWhenNot) {
    const std::string ex = GetParam();
    auto e = adapter(true);
    ASSERT_NE(e->streams(), nullptr);
    Exchange::add_pair_listen("BTC/USDT");
    Exchange::add_pair_listen("ETH/USDT");
    sim_->clear_request_log();

    sim_->set_price(sim_exchange(ex), symbol(ex, "BTC/USDT"), "43210");
    ASSERT_TRUE(passes_until(*e, [&] { return cached(*e, "BTC/USDT") == 43210; }));
    EXPECT_EQ(e->get_price("ETH/USDT"), 2200);
    EXPECT_EQ(ticker_requests(), 0) << "no ticker read while the stream is live";

    // The stream goes silent: once it is found dead, the pass declines and REST answers.
    sim_->set_streams_silent(true);
    ASSERT_TRUE(passes_until(*e, [&] { return !e->streams()->market_live(); }));
    EXPECT_FALSE(e->tickers_from_stream());
    sim_->set_price(sim_exchange(ex), symbol(ex, "BTC/USDT"), "43000");
    e->tickers_refresh(true);
    EXPECT_EQ(e->get_price("BTC/USDT"), 43000);
    EXPECT_GT(ticker_requests(), 0);

    // Back: the stream again.
    sim_->set_streams_silent(false);
    sim_->set_price(sim_exchange(ex), symbol(ex, "BTC/USDT"), "43999");
    ASSERT_TRUE(passes_until(*e, [&] { return cached(*e, "BTC/USDT") == 43999; }));
}

TEST_P(RefresherStreamTest, WithoutTheSettingThereIsNoStream) {
    auto e = adapter(false);
    EXPECT_EQ(e->streams(), nullptr);
    Exchange::add_pair_listen("BTC/USDT");
    EXPECT_FALSE(e->tickers_from_stream());
    EXPECT_EQ(sim_->stream_connections(), 0);
}

TEST_P(RefresherStreamTest, RestPointedElsewhereWithoutAStreamUrlKeepsTheStreamsOff) {
    // Production's prices beside another network's orders would be wrong prices: no stream.
    const std::string ex = GetParam();
    const auto a = account(ex);
    Record c{{"base_url", sim_->url()}, {"streams", true}};
    adapter_ = ex == "binance" ? std::shared_ptr<Exchange>(
                                     std::make_shared<Binance>("binance", a.api_key, a.secret, c))
                               : std::shared_ptr<Exchange>(std::make_shared<Okx>(
                                     "okx", a.api_key, a.secret, a.passphrase, c));
    EXPECT_EQ(adapter_->streams(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, RefresherStreamTest, ::testing::Values("binance", "okx"));

}  // namespace
}  // namespace tarvel::stream::testing
