#include <gtest/gtest.h>

#include <vector>

#include "adapter_fixture.h"
#include "exceptions/exceptions.h"
#include "support/log_capture.h"

namespace tarvel {
namespace {

using client::PrecisionMode;
using testing::AdapterTest;

struct MarketsCase {
    double value;
    Record precision;
    PrecisionMode mode;
    double expected;
};

TEST(PriceRounding, GoesUpInDoubleArithmeticInBothModes) {
    const auto tick = PrecisionMode::kTickSize;
    const auto places = PrecisionMode::kDecimalPlaces;
    const std::vector<MarketsCase> cases = {
        {123.456, 0.01, tick, 123.46},
        {0.2, 0.1, tick, 0.2},  // remainder exactly 0
        {0.3, 0.1, tick, 0.3},
        {0.7, 0.1, tick, 0.7},
        {1.1, 0.1, tick, 1.2},  // the double remainder is a tiny positive value
        {0.1 + 0.2, 0.1, tick, 0.4},
        {42000.0, 0.01, tick, 42000.0},
        {0.1234, 2, places, 0.13},
        {1.13, 2, places, 1.13},
        {19.99, 2, places, 19.99},
        {1.1, 2, places, 1.11},  // 1.1 * 100 lies slightly above 110
        {0.07, 2, places, 0.08},
        {5.5, 0, places, 5.5},  // a precision of 0 leaves prices alone
        {5.5, 0.0, tick, 5.5},
        {5.5, nullptr, tick, 5.5},
        {5.5, nullptr, places, 5.5},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Exchange::round_price_up(c.value, c.precision, c.mode), c.expected)
            << c.value << " at " << c.precision.dump();
    }
}

TEST(AmountRounding, CutsTowardZeroOnTheShortestDecimalText) {
    const auto tick = PrecisionMode::kTickSize;
    const auto places = PrecisionMode::kDecimalPlaces;
    const std::vector<MarketsCase> cases = {
        {0.123456, 4, places, 0.1234},  {1.29, 0.1, tick, 1.2},
        {0.00009, 4, places, 0.0},      {1.1, 0.1, tick, 1.1},  // already on the step: unchanged
        {0.0012345, 4, places, 0.0012}, {0.0012345, 0.0001, tick, 0.0012},
        {7.9, 0, places, 7.0},  // 0 places cuts to whole units
        {7.9, nullptr, places, 7.9},    {7.9, nullptr, tick, 7.9},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Exchange::truncate_amount(c.value, c.precision, c.mode), c.expected)
            << c.value << " at " << c.precision.dump();
    }
}

TEST_F(AdapterTest, OpensBothExchangesAndLoadsTheirMarkets) {
    const auto b = binance();
    const auto o = okx();
    for (const auto& [adapter, id] : {std::pair{b, "binance"}, std::pair{o, "okx"}}) {
        EXPECT_EQ(adapter->id(), id);
        EXPECT_TRUE(adapter->good());
        EXPECT_FALSE(adapter->name().empty());
        EXPECT_EQ(adapter->precisionMode(), PrecisionMode::kTickSize);
        const auto markets = adapter->markets();
        EXPECT_TRUE(markets->contains("BTC/USDT"));
        EXPECT_TRUE(markets->contains("ETH/BTC"));
        EXPECT_FALSE(adapter->ft_has().value("needs_trading_fees", true));
        EXPECT_EQ(adapter->trading_fees(), Record::object());
    }
    EXPECT_TRUE(b->markets()->contains("BNB/USDT"));
    EXPECT_FALSE(o->markets()->contains("BNB/USDT"));
    EXPECT_EQ(b->ft_has()["time_in_force_parameter"], "timeInForce");
    EXPECT_FALSE(o->ft_has().contains("time_in_force_parameter"));
}

TEST_F(AdapterTest, RoundsByTheMarketsOfTheExchange) {
    const auto b = binance();
    // Binance BTC/USDT: tick 0.01, step 0.00001 in the simulator's default markets.
    EXPECT_EQ(b->price_to_precision("BTC/USDT", 41999.991), 42000.0);
    EXPECT_EQ(b->price_to_precision("BTC/USDT", 41999.99), 41999.99);
    EXPECT_EQ(b->amount_to_precision("BTC/USDT", 0.123456789), 0.12345);
    EXPECT_EQ(b->amount_to_precision("ETH/USDT", 0.0012345), 0.0012);
    EXPECT_THROW(b->amount_to_precision("NOPE/USDT", 1.0), std::exception);
    EXPECT_THROW(b->price_to_precision("NOPE/USDT", 1.0), std::exception);
}

