#pragma once

#include "kit/RawNames.h"

#include <cstdint>

namespace kestrion {

enum class SessionEndCause : std::uint8_t { user, macSleep, cableUnplugged, networkLost, appClosed, error };

template <> struct RawNames<SessionEndCause> {
    static constexpr std::array<std::pair<SessionEndCause, std::string_view>, 6> table{
        {{SessionEndCause::user, "user"},
         {SessionEndCause::macSleep, "mac_sleep"},
         {SessionEndCause::cableUnplugged, "cable_unplugged"},
         {SessionEndCause::networkLost, "network_lost"},
         {SessionEndCause::appClosed, "app_closed"},
         {SessionEndCause::error, "error"}}};
};

} // namespace kestrion
