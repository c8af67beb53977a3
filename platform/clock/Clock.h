#pragma once

#include <chrono>
#include <cstdint>

namespace kestrion {

// The three time sources the code reads. Production code uses systemClock();
// tests hand a VirtualClock to whatever they build, so time rules are tested
// without sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    // Wall-clock dates (log stamps, "since" fields shown to people).
    virtual std::chrono::system_clock::time_point now() const = 0;
    // Elapsed time that decides liveness; never steps.
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
    // Microseconds of the raw monotonic clock: the time base of wire stamps.
    virtual std::uint64_t monotonicMicros() const = 0;
};

Clock& systemClock();

// The clock read by code that has no clock handed to it (MonotonicClock, for
// one). Tests may point it at a VirtualClock; nullptr restores systemClock().
Clock& processClock();
void setProcessClock(Clock* clock);

class ScopedProcessClock final {
public:
    explicit ScopedProcessClock(Clock& clock) { setProcessClock(&clock); }
    ~ScopedProcessClock() { setProcessClock(nullptr); }
    ScopedProcessClock(const ScopedProcessClock&) = delete;
    ScopedProcessClock& operator=(const ScopedProcessClock&) = delete;
};

} // namespace kestrion
