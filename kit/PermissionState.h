#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrion {

// The state of one permission of the Mac.
enum class PermissionState : std::uint8_t { unknown, granted, denied, revoked };

inline constexpr std::array<PermissionState, 4> allPermissionStates{
    PermissionState::unknown,
    PermissionState::granted,
    PermissionState::denied,
    PermissionState::revoked,
};

constexpr std::string_view rawValue(PermissionState value) {
    switch (value) {
    case PermissionState::unknown: return "unknown";
    case PermissionState::granted: return "granted";
    case PermissionState::denied: return "denied";
    case PermissionState::revoked: return "revoked";
    }
    return {};
}

// Exactly one of the raw values, same case; anything else gives nothing.
constexpr std::optional<PermissionState> permissionStateFromRaw(std::string_view raw) {
    for (PermissionState value : allPermissionStates)
        if (rawValue(value) == raw) return value;
    return std::nullopt;
}

} // namespace kestrion
