#include "base/display_number.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "base/number_format.h"

namespace tarvel {

int step_decimals(double step) {
    if (!std::isfinite(step) || step <= 0.0) {
        return 0;
    }
    // The step's shortest text is the step the exchange sent ("0.00001"), so its digits after
    // the point are the ones the market counts in.
    const std::string text = plain_decimal(step);
    const auto point = text.find('.');
    if (point == std::string::npos) {
        return 0;
    }
    return std::min(static_cast<int>(text.size() - point - 1), kMaxDisplayDecimals);
}

int fitting_decimals(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    return step_decimals(std::fabs(value));
}

int precision_decimals(double precision, bool tick_size) {
    if (tick_size) {
        return step_decimals(precision);
    }
    if (!std::isfinite(precision)) {
        return 0;
    }
    return std::clamp(static_cast<int>(std::lround(precision)), 0, kMaxDisplayDecimals);
}

int coin_decimals(std::string_view coin) {
    static constexpr std::array<std::string_view, 6> kCents = {"USDT",  "USDC", "BUSD",
                                                               "FDUSD", "EUR",  "USD"};
    if (std::find(kCents.begin(), kCents.end(), coin) != kCents.end()) {
        return 2;
    }
    if (coin == "BTC") {
        return 8;
    }
    return 6;
}

std::string display_fixed(double value, int decimals) {
    if (!std::isfinite(value)) {
        return "-";
    }
    decimals = std::clamp(decimals, 0, kMaxDisplayDecimals);
    std::string text = fixed_decimal(value, decimals);
    if (!text.empty() && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos) {
        text.erase(0, 1);
    }
    return text;
}

int display_sign(double value, int decimals) {
    const std::string text = display_fixed(value, decimals);
    if (text == "-" || text.find_first_not_of("-0.") == std::string::npos) {
        return 0;
    }
    return text[0] == '-' ? -1 : 1;
}

std::string group_digits(std::string_view plain, std::string_view group, std::string_view point) {
    std::string_view sign;
    if (!plain.empty() && (plain[0] == '-' || plain[0] == '+')) {
        sign = plain.substr(0, 1);
        plain.remove_prefix(1);
    }
    const auto dot = plain.find('.');
    const std::string_view whole = plain.substr(0, dot);
    std::string out(sign);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) {
            out += group;
        }
        out += whole[i];
    }
    if (dot != std::string_view::npos) {
        out += point;
        out += plain.substr(dot + 1);
    }
    return out;
}

}  // namespace tarvel
