// User data over real WebSockets against the simulator: the signed subscription (Binance) and
// login (OKX), every fill with its fee and fee coin, balances, and the way back after a cut.
#include "stream_fixture.h"

namespace tarvel::stream::testing {
namespace {

class UserStreamTest : public StreamFixture, public ::testing::WithParamInterface<std::string> {
  protected:
    // Routes the bot's prefix to the recorder and waits for the live user stream.
    void live(StreamHub& h, Recorder& r, const std::string& prefix = "tv7r") {
        h.orders().add(prefix, [&r](const OrderUpdate& o) { r.order(o); });
        h.start();
        ASSERT_TRUE(r.wait([](const Recorder& r) { return r.lives(StreamKind::kUser) == 1; }));
    }
    std::string order_id_of(const exchange_sim::OrderInfo& o) const { return o.order_id; }
};

TEST_P(UserStreamTest, APartialFillThenTheRestArriveWithFeesAndBalances) {
    const std::string ex = GetParam();
    Recorder r;
    auto h = hub(ex, r);
    live(*h, r);
    EXPECT_TRUE(h->user_live());

    const auto key = account(ex).api_key;
    const auto placed = sim_->place_order(key, symbol(ex, "ETH/USDT"),
                                          {.side = "BUY",
                                           .type = "LIMIT",
                                           .quantity = "1",
                                           .price = "2000",
                                           .client_order_id = "tv7r1e1n1"});
    ASSERT_TRUE(r.wait([](const Recorder& r) { return r.orders.size() == 1; }));
    sim_->fill_order(key, placed.order_id, "0.4");
    sim_->fill_order(key, placed.order_id);
    ASSERT_TRUE(r.wait([](const Recorder& r) { return r.orders.size() == 3; }));

    const auto orders = r.orders_copy();
    const OrderUpdate& accepted = orders[0];
    EXPECT_EQ(accepted.client_order_id, "tv7r1e1n1");
    EXPECT_EQ(accepted.exchange_order_id, placed.order_id);
    EXPECT_EQ(accepted.state, "open");
    EXPECT_FALSE(accepted.is_fill);
    EXPECT_EQ(accepted.pair, "ETH/USDT");
    EXPECT_EQ(accepted.side, "buy");
    EXPECT_EQ(accepted.price, 2000);
    EXPECT_EQ(accepted.amount, 1);

    const OrderUpdate& partial = orders[1];
    EXPECT_TRUE(partial.is_fill);
    EXPECT_EQ(partial.state, "open");
    EXPECT_DOUBLE_EQ(partial.last_fill_amount, 0.4);
    EXPECT_DOUBLE_EQ(partial.last_fill_price, 2000);
    EXPECT_DOUBLE_EQ(partial.filled, 0.4);
    EXPECT_DOUBLE_EQ(partial.cost, 800);
    // The simulator's default fee: 0.1 % of what the buy receives, in ETH.
    EXPECT_DOUBLE_EQ(partial.fee, 0.0004);
    EXPECT_EQ(partial.fee_coin, "ETH");
    EXPECT_FALSE(partial.trade_id.empty());
    EXPECT_GT(partial.event_time_ms, 0);

    const OrderUpdate& rest = orders[2];
    EXPECT_TRUE(rest.is_fill);
    EXPECT_EQ(rest.state, "closed");
    EXPECT_DOUBLE_EQ(rest.last_fill_amount, 0.6);
    EXPECT_DOUBLE_EQ(rest.filled, 1);
    EXPECT_DOUBLE_EQ(rest.cost, 2000);
    EXPECT_DOUBLE_EQ(rest.fee, 0.0006);
    EXPECT_EQ(rest.fee_coin, "ETH");
    EXPECT_NE(rest.trade_id, partial.trade_id);

    // The balances the fills left, as the REST side books them.
    const auto books = sim_->balances(key);
    ASSERT_TRUE(r.wait([&](const Recorder& r) {
        for (const auto& b : r.balances) {
            if (b.coin == "ETH" && b.free == std::stod(books.at("ETH").free)) {
                return true;
            }
        }
        return false;
    }));
    EXPECT_DOUBLE_EQ(h->balances().at("ETH").free, 10 + 1 - 0.001);
    EXPECT_DOUBLE_EQ(h->balances().at("USDT").free, 10000 - 2000);
}

TEST_P(UserStreamTest, ACancelReachesTheBotUnderItsOwnId) {
    const std::string ex = GetParam();
    Recorder r;
    auto h = hub(ex, r);
    live(*h, r);
    const auto key = account(ex).api_key;
    const auto placed = sim_->place_order(key, symbol(ex, "BTC/USDT"),
                                          {.side = "SELL",
                                           .type = "LIMIT",
                                           .quantity = "0.01",
                                           .price = "50000",
                                           .client_order_id = "tv7r2t1n1"});
    sim_->cancel_order(key, placed.order_id);
    ASSERT_TRUE(r.wait([](const Recorder& r) { return r.orders.size() == 2; }));
    const auto orders = r.orders_copy();
    EXPECT_EQ(orders[1].state, "canceled");
    EXPECT_EQ(orders[1].client_order_id, "tv7r2t1n1");
}

TEST_P(UserStreamTest, AWrongSecretOrPassPhraseIsRefused) {
    const std::string ex = GetParam();
    struct Case {
        std::function<void(StreamOptions&)> adjust;
        std::string code;
    };
    std::vector<Case> cases{
        {[](StreamOptions& o) { o.secret = "not the account's secret"; },
         ex == "binance" ? "-1022" : "60007"},
        {[](StreamOptions& o) { o.api_key = "unknown-key"; }, ex == "binance" ? "-2015" : "60005"}};
    if (ex == "okx") {
        cases.push_back({[](StreamOptions& o) { o.passphrase = "wrong"; }, "60024"});
    }
    for (const Case& c : cases) {
        Recorder r;
        auto h = hub(ex, r, c.adjust);
        h->start();
        ASSERT_TRUE(r.wait([](const Recorder& r) { return r.losses(StreamKind::kUser) >= 1; }))
            << c.code;
        const auto statuses = r.statuses_copy();
        const auto refused = std::find_if(statuses.begin(), statuses.end(), [](const auto& s) {
            return s.kind == StreamKind::kUser;
        });
        ASSERT_NE(refused, statuses.end());
        EXPECT_NE(refused->reason.find(c.code), std::string::npos) << refused->reason;
        EXPECT_EQ(refused->reason.find(account(ex).secret), std::string::npos);
        EXPECT_EQ(r.lives(StreamKind::kUser), 0);
        EXPECT_FALSE(h->user_live());
        h->stop();
    }
}

TEST_P(UserStreamTest, ADroppedUserStreamResubscribesAndReportsTheGap) {
    const std::string ex = GetParam();
    Recorder r;
    auto h = hub(ex, r);
    live(*h, r);
    const std::string path = ex == "binance" ? "/ws-api/v3" : "/ws/v5/private";
    sim_->drop_streams(path);
    ASSERT_TRUE(r.wait([](const Recorder& r) {
        return r.losses(StreamKind::kUser) == 1 && r.gaps(StreamKind::kUser) == 1;
    }));
    // Subscribed again: a fill after the reconnect is delivered.
    const auto key = account(ex).api_key;
    const auto placed = sim_->place_order(key, symbol(ex, "BTC/USDT"),
                                          {.side = "BUY",
                                           .type = "LIMIT",
                                           .quantity = "0.01",
                                           .price = "40000",
                                           .client_order_id = "tv7r3e1n1"});
    sim_->fill_order(key, placed.order_id);
    ASSERT_TRUE(r.wait(
        [](const Recorder& r) { return !r.orders.empty() && r.orders.back().state == "closed"; }));
}

TEST_P(UserStreamTest, ASilentUserStreamIsFoundDeadAndALostPushIsNotMadeUp) {
    const std::string ex = GetParam();
    Recorder r;
    auto h = hub(ex, r);
    live(*h, r);
    const auto key = account(ex).api_key;

    // One push lost on the way: the order's acceptance. Its fill still arrives, carrying the
    // order's totals, and nothing is invented for the lost one.
    sim_->lose_stream_pushes(1);
    const auto placed = sim_->place_order(key, symbol(ex, "BTC/USDT"),
                                          {.side = "BUY",
                                           .type = "LIMIT",
                                           .quantity = "0.01",
                                           .price = "40000",
                                           .client_order_id = "tv7r4e1n1"});
    sim_->fill_order(key, placed.order_id);
    ASSERT_TRUE(r.wait([](const Recorder& r) { return !r.orders.empty(); }));
    auto orders = r.orders_copy();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].state, "closed");
    EXPECT_DOUBLE_EQ(orders[0].filled, 0.01);

