#pragma once

#include "kit/MessageType.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kestrion::ProtocolV1 {

inline constexpr int version = 1;
inline constexpr std::uint16_t cablePort = 38470;
inline constexpr std::uint16_t wifiPort = 38471;
inline constexpr std::string_view serviceType = "_kestrion._tcp";
inline constexpr std::array<std::uint8_t, 2> magic{0x51, 0x56};
inline constexpr std::size_t headerSize = 8;
// A payload of exactly this length is legal, one byte more is not.
inline constexpr std::size_t maxPayload = 16'777'216;

// The frame bytes of one message, built in one buffer reserved up front. The
// largest-payload rule is the sender's to check; a payload whose length does
// not fit in 32 bits aborts.
std::vector<std::uint8_t> frame(std::uint8_t rawType, std::uint8_t flags, std::span<const std::uint8_t> payload);
// The same with a payload in two parts (a message's own header, then its body),
// written once into the frame: no payload buffer of its own is made.
std::vector<std::uint8_t> frame(std::uint8_t rawType, std::uint8_t flags, std::span<const std::uint8_t> head,
                                std::span<const std::uint8_t> body);
inline std::vector<std::uint8_t> frame(MessageType type, std::uint8_t flags, std::span<const std::uint8_t> payload) {
    return frame(rawValue(type), flags, payload);
}

} // namespace kestrion::ProtocolV1
