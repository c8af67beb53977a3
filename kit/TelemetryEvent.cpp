#include "kit/TelemetryEvent.h"

namespace kestrion {

namespace {

// Inherits from several lambdas and brings their call operators into one overload set, from which
// std::visit picks by the payload's type.
template <class... F> struct Overload : F... { using F::operator()...; };
// Lets the lambda types be deduced from the braces, since they can't be written out by name.
template <class... F> Overload(F...) -> Overload<F...>;

// Works for any type with a rawValue function, and copies the text into a string of its own.
TelemetryValue raw(auto value) { return TelemetryValue::text(std::string(rawValue(value))); }

} // namespace

std::string TelemetryEvent::name() const {
    return std::visit(Overload{
                          [](const AppOpened&) { return "app_opened"; },
                          [](const MacAppOpened&) { return "mac_app_opened"; },
                          [](const MacLinkShared&) { return "mac_link_shared"; },
                          [](const MacPermissionResult&) { return "mac_permission_result"; },
                          [](const MacDeviceLinked&) { return "mac_device_linked"; },
                          [](const MacSessionStarted&) { return "mac_session_started"; },
                          [](const FirstFrameShown&) { return "first_frame_shown"; },
                          [](const SessionEnded&) { return "session_ended"; },
                          [](const ConnectionFailed&) { return "connection_failed"; },
                          [](const ReviewPromptRequested&) { return "review_prompt_requested"; },
                          [](const ConfigApplied&) { return "config_applied"; },
                          [](const FeatureToggledOffSeen&) { return "feature_toggled_off_seen"; },
                      },
                      payload_);
}

std::map<std::string, TelemetryValue> TelemetryEvent::properties() const {
    using P = std::map<std::string, TelemetryValue>;
    return std::visit(
        Overload{
            [](const AppOpened& e) {
                return P{{"first_launch", TelemetryValue::flag(e.firstLaunch)}};
            },
            [](const MacAppOpened& e) {
                return P{{"first_launch", TelemetryValue::flag(e.firstLaunch)},
                         {"launched_at_login", TelemetryValue::flag(e.launchedAtLogin)}};
            },
            [](const MacLinkShared& e) {
                return P{{"method", raw(e.method)}};
            },
            [](const MacPermissionResult& e) {
                return P{{"permission", raw(e.permission)}, {"granted", TelemetryValue::flag(e.granted)}};
            },
            [](const MacDeviceLinked& e) {
                return P{{"transport", raw(e.transport)}};
            },
            [](const MacSessionStarted& e) {
                return P{{"transport", raw(e.transport)}};
            },
            [](const FirstFrameShown& e) {
                return P{{"transport", raw(e.transport)}, {"seconds_from_install", raw(e.sinceInstall)}};
            },
            [](const SessionEnded& e) {
                return P{{"transport", raw(e.transport)},
                         {"duration", raw(e.duration)},
                         {"reason", raw(e.reason)},
                         {"mode", raw(e.mode)}};
            },
            [](const ConnectionFailed& e) {
                return P{{"transport", raw(e.transport)}, {"reason", raw(e.reason)}};
            },
            [](const ReviewPromptRequested& e) {
                return P{{"session_count", raw(e.sessionCount)}, {"trigger", TelemetryValue::text("session_success")}};
            },
            [](const ConfigApplied& e) {
                return P{{"config_version", TelemetryValue::number(e.version)}, {"source", raw(e.source)}};
            },
            [](const FeatureToggledOffSeen& e) {
                return P{{"feature", raw(e.feature)}};
            },
        },
        payload_);
}

} // namespace kestrion
