// The rounds a bot's worker writes into trade.db as it trades on the simulator: one row per
// round, its amounts and fees as the exchange's own record of the fills has them, its profit the
// booking's, through partial fills, fees in the base coin and in BNB, and a stop and a start in
// the middle of a round.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <sstream>
#include <string>

#include "csv_reader.h"
#include "history/audit.h"
#include "history/csv_export.h"
#include "history_fixture.h"
#include "repository/bot_model.h"

namespace tarvel {
namespace {

using testing::HistoryEngineTest;
using testing::Worker;

std::string half_of(const std::string& quantity) {
    // Half of the amount on the market's 0.001 step, rounded down.
    const double thousandths = std::floor(std::stod(quantity) * 1000.0 / 2.0 + 1e-9);
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", thousandths / 1000.0);
    return text;
}

class RoundRowsTest : public HistoryEngineTest {
  protected:
    exchange_sim::Config make_config() override {
        auto config = testing::worked_example_config();
        config.fees.maker = "0.001";
        config.fees.taker = "0.001";
        if (fee_in_bnb) {
            exchange_sim::Market bnb;
            bnb.symbol = "BNBUSDT";
            bnb.base = "BNB";
            bnb.quote = "USDT";
            bnb.tick_size = "0.1";
            bnb.step_size = "0.001";
            bnb.min_qty = "0.001";
            bnb.price = "300";
            config.binance_markets.push_back(bnb);
            config.fees.asset = "BNB";
        }
        return config;
    }

    std::vector<exchange_sim::OrderInfo> open_of_side(const std::string& side) const {
        std::vector<exchange_sim::OrderInfo> out;
        for (const auto& o : sim->orders(api_key, symbol(), true)) {
            if (o.side == side) {
                out.push_back(o);
            }
        }
        return out;
    }

    int ended_rounds() {
        int n = 0;
        for (const auto& r : reader().rounds(bot_id).rounds) {
            n += r.end_kind == "take_profit" ? 1 : 0;
        }
        return n;
    }

    // The highest open entry (its row is the next to fill), filled in two parts when asked: the
    // take-profit follows the first part, then the whole.
    void fill_next_entry(const Bot& bot, bool in_parts) {
        // The entries of the round that runs, once those of the round before are cancelled.
        const auto current_buys = [&] {
            const auto g = bot.grid_snapshot();
            std::vector<exchange_sim::OrderInfo> mine;
            for (const auto& o : open_of_side("BUY")) {
                const auto name = Ledger::parse(o.client_order_id);
                if (!g || !name || name->round != g->round) {
                    return std::vector<exchange_sim::OrderInfo>();
                }
                mine.push_back(o);
            }
            return mine;
        };
        ASSERT_TRUE(eventually([&] { return !current_buys().empty(); }));
        auto buys = current_buys();
        const auto top = *std::max_element(
            buys.begin(), buys.end(),
            [](const auto& a, const auto& b) { return std::stod(a.price) < std::stod(b.price); });
        // The market comes down to the entry, as a fall would bring it: the take-profit, a
        // profit above the entry's price, stays above the market.
        if (in_parts) {
            set_price(std::to_string(std::stoi(top.price) + 1));
            sim->fill_order(api_key, top.order_id, half_of(top.quantity));
            ASSERT_TRUE(eventually([&] { return !open_of_side("SELL").empty(); }));
            const int step = bot.round_step.load();
            ASSERT_TRUE(eventually([&] { return bot.round_step.load() >= step + 2; }));
        }
        set_price(top.price);
        ASSERT_EQ(sim->order(api_key, top.order_id).status, "FILLED");
        const int step = bot.round_step.load();
        ASSERT_TRUE(eventually([&] { return bot.round_step.load() >= step + 3; }));
    }

