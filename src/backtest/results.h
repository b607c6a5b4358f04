#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "backtest/replay.h"

namespace tarvel::backtest {

// The whole result as JSON: the summary figures (candles, rounds, profit, fees, max_drawdown,
// buy_and_hold ...), rounds_list with every round, and the equity curve and the fills for the
// charts. Times are UTC ms; money in the coin its key names.
nlohmann::ordered_json result_json(const BacktestResult& result);

// The summary as the command prints it: one figure a line, label and value.
std::string summary_table(const BacktestResult& result);

// Every round, one line each, with a header line: bot, round, start, end, entry rows, bought and
// its average price, sold and its average price, fees per coin, their quote value, profit and
// its percent, how the round ended.
std::string rounds_csv(const BacktestResult& result, const std::string& bot = "backtest");

// "3d 04:12" for a duration.
std::string duration_text(std::int64_t ms);

}  // namespace tarvel::backtest
