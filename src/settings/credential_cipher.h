#pragma once

#include <optional>
#include <string>

namespace tarvel {

// Authenticated encryption of the stored exchange secrets: AES-256-GCM under a key derived
// from the password with PBKDF2-HMAC-SHA256 and a fresh random salt per text. The enciphered
// text is "v1:" followed by Base64 of salt (16 bytes), nonce (12), cipher text and tag (16),
// which fits a text column. The empty plain text enciphers to a non-empty text.
class CredentialCipher {
  public:
    static std::string encrypt(const std::string& plain, const std::string& password);
    // The plain text, or nothing when the text is not in the format, was tampered with, or was
    // enciphered under another password.
    static std::optional<std::string> decrypt(const std::string& text, const std::string& password);

    static constexpr int kIterations = 50'000;
};

// Lower-case hex MD5 digest of the UTF-8 bytes of a text.
std::string md5_hex(const std::string& text);
// Hex text of `bytes` random bytes from the operating system's generator.
std::string random_hex(std::size_t bytes);

}  // namespace tarvel
