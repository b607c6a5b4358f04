#pragma once

// The real program run as a child process from its command line, and what the tests read back.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace tarvel::testing {

// `tarvel ARGS...` with no display at all (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset),
// its standard output and error together in `out`.
std::unique_ptr<ChildProcess> start_program(const std::vector<std::string>& args,
                                            const std::filesystem::path& out,
                                            const std::vector<std::string>& env = {});

struct Finished {
    int code = -1;
    std::string output;
};
// Runs `tarvel ARGS...` to its end (with a bound) and gives its exit code and output.
Finished run_program(const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {});

// Waits, with a bound, until `done` holds, looking again every few milliseconds.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(60));

// A query's first column of the first row on a database file, as another process reads it.
std::string db_value(const std::filesystem::path& db, const std::string& sql);
// Runs statements on a database file through a connection of its own.
void db_exec(const std::filesystem::path& db, const std::string& sql);

}  // namespace tarvel::testing
