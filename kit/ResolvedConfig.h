#pragma once

#include "kit/ConfigSource.h"
#include "kit/RemoteConfig.h"

namespace kestrion {

// A configuration together with where it came from.
struct ResolvedConfig {
    RemoteConfig config;
    ConfigSource source = ConfigSource::builtIn;

    static ResolvedConfig builtIn() { return {RemoteConfig::builtIn(), ConfigSource::builtIn}; }
    bool operator==(const ResolvedConfig&) const = default;
};

} // namespace kestrion
