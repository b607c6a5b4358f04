// One account's connection serves every bot: each order update goes to the bot whose ledger
// prefix starts its client order id, and nowhere else.
#include "stream_fixture.h"

namespace tarvel::stream::testing {
namespace {

OrderUpdate update(const std::string& client_id) {
    OrderUpdate u;
    u.client_order_id = client_id;
    return u;
}

TEST(OrderRouterTest, EachUpdateGoesToTheLongestPrefixAndNoOtherBot) {
    OrderRouter router;
    std::vector<std::string> one, twelve;
    router.add("tv1r", [&](const OrderUpdate& u) { one.push_back(u.client_order_id); });
    router.add("tv12r", [&](const OrderUpdate& u) { twelve.push_back(u.client_order_id); });
    struct Case {
        std::string id;
        bool taken;
    };
    for (const Case& c : std::vector<Case>{{"tv1r3e2n1", true},
                                           {"tv12r1t0n2", true},
                                           {"tv123r1e1n1", false},  // bot 123 registered nothing
                                           {"tv1", false},
                                           {"web_8f3a", false},  // the user's own order
                                           {"", false}}) {
        EXPECT_EQ(router.dispatch(update(c.id)), c.taken) << c.id;
    }
    EXPECT_EQ(one, std::vector<std::string>{"tv1r3e2n1"});
    EXPECT_EQ(twelve, std::vector<std::string>{"tv12r1t0n2"});
    EXPECT_EQ(router.delivered(), 2u);
    EXPECT_EQ(router.ignored(), 4u);

    router.remove("tv12r");
    EXPECT_FALSE(router.dispatch(update("tv12r1t0n3")));
    EXPECT_EQ(twelve.size(), 1u);
    EXPECT_THROW(router.add("", [](const OrderUpdate&) {}), std::invalid_argument);
}

TEST(OrderRouterTest, AHandlerMayChangeTheRoutesWhileItRuns) {
    OrderRouter router;
    int calls = 0;
    router.add("tv5r", [&](const OrderUpdate&) {
        ++calls;
        router.remove("tv5r");
        router.add("tv6r", [](const OrderUpdate&) {});
    });
    EXPECT_TRUE(router.dispatch(update("tv5r1e1n1")));
    EXPECT_FALSE(router.dispatch(update("tv5r1e1n2")));
    EXPECT_TRUE(router.dispatch(update("tv6r1e1n1")));
    EXPECT_EQ(calls, 1);
}

class RouterStreamTest : public StreamFixture, public ::testing::WithParamInterface<std::string> {};

TEST_P(RouterStreamTest, OneConnectionServesEveryBotOfTheAccount) {
    const std::string ex = GetParam();
    Recorder bot1, bot2, status;
    auto h = hub(ex, status);
    h->orders().add("tv1r", [&](const OrderUpdate& o) { bot1.order(o); });
    h->orders().add("tv2r", [&](const OrderUpdate& o) { bot2.order(o); });
    h->start();
    ASSERT_TRUE(status.wait([](const Recorder& r) { return r.lives(StreamKind::kUser) == 1; }));
    const auto key = account(ex).api_key;
    const auto place = [&](const std::string& client_id) {
        return sim_->place_order(key, symbol(ex, "BTC/USDT"),
                                 {.side = "BUY",
                                  .type = "LIMIT",
                                  .quantity = "0.01",
                                  .price = "40000",
                                  .client_order_id = client_id});
    };
    place("mine0001");   // the user's own trading
    place("tv3r1e1n1");  // a bot of another program run, not registered here
    place("tv2r1e1n1");
    place("tv1r1e1n1");
    ASSERT_TRUE(bot1.wait([](const Recorder& r) { return r.orders.size() == 1; }));
    // Pushes come in order on one connection: bot 2's came before bot 1's.
    ASSERT_TRUE(bot2.wait([](const Recorder& r) { return r.orders.size() == 1; }));
    EXPECT_EQ(bot1.orders_copy()[0].client_order_id, "tv1r1e1n1");
    EXPECT_EQ(bot2.orders_copy()[0].client_order_id, "tv2r1e1n1");
    EXPECT_EQ(h->orders().ignored(), 2u);
    EXPECT_EQ(h->orders().delivered(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, RouterStreamTest, ::testing::Values("binance", "okx"));

}  // namespace
}  // namespace tarvel::stream::testing
