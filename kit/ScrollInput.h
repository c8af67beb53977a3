#pragma once

#include <cstdint>
#include <optional>

namespace kestrion {

enum class ScrollPhase : std::uint8_t { began = 0, changed = 1, ended = 2 };

std::optional<ScrollPhase> scrollPhaseFromRaw(std::uint8_t raw);

// A scroll at (x, y); dx and dy are the movement as fractions of the picture.
struct ScrollInput {
    ScrollPhase phase = ScrollPhase::began;
    float x = 0;
    float y = 0;
    float dx = 0;
    float dy = 0;

    bool operator==(const ScrollInput&) const = default;
};

} // namespace kestrion
