/*
 * Compares each state update with what the previous ones left behind and sends an event only for a
 * difference. Link and session flags live in memory, while permission answers are stored in the
 * user defaults and so carry over between runs.
 */
#include "Kestrion/measurement/HostTelemetry.h"

namespace kestrion {

namespace {

Transport transportOf(const SessionState& state) {
    // Any link that is not Wi-Fi is reported as USB.
    return state.linkKind() == LinkKind::wifi ? Transport::wifi : Transport::usb;
}

} // namespace

HostTelemetry::HostTelemetry(UserDefaults& defaults, Telemetry& telemetry)
    : defaults_(defaults), telemetry_(telemetry) {}

std::string HostTelemetry::permissionKey(MacPermission permission) {
    return "telemetry.permission." + std::string(rawValue(permission));
}

void HostTelemetry::update(const SessionState& state, PermissionState screenRecording, PermissionState input,
                           bool displayRequested, bool displayFailed) {
    using C = SessionState::Case;
    switch (state.which()) {
    case C::connecting:
        transport_ = transportOf(state);
        linked_ = false;
        inSession_ = false;
        break;
    case C::linked:
        transport_ = transportOf(state);
        if (!linked_) telemetry_.send(TelemetryEvent::macDeviceLinked(transport_));
        linked_ = true;
        // Dropping from a session back to linked clears only this flag, so the next session is
        // reported again but the link is not.
        inSession_ = false;
        break;
    case C::inSession:
        transport_ = transportOf(state);
        // A state can arrive in session without passing through linked; the link event is then
        // sent first.
        if (!linked_) telemetry_.send(TelemetryEvent::macDeviceLinked(transport_));
        if (!inSession_) telemetry_.send(TelemetryEvent::macSessionStarted(transport_));
        linked_ = true;
        inSession_ = true;
        break;
    // Keeps both flags, so a session that recovers is not reported as a new one.
    case C::recovering: break;
    case C::lost:
    case C::stopped:
    case C::searching:
        linked_ = false;
        inSession_ = false;
        break;
    }

    reportPermission(MacPermission::screenRecording, screenRecording);
    reportPermission(MacPermission::accessibility, input);
    // Set after both reports, so on the first update a permission with no stored value is saved
    // silently.
    launched_ = true;

    std::optional<ConnectionFailureReason> failure;
    bool recordingRefused = screenRecording == PermissionState::denied || screenRecording == PermissionState::revoked;
    if (displayFailed) failure = ConnectionFailureReason::other;
    else if (recordingRefused && displayRequested) failure = ConnectionFailureReason::permissionMissing;
    // A failure that lasts over several updates is sent once. An update without failure clears
    // lastFailure_, so the same reason is sent again if it returns.
    if (failure && failure != lastFailure_) telemetry_.send(TelemetryEvent::connectionFailed(transport_, *failure));
    lastFailure_ = failure;
}

void HostTelemetry::reportPermission(MacPermission permission, PermissionState state) {
    // Not an answer, so the stored value is left as it was.
    if (state == PermissionState::unknown) return;
    bool granted = state == PermissionState::granted;
    std::string key = permissionKey(permission);
    auto stored = defaults_.value(key);
    // A stored value that is not a bool does not match either: it is overwritten and the result is
    // sent.
    if (stored && std::get_if<bool>(&*stored) && *std::get_if<bool>(&*stored) == granted) return;
    bool hadValue = stored.has_value();
    defaults_.set(key, granted);
    if (hadValue || launched_) telemetry_.send(TelemetryEvent::macPermissionResult(permission, granted));
}

} // namespace kestrion
