#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrion {

// The side of the Mac's main display where the extended display goes.
enum class DisplaySide : std::uint8_t { left, right };

inline constexpr std::array<DisplaySide, 2> allDisplaySides{
    DisplaySide::left,
    DisplaySide::right,
};

constexpr std::string_view rawValue(DisplaySide value) {
    switch (value) {
    case DisplaySide::left: return "left";
    case DisplaySide::right: return "right";
    }
    return {};
}

// Exactly one of the raw values, same case; anything else gives nothing.
constexpr std::optional<DisplaySide> displaySideFromRaw(std::string_view raw) {
    for (DisplaySide value : allDisplaySides)
        if (rawValue(value) == raw) return value;
    return std::nullopt;
}

} // namespace kestrion