    // Fills the bot's take-profit (and any that follows for what is left) until the round is
    // booked.
    void fill_take_profit_until_booked(int booked_before) {
        for (int tries = 0; tries < 5 && ended_rounds() == booked_before; ++tries) {
            ASSERT_TRUE(eventually(
                [&] { return !open_of_side("SELL").empty() || ended_rounds() > booked_before; }));
            for (const auto& sell : open_of_side("SELL")) {
                set_price(sell.price);  // the market rises to it
            }
            eventually(
                [&] { return ended_rounds() > booked_before || !open_of_side("SELL").empty(); },
                std::chrono::seconds(10));
        }
        ASSERT_EQ(ended_rounds(), booked_before + 1);
    }

    // Rounds one after another: each fills its first entry (every other one in two parts) and
    // the second entry in every third round, then its take-profit.
    void run_rounds(const std::shared_ptr<Bot>& bot, int rounds) {
        for (int r = 0; r < rounds; ++r) {
            SCOPED_TRACE("round " + std::to_string(r + 1));
            fill_next_entry(*bot, r % 2 == 0);
            if (HasFatalFailure()) {
                return;
            }
            if (r % 3 == 1) {
                fill_next_entry(*bot, false);
                if (HasFatalFailure()) {
                    return;
                }
            }
            fill_take_profit_until_booked(r);
            if (HasFatalFailure()) {
                return;
            }
        }
    }

    // What the simulator's fills make the bot's total, quote received less quote paid less the
    // fees in quote and in BNB (at its fixed price): every round of the run has ended.
    double profit_by_the_simulator() const {
        std::vector<std::string> in, out, quote_fees, bnb_fees;
        for (const auto& o : sim->orders(api_key, symbol())) {
            if (o.quote_quantity.empty()) {
                continue;
            }
            (o.side == "SELL" ? in : out).push_back(o.quote_quantity);
            if (o.fee_asset == "USDT") {
                quote_fees.push_back(o.fee);
            } else if (o.fee_asset == "BNB") {
                bnb_fees.push_back(o.fee);
            }
        }
        return testing::decimal_sum(in) - testing::decimal_sum(out) -
               testing::decimal_sum(quote_fees) - testing::decimal_sum(bnb_fees) * 300.0;
    }

    void check_rounds(const std::shared_ptr<Bot>& bot, int rounds) {
        auto list = reader().rounds(bot->id);
        ASSERT_EQ(static_cast<int>(list.rounds.size()), rounds);
        double sum = 0.0;
        std::int64_t last_round = 1 << 30;
        for (const auto& r : list.rounds) {
            EXPECT_EQ(r.end_kind, "take_profit");
            EXPECT_EQ(r.pair, "BTC/USDT");
            EXPECT_EQ(r.profit_coin, "USDT");
            EXPECT_LT(r.round, last_round);  // newest first
            last_round = r.round;
            EXPECT_GT(r.ended_at, 0);
            EXPECT_GE(r.ended_at, r.started_at);
            EXPECT_GT(r.started_at, 0);
            EXPECT_NEAR(r.bought_price, r.bought_cost / r.bought, 1e-9);
            EXPECT_NEAR(r.profit_percent, r.profit / r.bought_cost * 100.0, 1e-9);
            EXPECT_GT(r.fees_value, 0.0);
            expect_row_matches_simulator(r);
            sum += r.profit;
        }
        EXPECT_NEAR(sum, bot->profit.load(), 1e-9);
        EXPECT_NEAR(list.totals.profit["USDT"], bot->profit.load(), 1e-9);
        EXPECT_EQ(list.totals.rounds, rounds);
        const auto points = reader().cumulative_profit(bot->id);
        ASSERT_EQ(static_cast<int>(points.size()), rounds);
        EXPECT_NEAR(points.back().cumulative, bot->profit.load(), 1e-9);
    }

