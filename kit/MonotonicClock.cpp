/*
 * Reads processClock() anew at each call; no time is kept here.
 */
#include "kit/MonotonicClock.h"

#include "platform/clock/Clock.h"

namespace kestrion::MonotonicClock {

std::uint64_t nowMicros() { return processClock().monotonicMicros(); }

} // namespace kestrion::MonotonicClock
