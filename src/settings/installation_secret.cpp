#include "settings/installation_secret.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/logging.h"
#include "base/platform.h"
#include "settings/credential_cipher.h"

namespace tarvel {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSecretChars = 64;

[[noreturn]] void refuse(const fs::path& path, const std::string& reason) {
    throw KeyFileError("The key file " + path.string() + " cannot be used: " + reason +
                       ". It holds the secret that the stored exchange keys are enciphered "
                       "under, so it is left as it is: put it right or move it away, then "
                       "start again.");
}

std::string errno_text(int code) {
    return std::generic_category().message(code);
}

std::FILE* open_for_reading(const fs::path& path) {
#ifdef _WIN32
    return _wfopen(path.c_str(), L"rb");
#else
    return std::fopen(path.c_str(), "rb");
#endif
}

// The whole file, at most kMaxFileBytes of it; anything wrong on the way is refused.
std::string read_small_file(const fs::path& path) {
    errno = 0;
    std::FILE* in = open_for_reading(path);
    if (!in) {
        refuse(path, "it cannot be opened (" + errno_text(errno ? errno : EIO) + ")");
    }
    std::string text(InstallationSecret::kMaxFileBytes + 1, '\0');
    const std::size_t got = std::fread(text.data(), 1, text.size(), in);
    const int read_error = std::ferror(in) ? (errno ? errno : EIO) : 0;
    std::fclose(in);
    if (read_error != 0) {
        refuse(path, "it cannot be read (" + errno_text(read_error) + ")");
    }
    if (got > InstallationSecret::kMaxFileBytes) {
        refuse(path, "it is far larger than a key");
    }
    text.resize(got);
    return text;
}

// The key as the program writes it: 64 lower-case hexadecimal digits and a line end. Blanks
// around it are let through (an editor may add a line end of its own); nothing else is.
std::string parse_key(const fs::path& path, const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        refuse(path, "it is empty");
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    std::string key = text.substr(first, last - first + 1);
    if (key.size() != kSecretChars ||
        key.find_first_not_of("0123456789abcdef") != std::string::npos) {
        // Never quote the content: it may be a secret of some other kind.
        refuse(path, "it does not hold a key of 64 hexadecimal digits");
    }
    return key;
}

std::string read_existing(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) {
        refuse(path, "it cannot be examined (" + ec.message() + ")");
    }
    if (status.type() == fs::file_type::directory) {
        refuse(path, "it is a folder, not a file");
    }
    if (status.type() != fs::file_type::regular) {
        refuse(path, "it is not a plain file");
    }
    // Tighten before reading, so that the secret is open to others no longer than it must be.
    try {
        if (platform::tighten_to_owner(path)) {
            std::printf(
                "The key file %s was readable by other users; it is now readable by its "
                "owner only.\n",
                path.string().c_str());
            std::fflush(stdout);
        }
    } catch (const std::system_error& e) {
        // Someone else's file that we may read: the key still works, and refusing would not
        // take back what others could read.
        logging::warning("The key file " + path.string() +
                         " may be readable by other users and cannot be restricted to its "
                         "owner: " +
                         e.what());
    }
    return parse_key(path, read_small_file(path));
}

}  // namespace

std::string InstallationSecret::load_or_create(const fs::path& dir) {
    const auto path = dir / kFileName;
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (status.type() != fs::file_type::not_found) {
        if (ec) {
            refuse(path, "it cannot be examined (" + ec.message() + ")");
        }
        return read_existing(path);
    }
    auto secret = random_hex(kSecretChars / 2);
    errno = 0;
    if (platform::create_private_file(path, secret + "\n")) {
        return secret;
    }
    const int create_error = errno ? errno : EIO;
    // Another copy of the program may have made it first; its secret is the one to use.
    if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
        return read_existing(path);
    }
    throw KeyFileError("Cannot create the key file " + path.string() + " (" +
                       errno_text(create_error) + ").");
}

}  // namespace tarvel
