#pragma once

#include <nlohmann/json.hpp>

#include "cli/command_line.h"

namespace tarvel {
class Bots;
}

namespace tarvel::cli {

// `tarvel start BOT` and `tarvel stop BOT [--forced | --sell-all]`: handed to the window or
// service that runs on the directory, refused when none does (trade.db alone cannot start a
// worker, and a second process must never trade on the same file).
int run_start(const Invocation& call);
int run_stop(const Invocation& call);

// The running process's side: carries out {"command": "start"|"stop", "bot": id or name,
// "mode": "after_round"|"forced"|"sell_all"} on its bots as the bot page's buttons do, and
// answers {"ok": bool, "message": text}. On the thread that owns the bots' screens (the window's)
// or the service's main thread.
nlohmann::json handle_bot_command(Bots& bots, const nlohmann::json& request);

}  // namespace tarvel::cli
