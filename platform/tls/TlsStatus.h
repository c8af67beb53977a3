#pragma once

#include <cstdint>

namespace kestrion {

// Status codes of TLS failures, in the numbering the engine already reads.
namespace TlsStatus {
// Generic protocol failure on our side (no alert from the peer).
inline constexpr std::int32_t protocol = -9800;
// The peer sent a fatal alert other than the ones below.
inline constexpr std::int32_t fatalAlert = -9802;
// The peer closed the connection before the handshake ended.
inline constexpr std::int32_t closedAbort = -9806;
// The peer does not know the offered pre-shared-key identity.
inline constexpr std::int32_t unknownPSKIdentity = -9864;
} // namespace TlsStatus

} // namespace kestrion