    sim_->set_streams_silent(true);
    ASSERT_TRUE(r.wait([](const Recorder& r) { return r.losses(StreamKind::kUser) == 1; }));
    EXPECT_FALSE(h->user_live());
    EXPECT_TRUE(h->balances().empty()) << "no balances from a dead stream";
    sim_->set_streams_silent(false);
    ASSERT_TRUE(r.wait([](const Recorder& r) { return r.gaps(StreamKind::kUser) >= 1; }));
}

INSTANTIATE_TEST_SUITE_P(Exchanges, UserStreamTest, ::testing::Values("binance", "okx"));

}  // namespace
}  // namespace tarvel::stream::testing

namespace tarvel::stream::testing {
namespace {

class FeeCoinTest : public StreamFixture {};

// A fee paid in a third coin (Binance's BNB) is reported in that coin, and its balance moves.
TEST_F(FeeCoinTest, AFeeInAThirdCoinArrivesInThatCoin) {
    sim_->set_fees({.maker = "0.001", .taker = "0.001", .asset = "BNB"});
    Recorder r;
    auto h = hub("binance", r);
    h->orders().add("tv9r", [&r](const OrderUpdate& o) { r.order(o); });
    h->start();
    ASSERT_TRUE(r.wait([](const Recorder& r) { return r.lives(StreamKind::kUser) == 1; }));
    const auto key = account("binance").api_key;
    const auto placed = sim_->place_order(key, "ETHUSDT",
                                          {.side = "SELL",
                                           .type = "LIMIT",
                                           .quantity = "1",
                                           .price = "2500",
                                           .client_order_id = "tv9r1t1n1"});
    sim_->fill_order(key, placed.order_id);
    ASSERT_TRUE(
        r.wait([](const Recorder& r) { return !r.orders.empty() && r.orders.back().is_fill; }));
    const OrderUpdate fill = r.orders_copy().back();
    EXPECT_EQ(fill.fee_coin, "BNB");
    // 0.1 % of 2500 USDT at BNB's 310 USDT.
    EXPECT_NEAR(fill.fee, 2.5 / 310, 1e-8);
    ASSERT_TRUE(r.wait([](const Recorder& r) {
        return std::any_of(r.balances.begin(), r.balances.end(),
                           [](const BalanceUpdate& b) { return b.coin == "BNB" && b.free < 10; });
    })) << "the BNB balance the fee came from";
}

}  // namespace
}  // namespace tarvel::stream::testing
