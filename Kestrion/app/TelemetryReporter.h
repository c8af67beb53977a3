#pragma once

#include "kit/PermissionState.h"
#include "kit/SessionState.h"

namespace kestrion {

// What the bridge tells the host telemetry at every refresh.
class TelemetryReporter {
public:
    virtual ~TelemetryReporter() = default;
    virtual void update(const SessionState& state, PermissionState screenRecording, PermissionState input,
                        bool displayRequested, bool displayFailed) = 0;
};

} // namespace kestrion
