#pragma once

#include <cstdint>

namespace kestrion {

// The one user property: the version of the remote configuration in force.
struct TelemetryUserProperty {
    static TelemetryUserProperty configVersion(std::int64_t version) { return {version}; }
    std::int64_t version = 0;
    bool operator==(const TelemetryUserProperty&) const = default;
};

} // namespace kestrion
