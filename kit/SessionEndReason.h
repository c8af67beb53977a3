#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrion {

// Why a display ended: a person ended it, or it failed.
enum class SessionEndReason : std::uint8_t { user, failed };

inline constexpr std::array<SessionEndReason, 2> allSessionEndReasons{
    SessionEndReason::user,
    SessionEndReason::failed,
};

constexpr std::string_view rawValue(SessionEndReason value) {
    switch (value) {
    case SessionEndReason::user: return "user";
    case SessionEndReason::failed: return "failed";
    }
    return {};
}

// Exactly one of the raw values, same case; anything else gives nothing.
constexpr std::optional<SessionEndReason> sessionEndReasonFromRaw(std::string_view raw) {
    for (SessionEndReason value : allSessionEndReasons)
        if (rawValue(value) == raw) return value;
    return std::nullopt;
}

} // namespace kestrion
