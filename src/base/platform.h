#pragma once

#include <ctime>
#include <filesystem>
#include <string>

// The few calls that differ between POSIX and Windows live behind this file.
namespace tarvel::platform {

std::tm to_local_tm(std::time_t t);
// Makes a file readable and writable by its owner only. Throws std::system_error when the
// system refuses.
void restrict_to_owner(const std::filesystem::path& path);

// Takes every access of others away from a file the current user owns. True when something was
// taken away, so that the caller can tell the user once.
//
// On POSIX that is any permission bit of group or others. On Windows the access list is
// replaced by one for the current user every time (telling whether the old list let others in
// would need a walk over every entry), and the result is always false there.
bool tighten_to_owner(const std::filesystem::path& path);

// Creates a new file readable and writable by its owner only, with the given content, so that
// nobody else can read it even for a moment. False when the file exists already or cannot be
// made.
bool create_private_file(const std::filesystem::path& path, const std::string& content);

// Why this process cannot write `path` (an existing file or directory), in words: "it is on a
// read-only file system", "it is read-only for this user"; "" when it can.
std::string write_refusal(const std::filesystem::path& path);

// The id of the user this process runs as; on Windows always 0 (the control channel's pipe is
// restricted to its owner there).
long current_user();
// The user at the other end of a connected local socket, or -1 when it cannot be told.
long socket_peer_user(long long descriptor);

}  // namespace tarvel::platform
