// The request budget against the simulator's own limits: fifty bots' clients polling one
// exchange at once from one IP, in lock step on a manual fake clock, get every answer and not
// one 429 or 418; the budget learns Binance's limit from exchangeInfo and what another program
// on the IP has used from the weight header; and a 429 or 418 from the exchange holds every
// client of the host until its Retry-After has passed.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "exchange/client/request_budget.h"
#include "sim_fixture.h"

namespace tarvel::client::testing {
namespace {

using exchange_sim::Fault;
using exchange_sim::FaultKind;

constexpr int kBots = 50;
constexpr int kLoops = 5;

class BudgetTest : public VenueTest {
  protected:
    void SetUp() override {
        VenueTest::SetUp();
        scoped_ = std::make_unique<ScopedClock>(clock_);
    }
    void TearDown() override { scoped_.reset(); }

    std::shared_ptr<FakeClock> clock_ =
        std::make_shared<FakeClock>(1'700'000'000'000, FakeClock::Mode::kManual);
    std::unique_ptr<ScopedClock> scoped_;
};

TEST_P(BudgetTest, FiftyBotsPollingAtOnceStayInsideTheExchangesLimits) {
    const bool binance = venue().id == "binance";
    if (binance) {
        // A fifth of the real limit, so that the bots meet it within a few minutes. Another
        // program on the same IP (another host name of it: a budget of its own) has just used
        // most of it.
        sim().set_weight_limit(true, 1200);
        const auto a = account("binance");
        ClientOptions other_host;
        other_host.base_url = "http://localhost:" + std::to_string(sim().port());
        auto other =
            open_client("binance", {{"apiKey", a.api_key}, {"secret", a.secret}}, other_host);
        for (int i = 0; i < 90; ++i) {
            other->fetch_tickers({"BTC/USDT", "ETH/USDT"});  // 4 each
        }
    }
    const std::int64_t start = clock::utc_ms();
    std::vector<std::unique_ptr<Client>> clients;
    for (int b = 0; b < kBots; ++b) {
        clients.push_back(client());
    }
    std::atomic<int> live{kBots};
    std::atomic<int> answers{0};
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int b = 0; b < kBots; ++b) {
        threads.emplace_back([&, b] {
            try {
                Client& c = *clients[static_cast<std::size_t>(b)];
                c.load_markets();
                for (int i = 0; i < kLoops; ++i) {
                    c.fetch_open_orders("BTC/USDT");
                    c.fetch_tickers({"BTC/USDT"});
                    c.fetch_balance();
                    answers += 3;
                }
            } catch (const std::exception& e) {
                std::lock_guard lock(failures_mutex);
                failures.emplace_back(e.what());
            }
            --live;
        });
    }
    run_in_lock_step(*clock_, threads, live);
    ASSERT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
    EXPECT_EQ(answers.load(), kBots * kLoops * 3);
    const auto log = sim().request_log();
    EXPECT_EQ(log.binance_rate_limited + log.binance_bans + log.okx_rate_limited, 0);
    const double minutes = static_cast<double>(clock::utc_ms() - start) / 60'000.0;
    if (binance) {
        // load_markets 40 and five loops of 6 + 4 + 20 a bot: 9500 weight at 960 a minute,
        // after 360 of the other program's.
        EXPECT_GE(minutes, 9.0);
        EXPECT_LE(minutes, 13.0);
    } else {
        // The tightest of OKX's limits here, 10 balances per user per 2 s, taken at 8: 250
        // balances need about a minute.
        EXPECT_GE(minutes, 0.9);
        EXPECT_LE(minutes, 2.0);
    }
}

TEST_P(BudgetTest, AThrottledAnswerHoldsEveryClientOfTheHostUntilItsRetryAfter) {
    auto first = client();
    auto second = client();
    first->load_markets();
    second->load_markets();
    const std::string route =
        venue().id == "binance" ? "/api/v3/openOrders" : "/api/v5/trade/orders-pending";
    for (const FaultKind kind : {FaultKind::kRateLimited, FaultKind::kBanned}) {
        if (kind == FaultKind::kBanned && venue().id == "okx") {
            continue;  // OKX has no ban answer
        }
        Fault f;
        f.kind = kind;
        f.endpoint = route;
        f.retry_after_s = 30;
        sim().inject_fault(f);
        std::atomic<int> live{1};
        std::vector<std::thread> threads;
        std::string raised;
        threads.emplace_back([&] {
            try {
                first->fetch_open_orders("BTC/USDT");
            } catch (const ClientError& e) {
                raised = e.kind();
            }
            --live;
        });
        run_in_lock_step(*clock_, threads, live);
        EXPECT_FALSE(raised.empty());
        const std::int64_t throttled_at = clock::utc_ms();
        const int sent = sim().request_log().total;

        // The other client of the host waits too: its request goes out 30 s later.
        live = 1;
        threads.emplace_back([&] {
            second->fetch_open_orders("BTC/USDT");
            --live;
        });
        run_in_lock_step(*clock_, threads, live);
        EXPECT_EQ(clock::utc_ms(), throttled_at + 30'000);
        EXPECT_EQ(sim().request_log().total, sent + 1);
    }

    // A ban longer than a minute is not slept through: the request is refused at once, unsent.
    if (venue().id == "binance") {
        Fault ban;
        ban.kind = FaultKind::kBanned;
        ban.endpoint = route;
        ban.retry_after_s = 600;
        sim().inject_fault(ban);
        EXPECT_THROW(first->fetch_open_orders("BTC/USDT"), DDoSProtection);
        const int sent = sim().request_log().total;
        EXPECT_THROW(second->fetch_balance(), DDoSProtection);
        EXPECT_EQ(sim().request_log().total, sent);
    }
}

INSTANTIATE_TEST_SUITE_P(Exchanges, BudgetTest, ::testing::Values(kBinance, kOkx), venue_name);

}  // namespace
}  // namespace tarvel::client::testing
