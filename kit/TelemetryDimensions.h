#pragma once

#include "kit/RawNames.h"

#include <cstdint>

namespace kestrion {

// The dimensions product events are cut by. Raw values are what the analytics
// service receives, so they never change once shipped.

enum class Transport : std::uint8_t { usb, wifi };
enum class SessionMode : std::uint8_t { extend, mirror };
enum class MacLinkMethod : std::uint8_t { share, copy, qr };
enum class MacPermission : std::uint8_t { screenRecording, accessibility, localNetwork };
enum class SessionEndCause : std::uint8_t { user, macSleep, cableUnplugged, networkLost, appClosed, error };
enum class ConnectionFailureReason : std::uint8_t {
    macNotFound, timeout, versionMismatch, permissionMissing, cableTrust, other
};

template <> struct RawNames<Transport> {
    static constexpr std::array<std::pair<Transport, std::string_view>, 2> table{{
        {Transport::usb, "usb"}, {Transport::wifi, "wifi"}}};
};
template <> struct RawNames<SessionMode> {
    static constexpr std::array<std::pair<SessionMode, std::string_view>, 2> table{{
        {SessionMode::extend, "extend"}, {SessionMode::mirror, "mirror"}}};
};
template <> struct RawNames<MacLinkMethod> {
    static constexpr std::array<std::pair<MacLinkMethod, std::string_view>, 3> table{{
        {MacLinkMethod::share, "share"}, {MacLinkMethod::copy, "copy"}, {MacLinkMethod::qr, "qr"}}};
};
template <> struct RawNames<MacPermission> {
    static constexpr std::array<std::pair<MacPermission, std::string_view>, 3> table{{
        {MacPermission::screenRecording, "screen_recording"},
        {MacPermission::accessibility, "accessibility"},
        {MacPermission::localNetwork, "local_network"}}};
};
template <> struct RawNames<SessionEndCause> {
    static constexpr std::array<std::pair<SessionEndCause, std::string_view>, 6> table{{
        {SessionEndCause::user, "user"},
        {SessionEndCause::macSleep, "mac_sleep"},
        {SessionEndCause::cableUnplugged, "cable_unplugged"},
        {SessionEndCause::networkLost, "network_lost"},
        {SessionEndCause::appClosed, "app_closed"},
        {SessionEndCause::error, "error"}}};
};
template <> struct RawNames<ConnectionFailureReason> {
    static constexpr std::array<std::pair<ConnectionFailureReason, std::string_view>, 6> table{{
        {ConnectionFailureReason::macNotFound, "mac_not_found"},
        {ConnectionFailureReason::timeout, "timeout"},
        {ConnectionFailureReason::versionMismatch, "version_mismatch"},
        {ConnectionFailureReason::permissionMissing, "permission_missing"},
        {ConnectionFailureReason::cableTrust, "cable_trust"},
        {ConnectionFailureReason::other, "other"}}};
};

} // namespace kestrion