TEST_F(AdapterTest, UnknownExchangeIdsCannotBeOpened) {
    try {
        Exchange("kraken", "k", "s");
        FAIL();
    } catch (const OperationalException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Exchange kraken is not supported by " + client::client_library_name());
    }
    // A base URL the client refuses (plain http to a foreign host).
    try {
        Exchange("binance", "k", "s", "", Record{{"base_url", "http://example.com"}});
        FAIL();
    } catch (const OperationalException& e) {
        EXPECT_EQ(
            std::string(e.what()).rfind(
                "Initialization of " + client::client_library_name() + " failed. Reason: ", 0),
            0u)
            << e.what();
    }
}

TEST_F(AdapterTest, RejectedKeysWhileMarketsLoadMakeTheAdapterNotGood) {
    testing::LogCapture capture;
    const auto b = binance("", "not-the-secret");
    EXPECT_FALSE(b->good());
    const auto errors = capture.messages("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("AuthenticationError. Message: ", 0), 0u) << errors[0];
    EXPECT_EQ(capture.lines().size(), 1u);
    for (const auto& line : capture.lines()) {
        EXPECT_EQ(line.find("not-the-secret"), std::string::npos);
    }
    const auto o = okx("wrong pass phrase");
    EXPECT_FALSE(o->good());
}

TEST_F(AdapterTest, AFailedMarketLoadIsRetriedOnEveryReadUntilItWorks) {
    sim.inject_fault(
        testing::fault(exchange_sim::FaultKind::kServerError, "/api/v3/exchangeInfo", 3));
    testing::LogCapture capture;
    const auto b = binance();
    EXPECT_TRUE(b->good());
    const auto errors = capture.messages("ERROR");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].substr(0, errors[0].find('\n')), "Unable to initialize markets.");
    EXPECT_TRUE(b->markets()->empty());
    EXPECT_TRUE(b->markets()->empty());
    EXPECT_FALSE(b->markets()->empty());  // the fourth load gets through
    EXPECT_FALSE(b->markets()->empty());  // and is kept
    EXPECT_EQ(capture.messages("INFO"),
              std::vector<std::string>(3, "Markets were not loaded. Loading them now.."));
    EXPECT_EQ(requests("GET /api/v3/exchangeInfo"), 4);
    EXPECT_TRUE(b->good());
}

TEST_F(AdapterTest, ReadersSeeAWholeMarketsMapWhileOthersReload) {
    sim.inject_fault(
        testing::fault(exchange_sim::FaultKind::kServerError, "/api/v3/exchangeInfo", 1));
    const auto b = binance();
    std::vector<std::thread> readers;
    std::atomic<int> whole{0};
    for (int i = 0; i < 6; ++i) {
        readers.emplace_back([&] {
            for (int k = 0; k < 5; ++k) {
                const auto m = b->markets();
                if (m->empty() || m->contains("BTC/USDT")) {
                    ++whole;
                }
            }
        });
    }
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(whole.load(), 30);
    EXPECT_TRUE(b->markets()->contains("ETH/USDT"));
}

}  // namespace
}  // namespace tarvel

namespace tarvel {
namespace {

TEST(MaskSecrets, HidesEveryOccurrenceOfTheSecretsAndLeavesShortTextsAlone) {
    struct MarketsCase {
        std::string text;
        std::vector<std::string> hidden;
        std::string expected;
    };
    const std::vector<MarketsCase> cases = {
        {"sig of s3cr3t-value and s3cr3t-value", {"s3cr3t-value", ""}, "sig of *** and ***"},
        {"pass Sim-Demo-Pass1 key", {"other-secret", "Sim-Demo-Pass1"}, "pass *** key"},
        {"nothing to hide", {"absent-secret"}, "nothing to hide"},
        {"a short s in text", {"s"}, "a short s in text"},
        {"aaaaaaaaaaaa", {"aaaaaa"}, "******"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mask_secrets(c.text, c.hidden), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace tarvel
