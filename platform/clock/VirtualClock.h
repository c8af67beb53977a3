#pragma once

#include "platform/clock/Clock.h"

#include <atomic>
#include <chrono>
#include <mutex>

namespace kestrion {

// A clock that moves only when told. All three time sources move together.
class VirtualClock final : public Clock {
public:
    VirtualClock();

    std::chrono::system_clock::time_point now() const override;
    std::chrono::steady_clock::time_point steadyNow() const override;
    std::uint64_t monotonicMicros() const override;

    void advance(std::chrono::nanoseconds by);
    // Elapsed virtual time since construction.
    std::chrono::nanoseconds elapsed() const;
    // Steps the date only (a wall-clock change), leaving the steady and monotonic
    // sources where they are.
    void stepDate(std::chrono::nanoseconds by);

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point dateBase_;
    std::chrono::nanoseconds dateStep_{0};
    std::chrono::nanoseconds elapsed_{0};
};

} // namespace kestrion
