#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tarvel {

// A key file that is there but cannot serve. Start-up ends with this message; the file is left
// as it is, because replacing it would lose every stored exchange secret for good.
class KeyFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The secret that the stored exchange credentials are enciphered under: 32 random bytes as hex,
// kept in the key file beside trade.db, readable by its owner only. Made on first start.
class InstallationSecret {
  public:
    static constexpr const char* kFileName = "tarvel.key";
    // Far more than the 64 characters and a line end the program writes; a larger file is not
    // a key file and is not read into memory.
    static constexpr std::size_t kMaxFileBytes = 4096;

    // Reads the key file in `dir`, making it only when it is missing. A key file that exists
    // but cannot be read, is not a plain file or does not hold a key of the program's own form
    // throws KeyFileError naming the file and the reason. A key file that others may read is
    // restricted to its owner first, and the user is told so on standard output.
    static std::string load_or_create(const std::filesystem::path& dir);
};

}  // namespace tarvel
