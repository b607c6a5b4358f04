#include "settings/credential_cipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tarvel {

namespace {

constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;
constexpr const char* kPrefix = "v1:";

using Bytes = std::vector<unsigned char>;

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

Bytes random_bytes(std::size_t n) {
    Bytes out(n);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
        throw std::runtime_error("the system's random generator failed");
    }
    return out;
}

std::array<unsigned char, kKeySize> derive_key(const std::string& password, const Bytes& salt) {
    std::array<unsigned char, kKeySize> key{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), CredentialCipher::kIterations,
                          EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1) {
        throw std::runtime_error("key derivation failed");
    }
    return key;
}

std::string base64_encode(const Bytes& in) {
    std::string out(4 * ((in.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), in.data(),
                                  static_cast<int>(in.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<Bytes> base64_decode(const std::string& in) {
    if (in.empty() || in.size() % 4 != 0) {
        return std::nullopt;
    }
    for (char c : in) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!ok) {
            return std::nullopt;
        }
    }
    Bytes out(3 * in.size() / 4);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()),
                                  static_cast<int>(in.size()));
    if (n < 0) {
        return std::nullopt;
    }
    std::size_t size = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (in.size() >= 1 && in[in.size() - 1] == '=') {
        --size;
    }
    if (in.size() >= 2 && in[in.size() - 2] == '=') {
        --size;
    }
    out.resize(size);
    return out;
}

}  // namespace

std::string CredentialCipher::encrypt(const std::string& plain, const std::string& password) {
    const Bytes salt = random_bytes(kSaltSize);
    const Bytes nonce = random_bytes(kNonceSize);
    const auto key = derive_key(password, salt);

    Ctx ctx(EVP_CIPHER_CTX_new());
    Bytes cipher(plain.size() + kTagSize);
    int len = 0;
    int total = 0;
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                            nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
        throw std::runtime_error("cipher set-up failed");
    }
    if (!plain.empty() && EVP_EncryptUpdate(ctx.get(), cipher.data(), &len,
                                            reinterpret_cast<const unsigned char*>(plain.data()),
                                            static_cast<int>(plain.size())) != 1) {
        throw std::runtime_error("encryption failed");
    }
    total = len;
    if (EVP_EncryptFinal_ex(ctx.get(), cipher.data() + total, &len) != 1) {
        throw std::runtime_error("encryption failed");
    }
    total += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            cipher.data() + total) != 1) {
        throw std::runtime_error("encryption failed");
    }
    cipher.resize(static_cast<std::size_t>(total) + kTagSize);

    Bytes blob;
    blob.reserve(salt.size() + nonce.size() + cipher.size());
    blob.insert(blob.end(), salt.begin(), salt.end());
    blob.insert(blob.end(), nonce.begin(), nonce.end());
    blob.insert(blob.end(), cipher.begin(), cipher.end());
    return kPrefix + base64_encode(blob);
}

std::optional<std::string> CredentialCipher::decrypt(const std::string& text,
                                                     const std::string& password) {
    if (text.rfind(kPrefix, 0) != 0) {
        return std::nullopt;
    }
    auto blob = base64_decode(text.substr(3));
    if (!blob || blob->size() < kSaltSize + kNonceSize + kTagSize) {
        return std::nullopt;
    }
    const Bytes salt(blob->begin(), blob->begin() + kSaltSize);
    const unsigned char* nonce = blob->data() + kSaltSize;
    const unsigned char* cipher = nonce + kNonceSize;
    const std::size_t cipher_size = blob->size() - kSaltSize - kNonceSize - kTagSize;
    std::array<unsigned char, kTagSize> tag{};
    std::copy(cipher + cipher_size, cipher + cipher_size + kTagSize, tag.begin());
    const auto key = derive_key(password, salt);

    Ctx ctx(EVP_CIPHER_CTX_new());
    std::string plain(cipher_size, '\0');
    int len = 0;
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize),
                            nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1) {
        return std::nullopt;
    }
    if (cipher_size > 0 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, cipher,
                          static_cast<int>(cipher_size)) != 1) {
        return std::nullopt;
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                            tag.data()) != 1) {
        return std::nullopt;
    }
    int final_len = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                            &final_len) != 1) {
        return std::nullopt;  // wrong password or tampered text
    }
    return plain;
}

std::string md5_hex(const std::string& text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 failed");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0xf]);
    }
    return out;
}

std::string random_hex(std::size_t bytes) {
    const Bytes raw = random_bytes(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto b : raw) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xf]);
    }
    return out;
}

}  // namespace tarvel
