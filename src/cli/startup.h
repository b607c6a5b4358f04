#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tarvel::cli {

// A start that cannot go on: the message names the file and the reason in words, and says what
// to do. The window shows it, the service logs it, and the process ends with nothing opened for
// trading.
class StartupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The message for a database file that cannot serve.
std::string database_failure(const std::filesystem::path& file, const std::string& reason);

// Checks the directory's trade.db and its -wal and -shm files before the program opens them (the
// caller holds the instance lock): a trade.db that is a directory, cannot be read or written, is
// on a read-only file system, is not a database or is damaged or truncated, and log files that
// cannot be written, are refused with a StartupError. A read-only database is refused rather than
// opened: every bot would fail at its first write, and an unwritable -shm file would bring the
// process down on its first access. A missing trade.db is fine (it is made). `deep`: also read
// the whole file for damage (which may write to it: only under the instance lock).
void check_database(const std::filesystem::path& dir, bool deep = true);

// The instance lock could not be taken and names no holder (the lock file cannot be made): the
// file checks above say why in words when they can (a read-only mount, a directory that cannot
// be written); otherwise the lock's own refusal.
std::string lock_failure(const std::filesystem::path& dir, const std::string& refusal);

}  // namespace tarvel::cli
