#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/bot_page/settings_check.h"
#include "backtest/candle_store.h"

namespace tarvel::backtest {

// What the exchange charges a side of a trade, in percent of its value, and in which coin.
struct FeeSettings {
    double maker_percent = 0.1;
    double taker_percent = 0.1;
    // Empty: the coin each trade pays out (the exchanges' default). Another coin ("BNB"): fees
    // are paid in it, at coin_price (in the quote coin) throughout the replay.
    std::string coin;
    double coin_price = 0.0;
};
// The exchange's standard spot fees: Binance 0.1 % either side, 0.075 % paid in BNB; OKX 0.08 %
// maker and 0.1 % taker.
FeeSettings default_fees(const std::string& exchange, const std::string& coin = "");

// One backtest: a bot's settings replayed over candles through the live engine.
struct BacktestRequest {
    std::string exchange = "binance";  // "binance" or "okx"
    std::string pair = "BTC/USDT";
    // The settings as the bot page holds them (is_long gives the strategy); checked with the
    // page's own checks before anything runs.
    SettingsInput settings;
    std::string interval = "1m";
    // The candles of the range, oldest first, without gaps (check_candles).
    std::vector<Candle> candles;
    MarketRulesValues rules;
    FeeSettings fees;
    // The free balance of the grid's currency at the start (the stake coin for a long bot, the
    // base coin for a short one); 0: as much as the balance limit needs.
    double balance = 0.0;
    // Points of the equity curve kept for a chart (the extremes stay in the figures).
    std::size_t curve_points = 2000;
    // Points at which the engine could do nothing but look go by without a step of it: its last
    // cycles placed, cancelled and filled nothing, the point crosses none of its open orders,
    // and it either holds its take-profit or the point stays short of its reload price. Off, the
    // engine steps at every point; the trades are the same.
    bool skip_quiet_points = true;
    // For tests that compare with the live engine: the same run with the simulator listening on
    // loopback, every request sent over HTTP, and the clock installed for the whole process.
    bool loopback = false;
};

// One round as the history shows it.
struct RoundResult {
    std::int64_t number = 0;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;  // 0 while the round is open
    int entry_rows = 0;       // entry orders that traded
    double bought = 0.0;      // base coin
    double bought_avg = 0.0;
    double sold = 0.0;
    double sold_avg = 0.0;
    std::map<std::string, double> fees;  // per coin
    double fees_quote = 0.0;             // their value in the quote coin
    double profit = 0.0;                 // as the engine booked it, in the grid's currency
    double profit_percent = 0.0;         // of what the round's entries cost
    std::string ended;                   // "take-profit", "sell-all" or "open"
};

// An order's fill, for the price chart.
struct FillPoint {
    std::int64_t time_ms = 0;
    std::string side;  // "buy" / "sell"
    std::string role;  // "entry", "take_profit", "exit"
    std::int64_t round = 0;
    double price = 0.0;
    double amount = 0.0;
};

struct EquityPoint {
    std::int64_t time_ms = 0;
    double price = 0.0;
    double equity = 0.0;  // the account in the quote coin
};

struct BacktestResult {
    bool cancelled = false;
    std::string exchange, pair, interval, strategy;
    std::string profit_currency;  // the grid's currency
    std::int64_t from_ms = 0;
    std::int64_t to_ms = 0;
    std::size_t candles = 0;
    FeeSettings fees;
    MarketRulesValues rules;

    int rounds_completed = 0;
    double capital = 0.0;  // what the grid may use (its balance limit), grid currency
    double profit = 0.0;   // realised, grid currency
    double profit_percent = 0.0;
    double profit_per_day = 0.0;
    std::map<std::string, double> fees_paid;
    double fees_quote = 0.0;
    int deepest_row = 0;               // most entry rows filled in one round
    double deepest_row_capital = 0.0;  // what those entries cost
    std::int64_t time_in_position_ms = 0;
    double time_in_position_percent = 0.0;
    std::int64_t longest_round_ms = 0;
    // The largest unrealised loss of a held position, grid currency, and in percent of capital.
    double max_drawdown = 0.0;
    double max_drawdown_percent = 0.0;
    double open_position = 0.0;        // base coin still held by the bot at the end
    double open_position_cost = 0.0;   // quote coin
    double open_position_value = 0.0;  // at the last close
    double buy_and_hold = 0.0;         // the capital held from the first open to the last close
    double buy_and_hold_percent = 0.0;
    double start_equity = 0.0;
    double end_equity = 0.0;
    double first_price = 0.0;
    double last_price = 0.0;
    std::vector<RoundResult> rounds;
    std::vector<FillPoint> fills;
    std::vector<EquityPoint> equity;
    double seconds = 0.0;   // real time the replay took
    std::size_t steps = 0;  // price points walked
    // What the engine asked the exchange, by "METHOD /path".
    std::map<std::string, int> requests;
};

// A backtest that cannot run: what() says what is wrong (bad settings, no candles, a gap).
class BacktestError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "2026-11-03 04:12 UTC".
std::string utc_text(std::int64_t ms);

// Checks that the candles cover [from_ms, to_ms) at the interval without a gap, in order;
// raises BacktestError saying where the first gap lies (UTC).
void check_candles(const std::vector<Candle>& candles, const std::string& interval,
                   std::int64_t from_ms, std::int64_t to_ms);

// How far a replay has come (0 to 1); return false to cancel (the result then says cancelled
// and holds what was done up to there).
using ReplayProgress = std::function<bool(double fraction)>;

// Replays the candles through the live engine: the simulator's matching in this process behind
// the exchange client (an in-process transport), a clock of this thread that moves from one
// point of the price path to the next whenever the engine pauses, each candle walked open, low,
// high, close when it rose and open, high, low, close when it fell. The engine sees only the
// prices up to the point it is at. Blocks until the replay is over; runs on the calling thread.
//
// The bot's records live in a database of the replay's own, in memory, whatever the process's
// database is: a backtest in the window writes nothing to trade.db. Replays on several threads
// at once (run_sweep) are independent.
BacktestResult run_backtest(const BacktestRequest& request, const ReplayProgress& progress = {});
// The same with other settings than the request's (a sweep's variant), its candles shared rather
// than copied.
BacktestResult run_backtest(const BacktestRequest& request, const SettingsInput& settings,
                            const ReplayProgress& progress = {});

}  // namespace tarvel::backtest
