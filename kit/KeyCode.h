#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace kestrion {

// The ten keys the screen can send, by wire value.
enum class KeyCode : std::uint8_t {
    // These numbers are sent as they are, so changing one changes the protocol.
    escape = 1,
    tab = 2,
    command = 3,
    option = 4,
    control = 5,
    shift = 6,
    left = 7,
    up = 8,
    down = 9,
    right = 10,
};

// Kept by hand: a key added to the enum must be added here too.
inline constexpr std::array<KeyCode, 10> allKeyCodes{
    KeyCode::escape, KeyCode::tab,  KeyCode::command, KeyCode::option, KeyCode::control,
    KeyCode::shift,  KeyCode::left, KeyCode::up,      KeyCode::down,   KeyCode::right,
};

std::optional<KeyCode> keyCodeFromRaw(std::uint8_t raw);

constexpr bool isModifier(KeyCode key) {
    return key == KeyCode::command || key == KeyCode::option || key == KeyCode::control || key == KeyCode::shift;
}

} // namespace kestrion
