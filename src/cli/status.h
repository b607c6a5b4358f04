#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace tarvel::cli {

// One bot as `tarvel status` shows it, read from trade.db alone.
struct BotStatus {
    long long id = 0;
    std::string name;
    std::string exchange;
    std::string pair;
    std::string state;
    long long round = 0;
    // What the current round holds by the bot's ledger: the base coin a long bot bought (less
    // what it sold), the quote coin a short one sold for (less what it bought back).
    double position = 0.0;
    std::string position_coin;
    // The position at the price it was entered at, in the coin the bot's balance is counted in
    // (quote for long, base for short): trade.db holds no market price.
    double value = 0.0;
    std::string value_coin;
    // Realised profit, in the same coin.
    double profit = 0.0;
};

// Reads every bot from the trade.db in `dir`, opened read-only: it works beside a window or a
// service on the same file (the write-ahead log lets readers in). Throws std::runtime_error with
// the file and the reason when there is no readable database.
std::vector<BotStatus> read_status(const std::filesystem::path& dir);

// `tarvel status [--json]`.
int run_status(const Invocation& call);

}  // namespace tarvel::cli
