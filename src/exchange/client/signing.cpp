#include "exchange/client/signing.h"

#include <array>
#include <cstdio>
#include <ctime>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include "exchange/client/errors.h"

namespace tarvel::client::signing {

namespace {

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view message) {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest.data(),
         &length);
    return digest;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), without the C library's
// thread-unsafe or platform-specific time functions.
void civil_from_days(std::int64_t z, int& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0));
}

}  // namespace

namespace {

std::string hex_of(const std::array<unsigned char, 32>& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0f]);
    }
    return out;
}

std::string base64_of(const std::array<unsigned char, 32>& digest) {
    std::array<unsigned char, 48> out{};
    const int n = EVP_EncodeBlock(out.data(), digest.data(), static_cast<int>(digest.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

}  // namespace

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
    return hex_of(hmac_sha256(key, message));
}

std::string hmac_sha256_base64(std::string_view key, std::string_view message) {
    return base64_of(hmac_sha256(key, message));
}

HmacSha256Key::HmacSha256Key(std::string_view key) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (mac != nullptr) {
        keyed_ = EVP_MAC_CTX_new(mac);
        EVP_MAC_free(mac);  // the context holds its own reference
    }
    char digest_name[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_end()};
    // An empty key is a key too (HMAC pads it with zeros); OpenSSL wants a pointer all the same.
    static const unsigned char kNoKey = 0;
    const auto* bytes = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
    if (keyed_ == nullptr || EVP_MAC_init(keyed_, bytes, key.size(), params) != 1) {
        EVP_MAC_CTX_free(keyed_);
        keyed_ = nullptr;
        throw ClientError("request signing could not be set up (OpenSSL HMAC-SHA256)");
    }
}

HmacSha256Key::~HmacSha256Key() {
    for (EVP_MAC_CTX* ctx : pool_) {
        EVP_MAC_CTX_free(ctx);
    }
    EVP_MAC_CTX_free(keyed_);
}

std::array<unsigned char, 32> HmacSha256Key::digest(std::string_view message) const {
    // Enough for every thread that signs with one key at once; more are made and freed.
    constexpr std::size_t kMaxPooled = 64;
    std::array<unsigned char, 32> out{};
    EVP_MAC_CTX* ctx = nullptr;
    {
        std::lock_guard lock(pool_mutex_);
        if (!pool_.empty()) {
            ctx = pool_.back();
            pool_.pop_back();
        }
    }
    // A fresh copy of the keyed state is ready to sign; a pooled one signed before and starts
    // again from the key it holds. The original is only read, never used up by a signature.
    const bool fresh = ctx == nullptr;
    if (fresh) {
        ctx = EVP_MAC_CTX_dup(keyed_);
    }
    std::size_t length = 0;
    const bool ok = ctx != nullptr && (fresh || EVP_MAC_init(ctx, nullptr, 0, nullptr) == 1) &&
                    EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message.data()),
                                   message.size()) == 1 &&
                    EVP_MAC_final(ctx, out.data(), &length, out.size()) == 1 &&
                    length == out.size();
    if (ok) {
        std::lock_guard lock(pool_mutex_);
        if (pool_.size() < kMaxPooled) {
            pool_.push_back(ctx);
            ctx = nullptr;
        }
    }
    EVP_MAC_CTX_free(ctx);
    if (!ok) {
        throw ClientError("request signing failed (OpenSSL HMAC-SHA256)");
    }
    return out;
}

std::string HmacSha256Key::hex(std::string_view message) const {
    return hex_of(digest(message));
}

std::string HmacSha256Key::base64(std::string_view message) const {
    return base64_of(digest(message));
}

void append_url_encoded(std::string_view text, std::string& out) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0f]);
        }
    }
}

std::string url_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_url_encoded(text, out);
    return out;
}

std::string query_string(const std::vector<std::pair<std::string, std::string>>& params) {
    std::size_t size = 0;
    for (const auto& [key, value] : params) {
        size += key.size() + value.size() + 2;
    }
    std::string query;
    query.reserve(size + size / 4);
    for (const auto& [key, value] : params) {
        if (!query.empty()) {
            query += '&';
        }
        append_url_encoded(key, query);
        query += '=';
        append_url_encoded(value, query);
    }
    return query;
}

std::string iso8601_ms(std::int64_t utc_ms) {
    std::int64_t days = utc_ms / 86'400'000;
    std::int64_t rest = utc_ms % 86'400'000;
    if (rest < 0) {
        rest += 86'400'000;
        --days;
    }
    int y = 0;
    unsigned m = 0;
    unsigned d = 0;
    civil_from_days(days, y, m, d);
    const auto ms = static_cast<int>(rest % 1000);
    const auto s = static_cast<int>(rest / 1000 % 60);
    const auto min = static_cast<int>(rest / 60'000 % 60);
    const auto h = static_cast<int>(rest / 3'600'000);
    std::array<char, 40> buf{};
    std::snprintf(buf.data(), buf.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", y, m, d, h, min, s,
                  ms);
    return buf.data();
}

void wipe(std::string& secret) {
    if (!secret.empty()) {
        OPENSSL_cleanse(secret.data(), secret.size());
    }
    secret.clear();
}

}  // namespace tarvel::client::signing
