#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct evp_mac_ctx_st;

namespace tarvel::client::signing {

// HMAC-SHA256 of the message under the key: 64 lower-case hex digits (Binance) or the Base64 of
// the raw 32-byte digest (OKX).
std::string hmac_sha256_hex(std::string_view key, std::string_view message);
std::string hmac_sha256_base64(std::string_view key, std::string_view message);

// HMAC-SHA256 under one key, set up once: every request of a client is signed with the same
// secret, and setting up a MAC (looking the algorithm up, hashing the key into its pads) costs
// more than signing a query. Each signature works on a copy of the keyed state, so one key may
// sign on many threads at once; copies are kept in a small pool and reset for the next
// signature, since making one touches reference counts that every signing thread of the
// process shares (an order of magnitude slower with a dozen threads signing). The key lives only
// in OpenSSL's state, which clears it, pooled copies included, when the object goes.
class HmacSha256Key {
  public:
    explicit HmacSha256Key(std::string_view key);
    ~HmacSha256Key();
    HmacSha256Key(const HmacSha256Key&) = delete;
    HmacSha256Key& operator=(const HmacSha256Key&) = delete;

    std::string hex(std::string_view message) const;
    std::string base64(std::string_view message) const;

  private:
    std::array<unsigned char, 32> digest(std::string_view message) const;

    evp_mac_ctx_st* keyed_ = nullptr;
    mutable std::mutex pool_mutex_;
    mutable std::vector<evp_mac_ctx_st*> pool_;
};

// Percent-encoding of one query value or name as UTF-8 bytes: everything but A-Z a-z 0-9 - _ . ~
// is escaped, so the text that is signed is exactly the text that goes on the wire.
std::string url_encode(std::string_view text);
// The same, appended to `out`: a request's query is written into one string.
void append_url_encoded(std::string_view text, std::string& out);

// "name=value&name=value" in the given order, each part encoded as above.
std::string query_string(const std::vector<std::pair<std::string, std::string>>& params);

// "2020-12-08T09:08:57.715Z" for UTC milliseconds since the epoch.
std::string iso8601_ms(std::int64_t utc_ms);

// Overwrites a buffer that held a secret before it is freed.
void wipe(std::string& secret);

}  // namespace tarvel::client::signing
