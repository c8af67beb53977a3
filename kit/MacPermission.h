#pragma once

#include "kit/RawNames.h"

#include <cstdint>

namespace kestrion {

enum class MacPermission : std::uint8_t { screenRecording, accessibility, localNetwork };

template <> struct RawNames<MacPermission> {
    static constexpr std::array<std::pair<MacPermission, std::string_view>, 3> table{
        {{MacPermission::screenRecording, "screen_recording"},
         {MacPermission::accessibility, "accessibility"},
         {MacPermission::localNetwork, "local_network"}}};
};

} // namespace kestrion
