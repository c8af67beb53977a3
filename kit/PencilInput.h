#pragma once

#include <cstdint>
#include <optional>

namespace kestrion {

enum class PencilPhase : std::uint8_t { hover = 0, began = 1, moved = 2, ended = 3, cancelled = 4 };

std::optional<PencilPhase> pencilPhaseFromRaw(std::uint8_t raw);

// One pencil sample; altitude and azimuth are in radians.
struct PencilInput {
    PencilPhase phase = PencilPhase::hover;
    bool predicted = false;
    float x = 0;
    float y = 0;
    float pressure = 0;
    float altitude = 0;
    float azimuth = 0;

    bool operator==(const PencilInput&) const = default;
};

} // namespace kestrion
