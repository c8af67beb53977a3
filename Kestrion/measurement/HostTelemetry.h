#pragma once

#include "kit/PermissionState.h"
#include "kit/SessionState.h"
#include "kit/Telemetry.h"

#include <optional>

namespace kestrion {

// Turns the host's running state into product events, each sent only on a
// change: the first link, the first display, a permission that changed, a
// display that cannot be shown. Main thread only.
class HostTelemetry final {
public:
    explicit HostTelemetry(UserDefaults& defaults = standardDefaults(), Telemetry& telemetry = Telemetry::shared());

    void update(const SessionState& state, PermissionState screenRecording, PermissionState input,
                bool displayRequested, bool displayFailed);

    // "telemetry.permission.<raw name>".
    static std::string permissionKey(MacPermission permission);

private:
    void reportPermission(MacPermission permission, PermissionState state);

    UserDefaults& defaults_;
    Telemetry& telemetry_;
    Transport transport_ = Transport::usb;
    std::optional<ConnectionFailureReason> lastFailure_;
    bool launched_ = false;
    bool linked_ = false;
    bool inSession_ = false;
};

} // namespace kestrion
