#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrion {

// The NAL units of a video frame's data: each one after its 4-byte big-endian
// length, back to back, nothing left over.
struct NalUnits {
    enum class Fault {
        none,
        cutLength, // fewer than 4 bytes left for a length
        overrun,   // a length beyond the end of the data
        empty,     // a length of 0
    };
    // Views into the data given; empty on a fault.
    std::vector<std::span<const std::uint8_t>> units;
    Fault fault = Fault::none;

    static NalUnits split(std::span<const std::uint8_t> lengthPrefixed);
    bool ok() const { return fault == Fault::none; }
};

// The HEVC NAL unit type (6 bits after the forbidden bit); −1 for an empty unit.
inline int hevcNalType(std::span<const std::uint8_t> unit) { return unit.empty() ? -1 : (unit[0] >> 1) & 0x3f; }

} // namespace kestrion
