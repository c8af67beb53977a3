#pragma once

#include "kit/TelemetryEvent.h"
#include "kit/TelemetryUserProperty.h"

namespace kestrion {

// A receiver of product events. Called from any thread, never under the hub's lock.
class TelemetrySink {
public:
    virtual ~TelemetrySink() = default;
    virtual void send(const TelemetryEvent& event) = 0;
    virtual void set(const TelemetryUserProperty& property) = 0;
};

} // namespace kestrion
