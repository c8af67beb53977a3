#pragma once

#include <cstdint>

namespace kestrion {

// The live figures of the past second of a display. A NaN field makes two
// records unequal, as plain double comparison gives.
struct SessionFigures {
    double framesPerSecond = 0;
    double megabitsPerSecond = 0;
    std::uint32_t lastFrameNumber = 0; // the host always publishes 0
    double roundTripMillis = 0;
    double delayMillis = 0;

    bool operator==(const SessionFigures&) const = default;
};

} // namespace kestrion
