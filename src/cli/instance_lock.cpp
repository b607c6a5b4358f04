#include "cli/instance_lock.h"

#include <QFile>
#include <QLockFile>
#include <QString>
#include <QSysInfo>

namespace tarvel::cli {

namespace {

// A lock file that names no process is one that a start has made and not written yet (it
// writes its line right after making the file), or one that lost its text. Past this age, and
// only when no live holder has it locked (Qt tries the file's own lock, flock() on Unix, before
// it removes a stale file), it is taken as left over.
constexpr int kUnreadableLockAgeMs = 10'000;

QString qt_path(const std::filesystem::path& path) {
#ifdef _WIN32
    return QString::fromStdWString(path.wstring());
#else
    return QFile::decodeName(path.c_str());
#endif
}

}  // namespace

InstanceLock::InstanceLock(const std::filesystem::path& dir)
    : database_(std::filesystem::absolute(dir).lexically_normal() / "trade.db"),
      lock_file_(std::filesystem::absolute(dir).lexically_normal() / "trade.db.lock"),
      lock_(std::make_unique<QLockFile>(qt_path(lock_file_))) {}

InstanceLock::~InstanceLock() {
    unlock();
}

bool InstanceLock::try_lock() {
    if (held_) {
        return true;
    }
    holder_pid_ = 0;
    refusal_.clear();
    qint64 pid = 0;
    QString host;
    QString program;
    const auto holder_named = [&] { return lock_->getLockInfo(&pid, &host, &program) && pid > 0; };
    // A holder whose process is gone is stale at once, by its process id; age never makes a
    // lock stale, so a run of any length keeps it.
    lock_->setStaleLockTime(0);
    held_ = lock_->tryLock(0);
    if (!held_ && lock_->error() == QLockFile::LockFailedError && !holder_named()) {
        // Qt removes a stale file only when no process holds its flock(), so a start that has
        // made the file and not yet written it keeps it.
        lock_->setStaleLockTime(kUnreadableLockAgeMs);
        held_ = lock_->tryLock(0);
        lock_->setStaleLockTime(0);
    }
    if (held_) {
        return true;
    }
    if (lock_->error() != QLockFile::LockFailedError) {
        const bool denied = lock_->error() == QLockFile::PermissionError;
        refusal_ = "Cannot make the lock file " + lock_file_.string() + " (" +
                   (denied ? "permission denied" : "it could not be written") +
                   "), and without it nothing keeps a second Tarvel off " + database_.string() +
                   ". This start has opened nothing.";
    } else if (holder_named()) {
        holder_pid_ = pid;
        std::string who = "process " + std::to_string(pid);
        if (!program.isEmpty()) {
            who += " (" + program.toStdString() + ")";
        }
        if (!host.isEmpty() && host != QSysInfo::machineHostName()) {
            who += " on the computer " + host.toStdString();
        }
        refusal_ = "Tarvel is already running on " + database_.string() + ": " + who +
                   " holds its lock " + lock_file_.string() +
                   ". Only one process at a time may trade from a trade.db: use that one, or "
                   "close it and start again. This start has opened nothing.";
    } else {
        refusal_ = "The lock file " + lock_file_.string() +
                   " names no process: another Tarvel may be starting on " + database_.string() +
                   ". Start again in a moment; if no Tarvel runs there, a lock file left like "
                   "this is cleared by itself ten seconds after it was made. This start has "
                   "opened nothing.";
    }
    return false;
}

void InstanceLock::unlock() {
    if (held_) {
        lock_->unlock();
        held_ = false;
    }
}

}  // namespace tarvel::cli