    bool fee_in_bnb = false;
    std::int64_t bot_id = 0;
};

class RoundRowsInBnbTest : public RoundRowsTest {
  protected:
    void SetUp() override {
        fee_in_bnb = true;
        RoundRowsTest::SetUp();
    }
};

TEST_F(RoundRowsTest, TenRoundsWithPartialFillsAndFeesInTheCoinsTheyPay) {
    auto bot = make_bot();
    bot_id = bot->id;
    Worker worker(bot);
    run_rounds(bot, 10);
    if (HasFatalFailure()) {
        return;
    }
    bot->state = State::FORCED_STOP;
    worker.join();
    check_rounds(bot, 10);
    // Fees in the coin each trade paid out: the buys' in BTC, the sells' in USDT.
    const auto list = reader().rounds(bot->id);
    EXPECT_GT(list.totals.fees.at("BTC"), 0.0);
    EXPECT_GT(list.totals.fees.at("USDT"), 0.0);
    EXPECT_NEAR(bot->profit.load(), profit_by_the_simulator(), 1e-9);
    // A fill of each round's first entry is recorded with its fee in its round's fills.
    const auto fills = reader().fills(bot->id, list.rounds.back().round);
    ASSERT_FALSE(fills.empty());
    EXPECT_EQ(fills.front().role, "entry");
    EXPECT_GT(fills.front().filled, 0.0);
    EXPECT_GT(fills.front().fees.at("BTC"), 0.0);

    // The export's fills carry the amounts, costs and fees as the exchange wrote them.
    std::ostringstream out;
    auto h = reader();
    history::ExportFilter filter;
    filter.bot_id = bot->id;
    const auto rows = history::export_csv(h, history::ExportKind::kFills, filter, out);
    const auto csv = testing::read_csv(out.str());
    ASSERT_EQ(csv.size(), rows + 1);
    const auto column = [&](const std::string& name) {
        return static_cast<std::size_t>(std::find(csv[0].begin(), csv[0].end(), name) -
                                        csv[0].begin());
    };
    std::size_t traded = 0;
    for (const auto& o : sim->orders(api_key, symbol())) {
        traded += !o.executed_quantity.empty() && std::stod(o.executed_quantity) > 0.0 ? 1 : 0;
    }
    EXPECT_EQ(rows, traded);
    for (std::size_t i = 1; i < csv.size(); ++i) {
        const auto& record = csv[i];
        const auto all = sim->orders(api_key);
        const auto it = std::find_if(all.begin(), all.end(), [&](const auto& order) {
            return order.client_order_id == record[column("client_order_id")];
        });
        ASSERT_NE(it, all.end()) << record[column("client_order_id")];
        EXPECT_EQ(record[column("exchange_order_id")], it->order_id);
        EXPECT_EQ(record[column("filled")], it->executed_quantity);
        EXPECT_EQ(record[column("cost")], it->quote_quantity);
        EXPECT_EQ(record[column("fee")], it->fee);
        EXPECT_EQ(record[column("fee_coin")], it->fee_asset);
    }
}

TEST_F(RoundRowsInBnbTest, FeesPaidInBnbAreKeptInBnbAndValuedInTheQuoteCoin) {
    auto bot = make_bot();
    bot_id = bot->id;
    Worker worker(bot);
    run_rounds(bot, 3);
    if (HasFatalFailure()) {
        return;
    }
    bot->state = State::FORCED_STOP;
    worker.join();
    check_rounds(bot, 3);
    for (const auto& r : reader().rounds(bot->id).rounds) {
        ASSERT_EQ(r.fees.size(), 1u) << r.fees_text;
        EXPECT_NEAR(r.fees_value, r.fees.at("BNB") * 300.0, 1e-9);
    }
    EXPECT_NEAR(bot->profit.load(), profit_by_the_simulator(), 1e-9);
}

// A forced stop leaves the round as it stands and says so in its row; the next start goes on
// with the round it holds a position in, and the same row runs again and is booked once.
TEST_F(RoundRowsTest, AStopAndAStartInTheMiddleOfARoundKeepOneRowForIt) {
    auto bot = make_bot();
    bot_id = bot->id;
    {
        Worker worker(bot);
        fill_next_entry(*bot, true);
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(eventually([&] {
            const auto rows = reader().rounds(bot->id).rounds;
            return rows.size() == 1 && rows[0].running() && rows[0].bought > 0.0;
        }));
        bot->state = State::FORCED_STOP;
        worker.join();
    }
    auto rows = reader().rounds(bot->id).rounds;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].end_kind, "forced_stop");
    EXPECT_EQ(rows[0].profit, 0.0);
    const std::int64_t round = rows[0].round;

