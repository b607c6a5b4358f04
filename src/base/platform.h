#pragma once

#include <ctime>
#include <filesystem>
#include <string>

// The few calls that differ between POSIX and Windows live behind this file.
namespace tarvel::platform {

std::tm to_local_tm(std::time_t t);
// Makes a file readable and writable by its owner only.
void restrict_to_owner(const std::filesystem::path& path);

}  // namespace tarvel::platform

namespace tarvel::platform {

// Creates a new file readable and writable by its owner only, with the given content, so that
// nobody else can read it even for a moment. False when the file exists already or cannot be
// made.
bool create_private_file(const std::filesystem::path& path, const std::string& content);

}  // namespace tarvel::platform
