// A filled position keeps its exit: the round's take-profit against everything the exchange can
// do to it between two steps (cancelled outside, filled in part, filled while being moved, a
// cancel whose answer is lost), and entry orders that fill in part. Every case runs on both
// exchanges, for both strategies, without fees and with the simulator's fees taken from the coin
// received or in a third coin; each ends with the round's booked profit equal to what the
// exchange's own fills add up to.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/order_fields.h"
#include "engine_fixture.h"
#include "exchange/common.h"

namespace tarvel {
namespace {

using Venue = exchange_sim::Exchange;
using exchange_sim::OrderInfo;
namespace of = order_fields;

enum class Fees { kNone, kReceivedCoin, kThirdCoin };

struct PositionCase {
    Venue venue;
    Strategies strategy;
    Fees fees;
};

std::string case_name(const ::testing::TestParamInfo<PositionCase>& info) {
    const auto& c = info.param;
    std::string name = exchange_sim::exchange_name(c.venue);
    name += c.strategy == Strategies::LONG ? "_long" : "_short";
    name += c.fees == Fees::kNone ? "_nofee" : c.fees == Fees::kReceivedCoin ? "_fee" : "_bnbfee";
    return name;
}

double number(const std::string& text) {
    return text.empty() ? 0.0 : std::stod(text);
}

class PositionTest : public testing::EngineTest,
                     public ::testing::WithParamInterface<PositionCase> {
  protected:
    exchange_sim::Config make_config() override {
        auto config = testing::worked_example_config();
        if (GetParam().fees != Fees::kNone) {
            config.fees.maker = "0.001";
            config.fees.taker = "0.001";
        }
        if (GetParam().fees == Fees::kThirdCoin) {
            config.fees.asset = "BNB";
            exchange_sim::Market bnb;
            bnb.symbol = "BNBUSDT";
            bnb.base = "BNB";
            bnb.quote = "USDT";
            bnb.price = "300";
            config.binance_markets.push_back(bnb);
            bnb.symbol = "BNB-USDT";
            config.okx_markets.push_back(bnb);
        }
        return config;
    }
    Venue venue() const override { return GetParam().venue; }

    bool is_long() const { return GetParam().strategy == Strategies::LONG; }
    std::string entry_side() const { return is_long() ? "BUY" : "SELL"; }
    std::string exit_side() const { return is_long() ? "SELL" : "BUY"; }

    std::shared_ptr<Bot> start() {
        // The worked examples' limits: 1000 USDT for long, 1 BTC for short.
        bot = make_bot(GetParam().strategy, is_long() ? 1000 : 1);
        worker = std::make_unique<testing::Worker>(bot);
        return bot;
    }
    void TearDown() override {
        worker.reset();
        bot.reset();  // with it the last holder of the client's kept-alive connections
        EngineTest::TearDown();
    }

    std::vector<OrderInfo> open_on(const std::string& side) const {
        std::vector<OrderInfo> out;
        for (const auto& o : sim->orders(api_key, symbol(), true)) {
            if (o.side == side) {
                out.push_back(o);
            }
        }
        return out;
    }
    // The order id of the grid's row i, once the row has one.
    std::string row_order(std::size_t i) const {
        const auto g = bot->grid_snapshot();
        if (!g || g->rows.size() <= i || !of::present(g->rows[i]->order)) {
            return "";
        }
        return of::id(g->rows[i]->order);
    }
    // The one open take-profit, once it stands for exactly what the grid computed.
    std::optional<OrderInfo> take_profit() const {
        const auto g = bot->grid_snapshot();
        const auto exits = open_on(exit_side());
        if (!g || exits.size() != 1 || g->take_profit_order_id != exits[0].order_id ||
            number(exits[0].quantity) != g->take_profit_amount) {
            return std::nullopt;
        }
        return exits[0];
    }
    OrderInfo wait_take_profit(const std::string& other_than = "") {
        std::optional<OrderInfo> tp;
        EXPECT_TRUE(eventually([&] {
            tp = take_profit();
            return tp && tp->order_id != other_than;
        })) << dump();
        return tp.value_or(OrderInfo{});
    }

    // What the round holds by the exchange's own fills: base for long, stake for short.
    double held_by_fills() const {
        double held = 0.0;
        for (const auto& o : sim->orders(api_key, symbol())) {
            const double executed = number(o.executed_quantity);
            const double quote = number(o.quote_quantity);
            if (is_long()) {
                const double base_fee = o.fee_asset == "BTC" ? number(o.fee) : 0.0;
                held += o.side == "BUY" ? executed - base_fee : -executed;
            } else {
                const double stake_fee = o.fee_asset == "USDT" ? number(o.fee) : 0.0;
                held += o.side == "SELL" ? quote - stake_fee : -quote - stake_fee;
            }
        }
        return held;
    }
    // The profit the fills make: sells less buys less fees, those in BNB at its price of 300
    // USDT (a short books in BTC: each at the price its own order filled at).
    double profit_by_fills() const {
        double profit = 0.0;
        for (const auto& o : sim->orders(api_key, symbol())) {
            const double bnb = o.fee_asset == "BNB" ? number(o.fee) * 300 : 0.0;
            if (is_long()) {
                const double fee = o.fee_asset == "USDT" ? number(o.fee) : 0.0;
                profit +=
                    (o.side == "SELL" ? number(o.quote_quantity) : -number(o.quote_quantity)) -
                    fee - bnb;
            } else {
                const double fee = o.fee_asset == "BTC" ? number(o.fee) : 0.0;
                profit +=
                    (o.side == "BUY" ? number(o.executed_quantity) : -number(o.executed_quantity)) -
                    fee -
                    (bnb > 0.0 ? bnb * number(o.executed_quantity) / number(o.quote_quantity)
                               : 0.0);
            }
        }
        return profit;
    }

    // The price reaches row 1, which fills: the take-profit for it stands. Then the price
    // parks between rows 1 and 2, where no take-profit of the round is crossed when it is
    // placed, so that only the test fills orders from here on.
    OrderInfo first_fill() {
        EXPECT_TRUE(eventually([&] {
            return open_on(entry_side()).size() == 2 && !row_order(1).empty();
        })) << dump();
        const auto row1 = sim->order(api_key, row_order(0));
        const auto row2 = sim->order(api_key, row_order(1));
        set_price(row1.price);
        EXPECT_EQ(sim->order(api_key, row1.order_id).status, "FILLED");
        const auto tp = wait_take_profit();
        const auto between = static_cast<long>((number(row1.price) + number(row2.price)) / 2);
        set_price(std::to_string(between));
        return tp;
    }
    // The take-profit that follows sells exactly what the round holds (to the amount step, and
    // never more), and its fill books what the exchange's fills add up to.
    void check_exit_and_finish() {
        const auto tp = wait_take_profit();
        const double held = held_by_fills();
        const double amount = number(tp.quantity);
        if (is_long()) {
            EXPECT_LE(amount, held + 1e-12) << dump();
            EXPECT_GT(amount, held - 0.003) << dump();
        } else {
            EXPECT_LE(amount * number(tp.price), held + 1e-9) << dump();
        }
        sim->fill_order(api_key, tp.order_id);
        ASSERT_TRUE(eventually([&] {
            return bot->round.load() >= 2 && open_on(exit_side()).empty();
        })) << dump();
        ASSERT_TRUE(eventually([&] { return !row_order(0).empty(); })) << dump();
        EXPECT_NEAR(bot->profit.load(), profit_by_fills(), 1e-8) << dump();
        // Nothing stands on the exchange that the bot does not know (an order it has just
        // placed is known once it has been read back).
        EXPECT_TRUE(eventually([&] {
            const auto open = sim->orders(api_key, symbol(), true);
            const auto g = bot->grid_snapshot();
            std::set<std::string> known;
            for (const auto& row : g->rows) {
                known.insert(of::id(row->order));
            }
            return std::all_of(open.begin(), open.end(),
                               [&](const OrderInfo& o) { return known.count(o.order_id) > 0; });
        })) << dump();
        EXPECT_TRUE(lines_starting(*bot, "Unable to place order").empty()) << dump();
    }
    std::string dump() const {
        std::string out;
        for (const auto& o : sim->orders(api_key, symbol())) {
            out += o.order_id + " " + o.side + " " + o.type + " " + o.price + " " + o.quantity +
                   " " + o.status + " exec " + o.executed_quantity + " fee " + o.fee + " " +
                   o.fee_asset + "\n";
        }
        for (const auto& line : bot ? bot->logs_from(0) : std::vector<std::string>{}) {
            out += "  | " + line + "\n";
        }
        return out;
    }
    std::string cancel_endpoint() const {
        return venue() == Venue::kOkx ? "POST /api/v5/trade/cancel-order" : "DELETE /api/v3/order";
    }
    std::string placement_endpoint() const {
        return venue() == Venue::kOkx ? "POST /api/v5/trade/order" : "POST /api/v3/order";
    }
    std::string read_endpoint() const {
        return venue() == Venue::kOkx ? "GET /api/v5/trade/order" : "GET /api/v3/order";
    }
    int sent(const std::string& endpoint) const {
        const auto counts = sim->request_log().counts;
        const auto it = counts.find(endpoint);
        return it == counts.end() ? 0 : it->second;
    }
    int cancels_sent() const { return sent(cancel_endpoint()); }

    std::shared_ptr<Bot> bot;
    std::unique_ptr<testing::Worker> worker;
};

TEST_P(PositionTest, ARoundBooksWhatItsFillsMake) {
    start();
    first_fill();
    check_exit_and_finish();
}

TEST_P(PositionTest, ATakeProfitCancelledOutsideIsReplacedAtOnce) {
    start();
    const auto tp = first_fill();
    sim->cancel_order(api_key, tp.order_id);
    const auto again = wait_take_profit(tp.order_id);
    EXPECT_EQ(again.quantity, tp.quantity);
    check_exit_and_finish();
}

TEST_P(PositionTest, ACancelWhoseAnswerIsLostIsSettledFromTheOrder) {
    start();
    const auto tp = first_fill();
    // The move's cancel is carried out, then its connection drops.
    exchange_sim::Fault lost;
    lost.kind = exchange_sim::FaultKind::kDropped;
    lost.endpoint = cancel_endpoint();
    lost.execute = true;
    sim->inject_fault(lost);
    sim->fill_order(api_key, row_order(1));
    const auto moved = wait_take_profit(tp.order_id);
    EXPECT_GT(number(moved.quantity), number(tp.quantity));
    EXPECT_EQ(sim->order(api_key, tp.order_id).status, "CANCELED");
    check_exit_and_finish();
}

TEST_P(PositionTest, WhatAPartlyFilledTakeProfitSoldCountsWhenItMoves) {
    start();
    const auto tp = first_fill();
    sim->fill_order(api_key, tp.order_id, "0.05");
    sim->fill_order(api_key, row_order(1));
    const auto moved = wait_take_profit(tp.order_id);
    EXPECT_EQ(sim->order(api_key, tp.order_id).executed_quantity, "0.05");
    check_exit_and_finish();
}

TEST_P(PositionTest, AnEntryCancelledOutsideAfterAPartialFillKeepsThatPart) {
    start();
    const auto tp = first_fill();
    const auto row2 = row_order(1);
    sim->fill_order(api_key, row2, "0.05");
    sim->cancel_order(api_key, row2);
    const auto moved = wait_take_profit(tp.order_id);
    EXPECT_GT(number(moved.quantity) * (is_long() ? 1.0 : number(moved.price)),
              number(tp.quantity) * (is_long() ? 1.0 : number(tp.price)));
    check_exit_and_finish();
}

// The same, when the read of the cancelled entry fails in the step that finds it cancelled: the
// list has shown its part, which stays in the round, and the row is not placed a second time.
TEST_P(PositionTest, AnEntryCancelledAfterAPartialFillWhoseReadFailsKeepsThatPart) {
    start();
    const auto tp = first_fill();
    const auto row2 = row_order(1);
    sim->fill_order(api_key, row2, "0.05");
    const auto moved = wait_take_profit(tp.order_id);
    // From here a quiet step reads no single order until it meets the cancelled entry.
    exchange_sim::Fault dropped;
    dropped.kind = exchange_sim::FaultKind::kDropped;
    dropped.endpoint = read_endpoint();
    const auto changed = lines_starting(*bot, "Entry orders changed.").size();
    const int reads = sent(read_endpoint());
    sim->inject_fault(dropped);
    sim->cancel_order(api_key, row2);
    ASSERT_TRUE(eventually([&] {
        return sent(read_endpoint()) > reads &&
               lines_starting(*bot, "Entry orders changed.").size() > changed;
    })) << dump();
    EXPECT_EQ(row_order(1), row2) << dump();
    const auto kept = wait_take_profit();
    EXPECT_EQ(kept.order_id, moved.order_id) << dump();
    const auto price = sim->order(api_key, row2).price;
    for (const auto& o : sim->orders(api_key, symbol())) {
        EXPECT_FALSE(o.side == entry_side() && o.price == price && o.order_id != row2)
            << "row 2 was placed again\n"
            << dump();
    }
    check_exit_and_finish();
}

// A part bought by an entry order that is still open is held: the take-profit grows to sell it,
// and when that fills the open rest of the entry is cancelled.
TEST_P(PositionTest, AnOpenEntryFilledInPartIsSoldWithTheRound) {
    start();
    const auto tp = first_fill();
    const auto row2 = row_order(1);
    sim->fill_order(api_key, row2, "0.05");
    wait_take_profit(tp.order_id);
    check_exit_and_finish();
    EXPECT_EQ(sim->order(api_key, row2).status, "CANCELED");
    EXPECT_EQ(sim->order(api_key, row2).executed_quantity, "0.05");
}

TEST_P(PositionTest, AnEntryAndTheTakeProfitFilledBetweenTwoStepsLeaveTheRestHeld) {
    start();
    const auto tp = first_fill();
    sim->fill_orders(api_key, {row_order(1), tp.order_id});
    // The take-profit sold row 1's part; a new one stands for row 2's.
    wait_take_profit(tp.order_id);
    EXPECT_EQ(bot->round.load(), 1);
    check_exit_and_finish();
}

TEST_P(PositionTest, ATakeProfitThatFillsWhileItsCancelIsSlowCountsAsSold) {
    start();
    const auto tp = first_fill();
    // The cancel hangs and its connection drops without it being carried out; meanwhile the
    // take-profit fills.
    exchange_sim::Fault slow;
    slow.kind = exchange_sim::FaultKind::kTimeout;
    slow.endpoint = cancel_endpoint();
    slow.delay_ms = 300;
    sim->inject_fault(slow);
    const int before = cancels_sent();
    sim->fill_order(api_key, row_order(1));
    ASSERT_TRUE(eventually([&] { return cancels_sent() > before; })) << dump();
    sim->fill_order(api_key, tp.order_id);
    wait_take_profit(tp.order_id);
    EXPECT_EQ(bot->round.load(), 1);
    check_exit_and_finish();
}

// An entry order that bought a part before the bot first read it back (its placement answered
// late, or lost and looked up, while it traded) holds a position from the start, though no later
// listing shows it changing: its take-profit stands all the same.
TEST_P(PositionTest, AnEntryThatBoughtAPartBeforeItsPlacementWasAnsweredGetsItsTakeProfit) {
    // The round's first placement is carried out when it arrives; its answer comes a second
    // later.
    exchange_sim::Fault slow;
    slow.kind = exchange_sim::FaultKind::kTimeout;
    slow.endpoint = placement_endpoint();
    slow.delay_ms = 1000;
    slow.execute = true;
    sim->inject_fault(slow);
    start();
    std::optional<OrderInfo> entry;
    ASSERT_TRUE(eventually([&] {
        const auto open = open_on(entry_side());
        if (open.size() == 1) {
            entry = open[0];
        }
        return entry.has_value();
    })) << dump();
    const int requests = sim->request_log().total;
    // The price comes halfway to the order without crossing it, so that the take-profit for the
    // part is not crossed either; then the part fills.
    const auto between = static_cast<long>((number(entry->price) + 1000.0) / 2);
    set_price(std::to_string(between));
    sim->fill_order(api_key, entry->order_id, "0.05");
    ASSERT_EQ(sim->request_log().total, requests)
        << "the bot was answered before the part filled: the case is not what it should be\n"
        << dump();
    wait_take_profit();
    check_exit_and_finish();
    EXPECT_EQ(sim->order(api_key, entry->order_id).status, "CANCELED");
    EXPECT_EQ(sim->order(api_key, entry->order_id).executed_quantity, "0.05");
}

// A take-profit placed while reads of orders are throttled: its placement is answered, the read
// that follows fails past every retry, and the order stands all the same. It stays the round's
// one take-profit: never given up and placed a second time beside it.
TEST_P(PositionTest, ATakeProfitWhoseReadBackIsThrottledStaysTheRoundsTakeProfit) {
    start();
    const auto tp = first_fill();
    // The entry that follows the first fill is placed before anything is slowed down.
    ASSERT_TRUE(eventually([&] {
        return !row_order(2).empty() && open_on(entry_side()).size() == 2;
    })) << dump();
    // The move's placement is carried out when it arrives and answered a second later; meanwhile
    // the reads of single orders are refused, as many times as the adapter tries.
    exchange_sim::Fault slow;
    slow.kind = exchange_sim::FaultKind::kTimeout;
    slow.endpoint = placement_endpoint();
    slow.delay_ms = 1000;
    slow.execute = true;
    sim->inject_fault(slow);
    sim->fill_order(api_key, row_order(1), "0.05");
    std::optional<OrderInfo> placed;
    ASSERT_TRUE(eventually([&] {
        for (const auto& o : open_on(exit_side())) {
            if (o.order_id != tp.order_id) {
                placed = o;
            }
        }
        return placed.has_value();
    })) << dump();
    const int requests = sim->request_log().total;
    exchange_sim::Fault throttled;
    throttled.kind = exchange_sim::FaultKind::kRateLimited;
    throttled.endpoint = read_endpoint();
    throttled.retry_after_s = 1;
    throttled.count = API_RETRY_COUNT + 1;  // the first try and every retry
    sim->inject_fault(throttled);
    ASSERT_EQ(sim->request_log().total, requests)
        << "the placement was answered before the reads were throttled\n"
        << dump();
    const auto moved = wait_take_profit(tp.order_id);
    EXPECT_EQ(moved.order_id, placed->order_id) << dump();
    EXPECT_EQ(sim->orders(api_key, symbol()).back().order_id, placed->order_id) << dump();
    check_exit_and_finish();
}

std::vector<PositionCase> all_cases() {
    std::vector<PositionCase> out;
    for (auto venue : {Venue::kBinance, Venue::kOkx}) {
        for (auto strategy : {Strategies::LONG, Strategies::SHORT}) {
            for (auto fees : {Fees::kNone, Fees::kReceivedCoin, Fees::kThirdCoin}) {
                out.push_back({venue, strategy, fees});
            }
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, PositionTest, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace tarvel
