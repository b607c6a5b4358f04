#include "settings/installation_secret.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "base/platform.h"
#include "settings/credential_cipher.h"

namespace tarvel {

namespace {

std::string read_trimmed(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "";
    }
    std::stringstream buf;
    buf << in.rdbuf();
    std::string text = buf.str();
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return "";
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

std::string InstallationSecret::load_or_create(const std::filesystem::path& dir) {
    const auto path = dir / kFileName;
    auto secret = read_trimmed(path);
    if (!secret.empty()) {
        return secret;
    }
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        std::filesystem::remove(path, ec);  // an empty file holds nothing worth keeping
    }
    secret = random_hex(32);
    if (!platform::create_private_file(path, secret + "\n")) {
        // Another process may have made it first; its secret is the one to use.
        auto theirs = read_trimmed(path);
        if (!theirs.empty()) {
            return theirs;
        }
        throw std::runtime_error("Cannot create the key file " + path.string());
    }
    return secret;
}

}  // namespace tarvel
