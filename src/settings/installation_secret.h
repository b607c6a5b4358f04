#pragma once

#include <filesystem>
#include <string>

namespace tarvel {

// The secret that the stored exchange credentials are enciphered under: 32 random bytes as hex,
// kept in the key file beside trade.db, readable by its owner only. Made on first start.
class InstallationSecret {
  public:
    static constexpr const char* kFileName = "tarvel.key";

    // Reads the key file in `dir`, making it first when it is missing or empty.
    static std::string load_or_create(const std::filesystem::path& dir);
};

}  // namespace tarvel
