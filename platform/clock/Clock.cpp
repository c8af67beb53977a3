/*
 * Supplies time from two sources: the operating system's clocks, and a simulated clock that stands
 * still until it is advanced. Code that was handed no clock goes through a process-wide pointer,
 * which falls back to the system clock while it is null. The simulated clock derives its three
 * readings from one elapsed count under one mutex, with a separate step that shifts just the date.
 */
#include "platform/clock/Clock.h"
#include "platform/clock/VirtualClock.h"

#include <atomic>
#include <ctime>

namespace kestrion {
namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
    std::uint64_t monotonicMicros() const override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
        // Truncates to whole microseconds: 2 s and 345,678 ns give 2,000,345.
        return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
    }
};

std::atomic<Clock*> g_processClock{nullptr};

} // namespace

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

Clock& processClock() {
    Clock* c = g_processClock.load(std::memory_order_acquire);
    return c ? *c : systemClock();
}

// Release pairs with the acquire in processClock(), so a thread that sees the pointer also sees
// the clock fully built. The clock is not owned and must outlive its use.
void setProcessClock(Clock* clock) { g_processClock.store(clock, std::memory_order_release); }

// A fixed, recognisable date so that stamps in tests are stable.
VirtualClock::VirtualClock() : dateBase_(std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}) {}

std::chrono::system_clock::time_point VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return dateBase_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_ + dateStep_);
}

std::chrono::steady_clock::time_point VirtualClock::steadyNow() const {
    std::lock_guard lock(mutex_);
    // An offset keeps the value away from the epoch, as a real steady clock is.
    return std::chrono::steady_clock::time_point{} + std::chrono::hours(1000) +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(elapsed_);
}

std::uint64_t VirtualClock::monotonicMicros() const {
    std::lock_guard lock(mutex_);
    return 1'000'000'000ull + static_cast<std::uint64_t>(elapsed_.count() / 1000);
}

void VirtualClock::advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    // Zero and negative amounts are ignored, so steady and monotonic readings cannot go back.
    if (by.count() > 0) elapsed_ += by;
}

std::chrono::nanoseconds VirtualClock::elapsed() const {
    std::lock_guard lock(mutex_);
    return elapsed_;
}

void VirtualClock::stepDate(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    dateStep_ += by;
}

} // namespace kestrion