    Worker again(bot);
    ASSERT_TRUE(eventually([&] {
        const auto now = reader().rounds(bot->id).rounds;
        return now.size() == 1 && now[0].running();
    }));
    fill_take_profit_until_booked(0);
    if (HasFatalFailure()) {
        return;
    }
    bot->state = State::FORCED_STOP;
    again.join();
    rows = reader().rounds(bot->id).rounds;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].round, round);
    EXPECT_EQ(rows[0].end_kind, "take_profit");
    EXPECT_NEAR(rows[0].profit, bot->profit.load(), 1e-12);
    expect_row_matches_simulator(rows[0]);
}

}  // namespace
}  // namespace tarvel

// --- the audit against the exchange ---------------------------------------------------------

namespace tarvel {
namespace {

class AuditTest : public RoundRowsTest {
  protected:
    history::AuditResult audited() {
        auto h = reader();
        return history::audit(h, *adapter, bot_id, 0, 0);
    }

    // A demo-like run: rounds with partial fills and fees, then the bot stops.
    std::shared_ptr<Bot> run(int rounds) {
        auto bot = make_bot();
        bot_id = bot->id;
        Worker worker(bot);
        run_rounds(bot, rounds);
        bot->state = State::FORCED_STOP;
        worker.join();
        return bot;
    }

    void corrupt(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }

    int trades_on_the_exchange() const {
        int n = 0;
        for (const auto& o : sim->orders(api_key, symbol())) {
            n += !o.executed_quantity.empty() && std::stod(o.executed_quantity) > 0.0 ? 1 : 0;
        }
        return n;
    }

