#pragma once

#include "kit/MessageType.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kestrion {

// One message as it travels in a frame. Unknown type numbers stay as they came.
struct WireMessage {
    std::uint8_t rawType = 0;
    std::uint8_t flags = 0;
    std::vector<std::uint8_t> payload;

    WireMessage() = default;
    WireMessage(std::uint8_t rawType, std::uint8_t flags, std::vector<std::uint8_t> payload)
        : rawType(rawType), flags(flags), payload(std::move(payload)) {}
    WireMessage(MessageType type, std::uint8_t flags, std::vector<std::uint8_t> payload)
        : rawType(kestrion::rawValue(type)), flags(flags), payload(std::move(payload)) {}

    // Nothing when the number is unknown.
    std::optional<MessageType> type() const { return messageTypeFromRaw(rawType); }

    bool operator==(const WireMessage&) const = default;
};

} // namespace kestrion
