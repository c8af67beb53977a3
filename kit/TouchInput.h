#pragma once

#include <cstdint>
#include <optional>

namespace kestrion {

enum class TouchPhase : std::uint8_t { began = 0, moved = 1, ended = 2, cancelled = 3 };

std::optional<TouchPhase> touchPhaseFromRaw(std::uint8_t raw);

// One finger sample; x and y are fractions of the screen picture's width and height.
struct TouchInput {
    TouchPhase phase = TouchPhase::began;
    std::uint8_t finger = 0;
    float x = 0;
    float y = 0;

    bool operator==(const TouchInput&) const = default;
};

} // namespace kestrion
