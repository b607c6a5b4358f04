#pragma once

#include <filesystem>
#include <string>

namespace tarvel::cli {

// From now on an uncaught exception or a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT)
// writes crash-<UTC time>.log into `dir`: the reason, the version and a stack trace (glibc's
// backtrace()), before the process ends as it would have without it (the signal's default
// action, a core dump where the system keeps them). For the window and the service.
void install_crash_handler(const std::filesystem::path& dir);

// The first start after a crash says so once: the log gets a warning naming each crash report of
// `dir` that no start has told of yet, and the report is marked as told. Returns the text for
// the window ("" when there is nothing new).
std::string report_earlier_crash(const std::filesystem::path& dir);

// The crash report's first line, which tells its files from others.
inline constexpr const char* kCrashReportTitle = "Tarvel crash report";
// The line a start appends to a report it has told of.
inline constexpr const char* kCrashReportTold = "Told at the next start.";

}  // namespace tarvel::cli
