// The engine on the account's user stream: a fill the exchange pushes moves the take-profit
// without the bot listing its orders, and whatever the stream does (a push lost, the connection
// cut while orders fill) the round comes out as it does when the bot polls: the same fills,
// fees and profit, each counted once.
#include <atomic>
#include <chrono>
#include <thread>

#include "../core/engine_fixture.h"
#include "exchange/order_feed.h"
#include "exchange/stream/stream_hub.h"
#include "stream_fixture.h"

namespace tarvel {
namespace {

using testing::Worker;

enum class Feed { kPolling, kStream, kStreamLosingPushes, kStreamCut };

struct Variant {
    exchange_sim::Exchange venue;
    Feed feed;
};

std::string variant_name(const ::testing::TestParamInfo<Variant>& info) {
    const char* feeds[] = {"polling", "stream", "stream_losing_pushes", "stream_cut"};
    return std::string(info.param.venue == exchange_sim::Exchange::kOkx ? "okx_" : "binance_") +
           feeds[static_cast<int>(info.param.feed)];
}

// The fake clock in manual mode, moved on by a driver thread whenever the bot waits, in small
// steps: the bot's pauses cost no real time, and the streams' signatures (made and checked on
// the same clock) stay within the exchanges' receive windows.
class ClockDriver {
  public:
    explicit ClockDriver(std::shared_ptr<FakeClock> clock)
        : clock_(std::move(clock)), thread_([this] {
              while (!done_) {
                  if (clock_->sleepers() > 0) {
                      clock_->advance(0.5);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~ClockDriver() {
        done_ = true;
        thread_.join();
    }

  private:
    std::shared_ptr<FakeClock> clock_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class EngineStreamTest : public testing::EngineTest, public ::testing::WithParamInterface<Variant> {
  protected:
    void SetUp() override {
        testing::EngineTest::SetUp();
        scoped_clock.reset();
        clock = std::make_shared<FakeClock>(1'750'000'000'000, FakeClock::Mode::kManual);
        scoped_clock = std::make_unique<ScopedClock>(clock);
        sim->start_streams();
    }

    void TearDown() override {
        driver_.reset();
        testing::EngineTest::TearDown();
    }

    exchange_sim::Config make_config() override {
        auto config = testing::worked_example_config();
        config.fees.maker = "0.001";
        config.fees.taker = "0.001";
        return config;
    }
    exchange_sim::Exchange venue() const override { return GetParam().venue; }

    // An adapter of the simulator's account with its streams on or off.
    void open_adapter(bool streams) {
        adapter.reset();
        Record connection{{"base_url", sim->url()}};
        if (streams) {
            const auto t = stream::testing::fast_timing();
            connection["streams"] = true;
            connection["stream_url"] = sim->streams_url();
            connection["stream_timing"] = {{"probe_after_ms", t.probe_after_ms},
                                           {"dead_after_ms", t.dead_after_ms},
                                           {"backoff_min_ms", t.backoff_min_ms},
                                           {"backoff_max_ms", t.backoff_max_ms}};
        }
        Exchanges::set_connection(connection);
        const auto account =
            venue() == exchange_sim::Exchange::kOkx ? sim->okx_account() : sim->binance_account();
        adapter = Exchanges::exchange_init(exchange_sim::exchange_name(venue()), account.api_key,
                                           account.secret, account.passphrase);
    }

    std::optional<exchange_sim::OrderInfo> open_side(const std::string& side,
                                                     const std::string& price = "") const {
        for (const auto& o : sim->orders(api_key, symbol(), true)) {
            if (o.side == side && (price.empty() || o.price == price)) {
                return o;
            }
        }
        return std::nullopt;
    }

    int listings() const {
        int n = 0;
        for (const auto& [route, count] : sim->request_log().counts) {
            if (route.find("openOrders") != std::string::npos ||
                route.find("allOrders") != std::string::npos ||
                route.find("orders-pending") != std::string::npos ||
                route.find("orders-history") != std::string::npos) {
                n += count;
            }
        }
        return n;
    }

    struct Outcome {
        double profit = 0.0;
        std::string first_take_profit;
        std::string moved_take_profit;
    };

    // The worked round with fees: row 1 fills, row 2 fills in part, the take-profit follows
    // each, and its fill books the round.
    Outcome run_round(Feed feed) {
        open_adapter(feed != Feed::kPolling);
        if (feed != Feed::kPolling) {
            EXPECT_TRUE(eventually([&] { return adapter->order_feed()->live(); }));
        }
        auto bot = make_bot();
        driver_ = std::make_unique<ClockDriver>(clock);
        Outcome out;
        {
            Worker worker(bot);
            EXPECT_TRUE(eventually([&] { return open_side("BUY", "961").has_value(); }));
            if (feed == Feed::kStreamLosingPushes) {
                sim->lose_stream_pushes(6);  // the fill's and the balances' pushes
            }
            if (feed == Feed::kStreamCut) {
                sim->set_streams_silent(true);
            }
            set_price("990");
            if (feed == Feed::kStreamCut) {
                sim->drop_streams();
                sim->set_streams_silent(false);
            }
            EXPECT_TRUE(eventually([&] { return open_side("SELL").has_value(); }));
            const auto first = open_side("SELL");
            out.first_take_profit = first ? first->quantity : "";
            if (feed == Feed::kStream) {
                // Nothing changes: the steps go on without a single listing.
                const int lists = listings();
                const int step = bot->round_step.load();
                EXPECT_TRUE(eventually([&] { return bot->round_step.load() >= step + 30; }));
                EXPECT_LE(listings() - lists, 1);
            }
            const auto row2 = open_side("BUY", "961");
            EXPECT_TRUE(row2.has_value());
            if (row2) {
                sim->fill_order(api_key, row2->order_id, "0.05");
            }
            EXPECT_TRUE(eventually([&] {
                const auto tp = open_side("SELL");
                return tp && tp->quantity != out.first_take_profit;
            }));
            const auto moved = open_side("SELL");
            out.moved_take_profit = moved ? moved->quantity : "";
            const auto tp = open_side("SELL");
            if (tp) {
                sim->fill_order(api_key, tp->order_id);
            }
            EXPECT_TRUE(eventually([&] { return bot->profit.load() != 0.0; }));
            out.profit = bot->profit.load();
            if (getenv("ENGINE_STREAM_LOG")) {
                for (const auto& line : bot->logs_from(0)) {
                    std::printf("LOG %s\n", line.c_str());
                }
            }
            bot->state = State::FORCED_STOP;
        }
        driver_.reset();
        return out;
    }

    std::unique_ptr<ClockDriver> driver_;
};

TEST_P(EngineStreamTest, TheRoundComesOutAsWhenPolled) {
    const auto polled = run_round(Feed::kPolling);
    ASSERT_NE(polled.profit, 0.0);
    if (GetParam().feed == Feed::kPolling) {
        return;
    }
    sim->reset();
    const auto streamed = run_round(GetParam().feed);
    EXPECT_EQ(streamed.first_take_profit, polled.first_take_profit);
    EXPECT_EQ(streamed.moved_take_profit, polled.moved_take_profit);
    // To the last digit: the pushes' fees are the REST answers' fees.
    EXPECT_EQ(streamed.profit, polled.profit);
    const auto counters = adapter->order_feed()->counters();
    EXPECT_GT(counters.pushes, 0u);
    if (GetParam().feed == Feed::kStreamCut) {
        EXPECT_GE(adapter->streams()->counters().user_connects, 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, EngineStreamTest,
    ::testing::Values(Variant{exchange_sim::Exchange::kBinance, Feed::kStream},
                      Variant{exchange_sim::Exchange::kBinance, Feed::kStreamLosingPushes},
                      Variant{exchange_sim::Exchange::kBinance, Feed::kStreamCut},
                      Variant{exchange_sim::Exchange::kOkx, Feed::kStream},
                      Variant{exchange_sim::Exchange::kOkx, Feed::kStreamLosingPushes},
                      Variant{exchange_sim::Exchange::kOkx, Feed::kStreamCut}),
    variant_name);

}  // namespace
}  // namespace tarvel
