#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrion {

// Whether the Mac's display is extended onto the screen or mirrored to it.
enum class DisplayModeRequest : std::uint8_t { extend, mirror };

inline constexpr std::array<DisplayModeRequest, 2> allDisplayModeRequests{
    DisplayModeRequest::extend,
    DisplayModeRequest::mirror,
};

constexpr std::string_view rawValue(DisplayModeRequest value) {
    switch (value) {
    case DisplayModeRequest::extend: return "extend";
    case DisplayModeRequest::mirror: return "mirror";
    }
    return {};
}

// Exactly one of the raw values, same case; anything else gives nothing.
constexpr std::optional<DisplayModeRequest> displayModeRequestFromRaw(std::string_view raw) {
    for (DisplayModeRequest value : allDisplayModeRequests)
        if (rawValue(value) == raw) return value;
    return std::nullopt;
}

} // namespace kestrion
