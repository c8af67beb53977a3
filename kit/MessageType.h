#pragma once

#include <cstdint>
#include <optional>

namespace kestrion {

// The numbered message kinds of wire protocol version 1. 17 is unassigned;
// 0 and every number above 20 are unknown too.
enum class MessageType : std::uint8_t {
    hello = 1,
    helloAck = 2,
    videoConfig = 3,
    videoFrame = 4,
    ping = 5,
    pong = 6,
    frameReport = 7,
    bye = 8,
    keyFrameRequest = 9,
    touch = 10,
    scroll = 11,
    secondaryClick = 12,
    pencil = 13,
    sessionRequest = 14,
    sessionEnd = 15,
    hostStatus = 16,
    key = 18,
    audio = 19,
    wifiKey = 20,
};

// The message type of a number; nothing for 0, 17 and numbers above 20.
constexpr std::optional<MessageType> messageTypeFromRaw(std::uint8_t raw) {
    if (raw == 0 || raw == 17 || raw > 20) return std::nullopt;
    return static_cast<MessageType>(raw);
}

constexpr std::uint8_t rawValue(MessageType type) { return static_cast<std::uint8_t>(type); }

} // namespace kestrion
