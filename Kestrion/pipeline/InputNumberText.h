#pragma once

#include <charconv>
#include <cmath>
#include <string>

namespace kestrion {

// printf-style "%.Nf" without the locale: a point is always the separator.
inline std::string fixedText(double value, int decimals) {
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "?";
    return std::string(buffer, end);
}

// A whole number as text; the value is already integral (rounded or truncated).
inline std::string integralText(double value) {
    return fixedText(value + 0.0, 0);  // + 0.0 turns -0 into 0
}

} // namespace kestrion
