#pragma once

#include "platform/defaults/UserDefaults.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace kestrion {

// The few facts measurement keeps across launches, in the user's defaults.
struct TelemetryLedger {
    using Now = std::function<std::chrono::system_clock::time_point()>;

    static constexpr const char* installedAtKey = "telemetry.installedAt";
    static constexpr const char* firstFrameShownKey = "telemetry.firstFrameShown";
    static constexpr const char* sessionCountKey = "telemetry.sessionCount";

    TelemetryLedger(UserDefaults& defaults, Now now) : defaults(&defaults), now(std::move(now)) {}

    // True on the first launch. Presence of the key decides, not its value.
    bool markInstalled() const;
    // True only the first time.
    bool markFirstFrame() const;
    std::optional<double> secondsSinceInstall() const;
    std::int64_t countSession() const;
    std::int64_t sessionCount() const;

    double nowSeconds() const;

    UserDefaults* defaults;
    Now now;
};

} // namespace kestrion
