#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace kestrion::sim {

// The whole text read as a number; nothing when any of it is not part of one
// (no sign, space or unit left over).
template <typename T> std::optional<T> wholeNumber(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace kestrion::sim
