#pragma once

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

}  // namespace tarvel
