#include <gtest/gtest.h>

#include <type_traits>

#include "base/clock.h"
#include "exceptions/exceptions.h"
#include "exchange/common.h"
#include "support/log_capture.h"

namespace tarvel {
namespace {

// An operation that fails with the given error `failures` times, then returns 7.
template <typename Error>
struct Flaky {
    int failures;
    int* calls;
    int operator()(int x) const {
        ++*calls;
        if (*calls <= failures) {
            throw Error("boom " + std::to_string(*calls));
        }
        return x;
    }
};

TEST(Retrier, ThrottlingBacksOffOneTwoFiveTenThenGivesUp) {
    auto clock = std::make_shared<FakeClock>();
    ScopedClock scoped(clock);
    testing::LogCapture capture;
    int calls = 0;
    auto wrapped = retrier("fetch_order", Flaky<DDosProtection>{5, &calls});
    try {
        wrapped(7);
        FAIL();
    } catch (const DDosProtection& e) {
        EXPECT_STREQ(e.what(), "boom 5");  // the last attempt's own error
    }
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(clock->sleeps(), (std::vector<double>{1, 2, 5, 10}));
    EXPECT_DOUBLE_EQ(clock->total_slept(), 18.0);
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{
                  "fetch_order() returned exception: \"boom 1\". Retrying still for 4 times.",
                  "Applying DDosProtection backoff delay: 1",
                  "fetch_order() returned exception: \"boom 2\". Retrying still for 3 times.",
                  "Applying DDosProtection backoff delay: 2",
                  "fetch_order() returned exception: \"boom 3\". Retrying still for 2 times.",
                  "Applying DDosProtection backoff delay: 5",
                  "fetch_order() returned exception: \"boom 4\". Retrying still for 1 times.",
                  "Applying DDosProtection backoff delay: 10",
                  "fetch_order() returned exception: \"boom 5\". Giving up.",
              }));
    EXPECT_EQ(capture.messages("WARNING").size(), 5u);
    EXPECT_EQ(capture.messages("INFO").size(), 4u);
}

TEST(Retrier, TemporaryErrorsRetryAtOnceAndRetryableOrdersBackOff) {
    auto clock = std::make_shared<FakeClock>();
    ScopedClock scoped(clock);
    testing::LogCapture capture;
    int calls = 0;
    EXPECT_EQ(retrier("open_orders", Flaky<TemporaryError>{2, &calls})(7), 7);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(clock->sleeps().empty());
    EXPECT_EQ(capture.messages("WARNING").size(), 2u);

    calls = 0;
    EXPECT_EQ(retrier("x", Flaky<RetryableOrderError>{1, &calls})(7), 7);
    EXPECT_EQ(clock->sleeps(), (std::vector<double>{1}));
}

TEST(Retrier, OtherErrorsPassAtOnceAndCountZeroGivesUpFirstTime) {
    ScopedClock scoped(std::make_shared<FakeClock>());
    testing::LogCapture capture;
    int calls = 0;
    EXPECT_THROW(retrier("a", Flaky<InsufficientFundsError>{9, &calls})(1), InsufficientFundsError);
    EXPECT_THROW(retrier("a", Flaky<InvalidOrderException>{9, &calls})(1), InvalidOrderException);
    EXPECT_THROW(retrier("a", Flaky<ExchangeError>{9, &calls})(1), ExchangeError);
    EXPECT_THROW(retrier("a", Flaky<OperationalException>{9, &calls})(1), OperationalException);
    EXPECT_EQ(calls, 4);
    EXPECT_TRUE(capture.messages().empty());

    calls = 0;
    EXPECT_THROW(retrier("b", Flaky<DDosProtection>{9, &calls}).with_count(0, 1), DDosProtection);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"b() returned exception: \"boom 1\". Giving up."}));
}

TEST(Backoff, Formula) {
    EXPECT_EQ(calculate_backoff(4, 4), 1);
    EXPECT_EQ(calculate_backoff(3, 4), 2);
    EXPECT_EQ(calculate_backoff(2, 4), 5);
    EXPECT_EQ(calculate_backoff(1, 4), 10);
    EXPECT_EQ(calculate_backoff(0, 4), 17);
}

TEST(DeepMergeDicts, MergesNestedMapsAndHonoursNullOverrides) {
    using J = nlohmann::ordered_json;
    J dest = J::parse(R"({"a": {"c": 2}, "d": 3})");
    deep_merge_dicts(J::parse(R"({"a": {"b": 1}})"), dest);
    EXPECT_EQ(dest, J::parse(R"({"a": {"c": 2, "b": 1}, "d": 3})"));

    J with_null = J::parse(R"({"d": null, "e": {"f": null}})");
    J kept = dest;
    deep_merge_dicts(with_null, kept, false);
    EXPECT_EQ(kept["d"], 3);
    EXPECT_TRUE(kept["e"].is_object() && kept["e"].empty());
    deep_merge_dicts(with_null, dest);
    EXPECT_TRUE(dest["d"].is_null());
    EXPECT_TRUE(dest["e"]["f"].is_null());
}

TEST(Exceptions, ClassTree) {
    DDosProtection ddos("slow down");
    EXPECT_STREQ(ddos.what(), "slow down");
    EXPECT_STREQ(ddos.class_name(), "DDosProtection");
    EXPECT_NE(dynamic_cast<const TemporaryError*>(&ddos), nullptr);
    EXPECT_NE(dynamic_cast<const ExchangeError*>(&ddos), nullptr);
    EXPECT_NE(dynamic_cast<const DependencyException*>(&ddos), nullptr);
    EXPECT_NE(dynamic_cast<const TarvelException*>(&ddos), nullptr);
    InsufficientFundsError funds("no money");
    EXPECT_NE(dynamic_cast<const InvalidOrderException*>(&funds), nullptr);
    static_assert(!std::is_base_of_v<TemporaryError, InsufficientFundsError>);
    RetryableOrderError retry("again");
    EXPECT_NE(dynamic_cast<const InvalidOrderException*>(&retry), nullptr);
    PricingError pricing("none");
    static_assert(!std::is_base_of_v<ExchangeError, PricingError>);
    EXPECT_NE(dynamic_cast<const DependencyException*>(&pricing), nullptr);
    OperationalException op("bad");
    EXPECT_STREQ(op.class_name(), "OperationalException");
}

}  // namespace
}  // namespace tarvel
