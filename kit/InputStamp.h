#pragma once

#include <cstdint>

namespace kestrion {

// The stamp in front of every input event: the screen's sending order and its
// monotonic clock when it sent the event.
struct InputStamp {
    std::uint32_t sequence = 0;
    std::uint64_t sentMicros = 0;

    bool operator==(const InputStamp&) const = default;
};

} // namespace kestrion