    void expect_matches(const history::AuditResult& result, int rounds) {
        EXPECT_TRUE(result.matches()) << result.summary();
        EXPECT_EQ(result.rounds, rounds);
        EXPECT_GE(result.fills, trades_on_the_exchange());  // partial fills are trades of their own
        EXPECT_GT(result.orders, rounds * 2);
        EXPECT_EQ(result.summary().rfind("matches the exchange: ", 0), 0u) << result.summary();
    }
};

class OkxAuditTest : public AuditTest {
  protected:
    exchange_sim::Exchange venue() const override { return exchange_sim::Exchange::kOkx; }
};

TEST_F(AuditTest, ADemoRunMatchesTheExchangeAndACorruptedBookingIsNamed) {
    run(5);
    if (HasFatalFailure()) {
        return;
    }
    expect_matches(audited(), 5);

    // A round's booked amount one step off.
    const auto rounds = reader().rounds(bot_id).rounds;
    const std::int64_t third = rounds[2].round;
    corrupt("UPDATE rounds SET bought = bought + 0.001 WHERE round = " + std::to_string(third));
    auto result = audited();
    ASSERT_EQ(result.differences.size(), 1u) << result.summary();
    const auto& d = result.differences[0];
    EXPECT_EQ(d.kind, history::AuditDifference::Kind::kAmountDiffers);
    EXPECT_EQ(d.round, third);
    EXPECT_EQ(d.ours, plain_decimal(rounds[2].bought + 0.001) + " BTC");
    EXPECT_EQ(d.exchange, plain_decimal(rounds[2].bought) + " BTC");
    EXPECT_NE(result.summary().find("round " + std::to_string(third) + ": the round's bought"),
              std::string::npos)
        << result.summary();
    corrupt("UPDATE rounds SET bought = bought - 0.001 WHERE round = " + std::to_string(third));

    // An order's fee lost from the ledger: the order and its round both disagree.
    const auto fills = reader().fills(bot_id, third);
    const auto& first = fills.front();
    corrupt("UPDATE ledger SET fees = '{}' WHERE client_id = '" + first.client_id + "'");
    result = audited();
    ASSERT_FALSE(result.matches());
    EXPECT_EQ(result.differences[0].kind, history::AuditDifference::Kind::kFeeDiffers);
    EXPECT_EQ(result.differences[0].client_id, first.client_id);
    EXPECT_EQ(result.differences[0].order_id, first.exchange_id);
    EXPECT_EQ(result.differences[0].ours, "none");
    EXPECT_EQ(result.differences[0].exchange, plain_decimal(first.fees.at("BTC")) + " BTC");
}

TEST_F(AuditTest, APeriodTakesTheRoundsWithOrdersInItWhole) {
    run(4);
    if (HasFatalFailure()) {
        return;
    }
    // From just after the third round's first order: the third round whole, and the fourth.
    const auto rows = reader().rounds(bot_id).rounds;  // newest first
    const auto third = reader().fills(bot_id, rows[1].round);
    auto h = reader();
    const auto from = third.front().created_at + 1;
    const auto result = history::audit(h, *adapter, bot_id, from, 0);
    EXPECT_TRUE(result.matches()) << result.summary();
    EXPECT_EQ(result.rounds, 2);
    EXPECT_EQ(result.from_ms, third.front().created_at);
    // Every order of the third round on (the next round's first entries among them, when the
    // stop came after they were placed).
    int later = 0;
    for (const auto& o : reader().bot_orders(bot_id, 0, 0)) {
        later += o.round >= rows[1].round ? 1 : 0;
    }
    EXPECT_EQ(result.orders, later);
    // A period with no order of the bot: nothing to compare, and nothing asked of the exchange.
    sim->clear_request_log();
    const auto empty = history::audit(h, *adapter, bot_id, clock->now_ms() + 1, 0);
    EXPECT_TRUE(empty.matches());
    EXPECT_EQ(empty.orders, 0);
    EXPECT_EQ(sim->request_log().total, 0);
}

TEST_F(AuditTest, AnOrderBookedTwiceAndAFillTheBooksNeverSawAreNamed) {
    run(3);
    if (HasFatalFailure()) {
        return;
    }
    const auto rounds = reader().rounds(bot_id).rounds;
    const auto fills = reader().fills(bot_id, rounds[0].round);
    // The same exchange order under a second entry, counted in an earlier round too.
    corrupt(
        "INSERT INTO ledger (bot_id, client_id, round, role, row, attempt, pair, side, type, "
        "price, amount, state, exchange_id, filled, cost, fees, created_at, updated_at) "
        "SELECT bot_id, client_id || 'x', round, role, row, attempt + 1, pair, side, type, "
        "price, amount, state, exchange_id, filled, cost, fees, created_at, updated_at "
        "FROM ledger WHERE client_id = '" +
        fills.front().client_id + "'");
    corrupt("UPDATE rounds SET orders = '[\"" + fills.front().client_id +
            "\"]' WHERE round = " + std::to_string(rounds[1].round));
    // A fill the ledger lost.
    const auto last = reader().fills(bot_id, rounds[2].round).front();
    corrupt("UPDATE ledger SET filled = 0, cost = 0, fees = '{}' WHERE client_id = '" +
            last.client_id + "'");
    const auto result = audited();
    std::map<history::AuditDifference::Kind, int> kinds;
    for (const auto& d : result.differences) {
        ++kinds[d.kind];
    }
    EXPECT_EQ(kinds[history::AuditDifference::Kind::kBookedTwice], 2) << result.summary();
    EXPECT_EQ(kinds[history::AuditDifference::Kind::kMissingFill], 1) << result.summary();
    const auto missing = std::find_if(
        result.differences.begin(), result.differences.end(),
        [](const auto& d) { return d.kind == history::AuditDifference::Kind::kMissingFill; });
    ASSERT_NE(missing, result.differences.end());
    EXPECT_EQ(missing->client_id, last.client_id);
    EXPECT_EQ(missing->exchange, plain_decimal(last.filled));
}

TEST_F(OkxAuditTest, ADemoRunOnOkxMatchesItsFills) {
    run(3);
    if (HasFatalFailure()) {
        return;
    }
    expect_matches(audited(), 3);
    const auto log = sim->request_log();
    EXPECT_GT(log.counts.at("GET /api/v5/trade/fills"), 0);
}

}  // namespace
}  // namespace tarvel
