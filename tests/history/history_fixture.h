#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <exchange_sim/simulator.h>

#include "base/number_format.h"
#include "core/ledger.h"
#include "engine_fixture.h"
#include "exchange/client/decimal.h"
#include "history/history.h"
#include "repository/db.h"

namespace tarvel::testing {

// Exact sums of the decimal texts the simulator writes, as one double: what a row's figure must
// be to the last digit.
inline double decimal_sum(const std::vector<std::string>& texts) {
    std::string sum = "0";
    for (const auto& t : texts) {
        sum = plain_decimal(*client::add_decimals(sum, t.empty() ? "0" : t));
    }
    return std::stod(sum);
}

// The engine's fixture on a real trade.db file, which the history reads on its own connection.
class HistoryEngineTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        db_path = (dir.path() / "trade.db").string();
        db::init_db("sqlite:///" + db_path);
    }

    history::History reader() { return history::History(db_path); }

    // The simulator's record of the orders of a round's row, by client order id.
    std::vector<exchange_sim::OrderInfo> sim_orders_of(const history::Round& round) const {
        std::vector<exchange_sim::OrderInfo> out;
        for (const auto& o : sim->orders(api_key)) {
            if (std::find(round.orders.begin(), round.orders.end(), o.client_order_id) !=
                round.orders.end()) {
                out.push_back(o);
            }
        }
        return out;
    }

    // What the simulator says a round bought, sold and paid, against its row: exact.
    void expect_row_matches_simulator(const history::Round& round) const {
        SCOPED_TRACE("round " + std::to_string(round.round));
        std::vector<std::string> buys, buy_quote, sells, sell_quote;
        std::map<std::string, std::vector<std::string>> fees;
        int entries = 0;
        for (const auto& o : sim_orders_of(round)) {
            if (o.executed_quantity.empty() || std::stod(o.executed_quantity) == 0.0) {
                continue;
            }
            const bool buy = o.side == "BUY";
            (buy ? buys : sells).push_back(o.executed_quantity);
            (buy ? buy_quote : sell_quote).push_back(o.quote_quantity);
            if (!o.fee.empty() && std::stod(o.fee) != 0.0) {
                fees[o.fee_asset].push_back(o.fee);
            }
            const auto name = Ledger::parse(o.client_order_id);
            if (name && name->role == Ledger::Role::kEntry) {
                ++entries;
            }
        }
        EXPECT_EQ(round.bought, decimal_sum(buys));
        EXPECT_EQ(round.bought_cost, decimal_sum(buy_quote));
        EXPECT_EQ(round.sold, decimal_sum(sells));
        EXPECT_EQ(round.sold_cost, decimal_sum(sell_quote));
        EXPECT_EQ(round.entries_filled, entries);
        std::map<std::string, double> expected_fees;
        for (const auto& [coin, texts] : fees) {
            expected_fees[coin] = decimal_sum(texts);
        }
        EXPECT_EQ(round.fees, expected_fees) << round.fees_text;
    }

    std::string db_path;
};

}  // namespace tarvel::testing
