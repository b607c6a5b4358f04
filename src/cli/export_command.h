#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/command_line.h"

namespace tarvel::cli {

// `tarvel export rounds|fills [--bot BOT] [--from DATE] [--to DATE]`, checked and resolved.
struct ExportRequest {
    enum class Kind { kRounds, kFills };
    Kind kind = Kind::kRounds;
    std::filesystem::path dir;
    // The bot's id (--bot took an id or a name); none for every bot.
    std::optional<std::int64_t> bot_id;
    // UTC milliseconds: from the local midnight that begins --from, up to (not including) the
    // local midnight that ends --to; none where the option was not given.
    std::optional<std::int64_t> from_ms;
    std::optional<std::int64_t> to_ms;
};

// Reads a DATE of the command line: YYYY-MM-DD, local time. The UTC ms of its midnight, or none.
std::optional<std::int64_t> local_midnight_ms(const std::string& date);

int run_export(const Invocation& call);

}  // namespace tarvel::cli
