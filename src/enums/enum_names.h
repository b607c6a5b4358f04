#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarvel {

// Member table of one enumeration: its members with their names, in declaration order. The
// database stores enumeration columns by member name, so name lookups are what loading relies on.
template <typename E, std::size_t N>
struct EnumNames {
    std::array<std::pair<E, std::string_view>, N> members;

    constexpr std::string_view name(E e) const {
        for (const auto& [m, n] : members) {
            if (m == e) {
                return n;
            }
        }
        return {};
    }
    constexpr std::optional<E> from_name(std::string_view text) const {
        for (const auto& [m, n] : members) {
            if (n == text) {
                return m;
            }
        }
        return std::nullopt;
    }
    std::string joined_names() const {
        std::string out;
        for (const auto& [m, n] : members) {
            if (!out.empty()) {
                out += ", ";
            }
            out += n;
        }
        return out;
    }
};

}  // namespace tarvel
