/*
 * Pairs a key with its press or release, so holding a key down and letting it go are separate
 * events.
 */
#pragma once

#include "kit/KeyCode.h"

#include <cstdint>
#include <optional>

namespace kestrion {

enum class KeyPhase : std::uint8_t { down = 0, up = 1 };

std::optional<KeyPhase> keyPhaseFromRaw(std::uint8_t raw);

struct KeyInput {
    KeyCode key = KeyCode::escape;
    KeyPhase phase = KeyPhase::down;

    bool operator==(const KeyInput&) const = default;
};

} // namespace kestrion
