#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Small pieces of the wire formats shared by both exchanges: signatures, parameter lists, times.
namespace exchange_sim::wire {

std::string hmac_sha256_hex(std::string_view key, std::string_view message);
std::string hmac_sha256_base64(std::string_view key, std::string_view message);
// Constant-time comparison; case-insensitive when asked (Binance hex is).
bool same_signature(std::string_view a, std::string_view b, bool ignore_case);

std::string percent_decode(std::string_view text);
// "a=1&b=2" in order, decoded. Keeps duplicates.
using Params = std::vector<std::pair<std::string, std::string>>;
Params parse_form(std::string_view text);

// Removes the "signature=..." pair from a raw (not decoded) form text and returns the signature
// value, so that the rest can be signed again byte for byte.
std::string strip_signature(std::string& raw);

// "2020-12-08T09:08:57.715Z" <-> Unix ms (UTC).
std::string iso8601_ms(std::int64_t ms);
std::optional<std::int64_t> parse_iso8601_ms(std::string_view text);

// A whole, non-negative integer parameter such as a timestamp or an order id.
std::optional<std::int64_t> parse_int(std::string_view text);

}  // namespace exchange_sim::wire
