#pragma once

#include <ctime>
#include <filesystem>

// The few calls that differ between POSIX and Windows live behind this file.
namespace tarvel::platform {

std::tm to_local_tm(std::time_t t);
// Makes a file readable and writable by its owner only.
void restrict_to_owner(const std::filesystem::path& path);

}  // namespace tarvel::platform
