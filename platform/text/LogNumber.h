#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <string>

// Numbers as the log lines and the texts shown write them: never the locale's
// form, always a point as the separator.
namespace kestrion::logNumber {

template <std::integral Integer> std::string integer(Integer value) {
    char buffer[24];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// printf's "%.Nf"; "?" for what cannot be written.
inline std::string fixed(double value, int decimals) {
    // Wide enough for the largest double written out in full.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "?";
    return std::string(buffer, end);
}

// A value already made whole (rounded or cut); -0 is written 0.
inline std::string whole(double value) { return fixed(value + 0.0, 0); }

// The shortest form that reads back the same, with at least one fractional
// digit: 3.5, 4.0.
inline std::string shortest(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

} // namespace kestrion::logNumber
