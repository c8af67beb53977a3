#pragma once

#include "kit/RawNames.h"

#include <cstdint>

namespace kestrion {

enum class SessionMode : std::uint8_t { extend, mirror };

template <> struct RawNames<SessionMode> {
    static constexpr std::array<std::pair<SessionMode, std::string_view>, 2> table{
        {{SessionMode::extend, "extend"}, {SessionMode::mirror, "mirror"}}};
};

} // namespace kestrion
