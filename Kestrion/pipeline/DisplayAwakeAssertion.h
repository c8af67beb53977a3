#pragma once

#include "Kestrion/pipeline/LineLog.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/power/DisplayPower.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kestrion {

// Keeps the desktop's displays awake while a screen shows it, wakes them
// before a display starts or a virtual display goes, and tells whether the
// session is locked. Lines go to the log it is given.
class DisplayAwakeAssertion final {
public:
    using Sleeper = std::function<void(std::chrono::nanoseconds)>;

    static constexpr const char* assertionName = "Kestrion : un appareil affiche ce Mac";
    static constexpr std::chrono::milliseconds checkInterval{50};

    // power: the platform; waitQueue: where wakeDisplays waits between checks
    // (never the caller's blocked thread); clock: elapsed time of the waits;
    // log: where its lines go (none: dropped), outliving the object and its waits;
    // sleep: how wakeDisplaysNow waits (a real sleep unless a test says otherwise).
    DisplayAwakeAssertion(std::shared_ptr<DisplayPower> power, std::shared_ptr<DispatchQueue> waitQueue,
                          const Clock& clock, LineLog* log, Sleeper sleep = {});
    // The real platform, its own wait queue and the system clock.
    explicit DisplayAwakeAssertion(LineLog& log);
    ~DisplayAwakeAssertion();
    DisplayAwakeAssertion(const DisplayAwakeAssertion&) = delete;
    DisplayAwakeAssertion& operator=(const DisplayAwakeAssertion&) = delete;

    // Takes the idle-sleep block unless one is held; a refusal is logged and the
    // next hold tries again.
    void hold();
    // Gives the held block back, if any.
    void release();
    bool isHeld() const;

    bool isScreenLocked();
    // For the engine's no-image line.
    bool isMainDisplayAsleep() { return power_->isMainDisplayAsleep(); }

    // Wakes the main display and waits, checking every 50 ms on the wait queue,
    // until it is awake or `timeout` seconds have passed; `done` gets, on the
    // wait queue, whether it is awake at the end (false at once when locked).
    void wakeDisplays(const std::string& reason, double timeout, std::function<void(bool)> done);
    // The same, blocking the calling thread; for the quit path.
    void wakeDisplaysNow(const std::string& reason, double timeout);

private:
    std::shared_ptr<DisplayPower> power_;
    std::shared_ptr<DispatchQueue> waitQueue_;
    const Clock& clock_;
    LineLog* log_;
    Sleeper sleep_;

    mutable std::mutex lock_;
    std::uint32_t assertion_ = 0;
};

} // namespace kestrion
