#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

class Bot;
class GridModel;
struct Figures;
struct Question;

// One of the bot's own orders that stands open on the exchange, as its ledger knows it.
struct StandingOrder {
    std::string exchange_id;
    std::string pair;
    std::string role;  // "entry", "take_profit", "exit"
    std::string side;  // "buy", "sell"
    double price = 0.0;
    double amount = 0.0;
};

// The orders the bot's ledger holds as open, of any round: the only orders a screen may name as
// the bot's, or ask to cancel.
std::vector<StandingOrder> ledger_open_orders(const Bot& bot);
// The same from the file, for a bot whose worker has not loaded its ledger since the program
// started (a forced stop before a restart). Reads the database: never on the GUI thread.
std::vector<StandingOrder> stored_open_orders(std::int64_t bot_id);

// What the round holds: the base coin its filled entry rows bought (long) or sold (short), and
// what they cost or brought in the stake coin.
struct Position {
    double amount = 0.0;
    double cost = 0.0;
};
Position grid_position(const GridModel& grid);

// "buy 0.151 BTC at 961 (145.11 USDT)": one order as the questions and the leftovers list name it.
QString order_line(const StandingOrder& order, const Bot& bot, const Figures& figures);

// The questions put before the page's commands that cannot be taken back. `grid` is the bot's
// grid snapshot (none when no round runs), `price` the pair's last price from the adapter's
// cache (none when the cache does not hold it).
Question forced_stop_question(const Bot& bot, const GridModel* grid,
                              const std::vector<StandingOrder>& orders,
                              std::optional<double> price);
Question sell_all_question(const Bot& bot, const GridModel* grid,
                           const std::vector<StandingOrder>& orders, std::optional<double> price);
Question delete_question(const Bot& bot, const std::vector<StandingOrder>& orders);
Question reset_profit_question(const Bot& bot);
Question cancel_leftovers_question(const Bot& bot, const std::vector<StandingOrder>& orders);

}  // namespace tarvel
