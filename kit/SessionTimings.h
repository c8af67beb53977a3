#pragma once

#include <chrono>

namespace kestrion {

// The time limits of the peer connection and the engine, in seconds.
struct SessionTimings {
    double pingInterval = 0.5;
    double silenceLimit = 3;
    double helloLimit = 3;
    double showConnectingAfter = 1;
    double cableFailureAfter = 15;
    double wifiFailureAfter = 20;
    double recoveryWindow = 30;
    double retryInterval = 1;

    bool operator==(const SessionTimings&) const = default;

    // For timers and deadlines.
    static std::chrono::nanoseconds duration(double seconds) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    }
};

} // namespace kestrion
