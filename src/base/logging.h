#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace tarvel::logging {

// The process-wide log. It writes to the console from the start; the first exchange adapter of
// the process adds its "{exchange id}.log" file with attach_file(), and later adapters share it.
// Each entry is one line: LEVEL[dd-Mon-yy HH:MM:SS]: message, in local time of the process clock.
std::shared_ptr<spdlog::logger> logger();

void info(std::string_view message);
void warning(std::string_view message);
void error(std::string_view message);
// An error entry followed by what is known of the failure on further lines.
void error_with_trace(std::string_view message, const std::exception& failure);

// The log files (the exchange log, the bots' full logs) rotate: a file that reaches this size is
// renamed NAME.1.log (the older ones move up to .2, .3) and a new one begun, and the oldest goes,
// so that a log never holds more than kLogFileBytes * (kLogFilesKept + 1).
inline constexpr std::size_t kLogFileBytes = 10 * 1024 * 1024;
inline constexpr std::size_t kLogFilesKept = 3;

// A rotating sink of that size and count for `path`, appending to what is there.
std::shared_ptr<spdlog::sinks::sink> make_file_sink(const std::filesystem::path& path,
                                                    std::size_t max_bytes = kLogFileBytes,
                                                    std::size_t files_kept = kLogFilesKept);

// The console output becomes standard error in the journal's form: each line begins with its
// priority ("<3>" error, "<4>" warning, "<6>" info), which systemd's journal reads, and carries
// no time of its own (the journal stamps it). For the headless service.
void use_journal_console();

// Adds the log file unless one is attached already. Returns true when this call attached it.
// The file is opened for appending.
bool attach_file(const std::filesystem::path& path);
bool has_file();
// Writes an entry to the log file only (not the console), when a file is attached: the bots'
// full-log lines have a console output of their own.
void to_file_only(spdlog::level::level_enum level, std::string_view message);

// The entry layout above, for other sinks that must write the same lines.
std::unique_ptr<spdlog::formatter> make_formatter();

// Extra outputs of the process-wide log, used by tests to read what was logged.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

// The level name as written in entries: INFO, WARNING, ERROR.
std::string_view level_name(spdlog::level::level_enum level);
// "05-Mar-24 17:02:09": local time of the process clock, English month names whatever the locale.
std::string timestamp_text(const std::tm& t);

void flush();

}  // namespace tarvel::logging
