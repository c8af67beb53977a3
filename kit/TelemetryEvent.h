#pragma once

#include "kit/ConfigSource.h"
#include "kit/FeatureKey.h"
#include "kit/TelemetryBuckets.h"
#include "kit/TelemetryDimensions.h"
#include "kit/TelemetryValue.h"

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace kestrion {

// A product event of the closed catalogue. Its name and properties are fixed per case.
class TelemetryEvent {
public:
    struct AppOpened {
        bool firstLaunch;
        bool operator==(const AppOpened&) const = default;
    };
    struct MacAppOpened {
        bool firstLaunch;
        bool launchedAtLogin;
        bool operator==(const MacAppOpened&) const = default;
    };
    struct MacLinkShared {
        MacLinkMethod method;
        bool operator==(const MacLinkShared&) const = default;
    };
    struct MacPermissionResult {
        MacPermission permission;
        bool granted;
        bool operator==(const MacPermissionResult&) const = default;
    };
    struct MacDeviceLinked {
        Transport transport;
        bool operator==(const MacDeviceLinked&) const = default;
    };
    struct MacSessionStarted {
        Transport transport;
        bool operator==(const MacSessionStarted&) const = default;
    };
    struct FirstFrameShown {
        Transport transport;
        InstallAgeBucket sinceInstall;
        bool operator==(const FirstFrameShown&) const = default;
    };
    struct SessionEnded {
        Transport transport;
        SessionDurationBucket duration;
        SessionEndCause reason;
        SessionMode mode;
        bool operator==(const SessionEnded&) const = default;
    };
    struct ConnectionFailed {
        Transport transport;
        ConnectionFailureReason reason;
        bool operator==(const ConnectionFailed&) const = default;
    };
    struct ReviewPromptRequested {
        SessionCountBucket sessionCount;
        bool operator==(const ReviewPromptRequested&) const = default;
    };
    struct ConfigApplied {
        std::int64_t version;
        ConfigSource source;
        bool operator==(const ConfigApplied&) const = default;
    };
    struct FeatureToggledOffSeen {
        FeatureKey feature;
        bool operator==(const FeatureToggledOffSeen&) const = default;
    };

    using Payload = std::variant<AppOpened, MacAppOpened, MacLinkShared, MacPermissionResult, MacDeviceLinked,
                                 MacSessionStarted, FirstFrameShown, SessionEnded, ConnectionFailed,
                                 ReviewPromptRequested, ConfigApplied, FeatureToggledOffSeen>;

    static TelemetryEvent appOpened(bool firstLaunch) { return {AppOpened{firstLaunch}}; }
    static TelemetryEvent macAppOpened(bool firstLaunch, bool launchedAtLogin) {
        return {MacAppOpened{firstLaunch, launchedAtLogin}};
    }
    static TelemetryEvent macLinkShared(MacLinkMethod method) { return {MacLinkShared{method}}; }
    static TelemetryEvent macPermissionResult(MacPermission permission, bool granted) {
        return {MacPermissionResult{permission, granted}};
    }
    static TelemetryEvent macDeviceLinked(Transport transport) { return {MacDeviceLinked{transport}}; }
    static TelemetryEvent macSessionStarted(Transport transport) { return {MacSessionStarted{transport}}; }
    static TelemetryEvent firstFrameShown(Transport transport, InstallAgeBucket sinceInstall) {
        return {FirstFrameShown{transport, sinceInstall}};
    }
    static TelemetryEvent sessionEnded(Transport transport, SessionDurationBucket duration, SessionEndCause reason,
                                       SessionMode mode) {
        return {SessionEnded{transport, duration, reason, mode}};
    }
    static TelemetryEvent connectionFailed(Transport transport, ConnectionFailureReason reason) {
        return {ConnectionFailed{transport, reason}};
    }
    static TelemetryEvent reviewPromptRequested(SessionCountBucket sessionCount) {
        return {ReviewPromptRequested{sessionCount}};
    }
    static TelemetryEvent configApplied(std::int64_t version, ConfigSource source) {
        return {ConfigApplied{version, source}};
    }
    static TelemetryEvent featureToggledOffSeen(FeatureKey feature) { return {FeatureToggledOffSeen{feature}}; }

    // Left implicit because the factories return a braced payload struct; marking it explicit
    // would stop them from compiling.
    TelemetryEvent(Payload payload) : payload_(std::move(payload)) {}

    // Gives typed access, for a reader that wants the enum values instead of their texts.
    const Payload& payload() const { return payload_; }
    // Depends on the type of the payload alone, whatever its fields hold.
    std::string name() const;
    // Sorted by key, which is also the order the log sink writes them in.
    std::map<std::string, TelemetryValue> properties() const;

    // Equal means the same alternative with equal fields: appOpened(true) differs from
    // appOpened(false), and from macAppOpened(true, false) as well.
    bool operator==(const TelemetryEvent&) const = default;

private:
    // No method alters it after construction, so each sink that is handed the same event reads the
    // same name and properties.
    Payload payload_;
};

} // namespace kestrion
