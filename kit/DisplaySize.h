#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrion {

// The size of the virtual display.
enum class DisplaySize : std::uint8_t { moreSpace, standard, larger };

inline constexpr std::array<DisplaySize, 3> allDisplaySizes{
    DisplaySize::moreSpace,
    DisplaySize::standard,
    DisplaySize::larger,
};

constexpr std::string_view rawValue(DisplaySize value) {
    switch (value) {
    case DisplaySize::moreSpace: return "moreSpace";
    case DisplaySize::standard: return "standard";
    case DisplaySize::larger: return "larger";
    }
    return {};
}

// Exactly one of the raw values, same case; anything else gives nothing.
constexpr std::optional<DisplaySize> displaySizeFromRaw(std::string_view raw) {
    for (DisplaySize value : allDisplaySizes)
        if (rawValue(value) == raw) return value;
    return std::nullopt;
}

// The factor between half the virtual display's pixel size and its size in
// points: more space shows more points on the same pixels.
constexpr double pointScale(DisplaySize size) {
    switch (size) {
    case DisplaySize::moreSpace: return 4.0 / 3.0;
    case DisplaySize::standard: return 1.0;
    case DisplaySize::larger: return 0.75;
    }
    return 1.0;
}

} // namespace kestrion
