#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

class QLockFile;

namespace tarvel::cli {

// One process at a time on a directory's trade.db: two would each recover, cancel the other's
// orders and book the same rounds. Every entry point that opens trade.db (the window, and later
// the command line and the headless service) takes this lock first, before it opens anything.
//
// The lock is the file trade.db.lock beside trade.db, made by Qt's QLockFile: it holds the
// holder's process id, program name, host and boot, and the holder keeps it locked (flock() on
// Unix) while it runs. A file whose process is gone (a crash, a kill -9, a reboot) is taken as
// stale and replaced at once; a live holder's lock never ages out, however long it runs.
class InstanceLock {
  public:
    // The lock of the trade.db in `dir`; not taken yet.
    explicit InstanceLock(const std::filesystem::path& dir);
    // Releases the lock when held.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock without waiting. False when another process holds it or the lock file
    // cannot be made; holder_pid() and refusal() then say which.
    bool try_lock();
    // Removes the lock file; the next start takes the lock at once. Nothing when not held.
    void unlock();
    bool held() const { return held_; }

    // After a refused try_lock: the process that holds the lock, 0 when it is not known (the
    // lock file cannot be made or read).
    std::int64_t holder_pid() const { return holder_pid_; }
    // After a refused try_lock: what to tell the user, one paragraph for standard error.
    const std::string& refusal() const { return refusal_; }

    const std::filesystem::path& lock_file() const { return lock_file_; }
    const std::filesystem::path& database() const { return database_; }

  private:
    std::filesystem::path database_;
    std::filesystem::path lock_file_;
    std::unique_ptr<QLockFile> lock_;
    bool held_ = false;
    std::int64_t holder_pid_ = 0;
    std::string refusal_;
};

}  // namespace tarvel::cli
