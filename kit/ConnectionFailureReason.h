/*
 * Names the reasons a connection can fail and ties each to a fixed text through a RawNames
 * specialization.
 */
#pragma once

#include "kit/RawNames.h"

#include <cstdint>

namespace kestrion {

enum class ConnectionFailureReason : std::uint8_t {
    macNotFound,
    timeout,
    versionMismatch,
    permissionMissing,
    cableTrust,
    other
};

template <> struct RawNames<ConnectionFailureReason> {
    // The count must follow the rows: a larger one would still compile and leave a last row
    // pairing macNotFound with an empty name.
    static constexpr std::array<std::pair<ConnectionFailureReason, std::string_view>, 6> table{
        {{ConnectionFailureReason::macNotFound, "mac_not_found"},
         {ConnectionFailureReason::timeout, "timeout"},
         {ConnectionFailureReason::versionMismatch, "version_mismatch"},
         {ConnectionFailureReason::permissionMissing, "permission_missing"},
         {ConnectionFailureReason::cableTrust, "cable_trust"},
         {ConnectionFailureReason::other, "other"}}};
};

} // namespace kestrion
