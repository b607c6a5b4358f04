#pragma once

#include <filesystem>

namespace tarvel::cli {

// `tarvel --headless`: runs every bot stored as running on the trade.db in `dir` (the current
// directory by then), with no window and no display, logging to standard error as the journal
// reads it, and taking `tarvel start/stop` on its control socket. SIGTERM, SIGINT or SIGHUP ends
// it in order: no worker takes another step, each stops at its next pause (between exchange
// calls, with what the last one brought stored), the log goes into trade.db, and the process
// ends with 0 within 10 seconds. Orders stay on the exchange and the next start resumes them.
// Gives the exit code; 1 when another process holds the directory or start-up fails.
int run_service(const std::filesystem::path& dir);

// How long the end waits for the workers to reach their pauses before it leaves those still in
// an exchange call where they are.
inline constexpr int kWorkersWaitMs = 7000;
// The same for a window ended by a signal: a desktop that logs out waits less.
inline constexpr int kWindowWorkersWaitMs = 3000;

}  // namespace tarvel::cli
