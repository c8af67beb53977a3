#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrion {

// Whether a newer host application is available or required.
enum class UpdateState : std::uint8_t { none, available, required };

inline constexpr std::array<UpdateState, 3> allUpdateStates{
    UpdateState::none,
    UpdateState::available,
    UpdateState::required,
};

constexpr std::string_view rawValue(UpdateState value) {
    switch (value) {
    case UpdateState::none: return "none";
    case UpdateState::available: return "available";
    case UpdateState::required: return "required";
    }
    return {};
}

// Exactly one of the raw values, same case; anything else gives nothing.
constexpr std::optional<UpdateState> updateStateFromRaw(std::string_view raw) {
    for (UpdateState value : allUpdateStates)
        if (rawValue(value) == raw) return value;
    return std::nullopt;
}

} // namespace kestrion
