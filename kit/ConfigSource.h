#pragma once

#include "kit/RawNames.h"

#include <cstdint>

namespace kestrion {

// Where the configuration in force came from.
enum class ConfigSource : std::uint8_t { remote, cache, builtIn };

template <> struct RawNames<ConfigSource> {
    static constexpr std::array<std::pair<ConfigSource, std::string_view>, 3> table{
        {{ConfigSource::remote, "remote"}, {ConfigSource::cache, "cache"}, {ConfigSource::builtIn, "default"}}};
};

} // namespace kestrion
