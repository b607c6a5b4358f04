#pragma once

#include <string>
#include <string_view>

namespace tarvel {

// Letter case of the ASCII letters only. The C library's tolower and toupper follow the
// process locale, which the window sets: under a Turkish locale 'I' lowers to a dotless i and
// an exchange's "FILLED" would no longer read as filled.
constexpr unsigned char ascii_lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}
constexpr unsigned char ascii_upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// An exchange's name as the exchange writes it for people: "binance" -> "Binance",
// "okx" -> "OKX". Any other name gets a capital first letter.
inline std::string exchange_title(std::string_view id) {
    std::string out;
    for (const char c : id) {
        out += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    }
    if (out == "okx") {
        return "OKX";
    }
    if (!out.empty()) {
        out.front() = static_cast<char>(ascii_upper(static_cast<unsigned char>(out.front())));
    }
    return out;
}

}  // namespace tarvel
