#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrion {

// The counters of the current second of a display; the engine reads and empties
// it on every one-second tick.
struct SecondOfSession {
    // A screen may send reports faster than frames are shown: the per-second
    // sample lists stop growing here, the counters keep counting.
    static constexpr std::size_t maxSamples = 4096;

    std::int64_t framesSent = 0;
    std::int64_t bytesSent = 0;
    std::int64_t keyFrames = 0;
    std::int64_t framesSkipped = 0;
    std::vector<std::uint64_t> encodeMicros;
    std::vector<std::int64_t> delayMicros;
    std::vector<std::int64_t> transitMicros;
    std::int64_t framesReported = 0;
};

} // namespace kestrion
