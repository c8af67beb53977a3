#pragma once

#include <cstdint>

namespace kestrion::MonotonicClock {

// Microseconds of the raw monotonic clock: the time base of every stamp this
// side sends. Read through processClock() so that tests can drive it.
std::uint64_t nowMicros();

} // namespace kestrion::MonotonicClock
