#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrion {

// Which side sent a hello.
enum class PeerRole : std::uint8_t { host, display };

constexpr std::string_view rawValue(PeerRole role) {
    switch (role) {
    case PeerRole::host: return "host";
    case PeerRole::display: return "display";
    }
    return {};
}

// Exactly one of the raw values, same case; anything else gives nothing.
constexpr std::optional<PeerRole> peerRoleFromRaw(std::string_view raw) {
    if (raw == "host") return PeerRole::host;
    if (raw == "display") return PeerRole::display;
    return std::nullopt;
}

} // namespace kestrion
