#pragma once

#include "kit/WireMessage.h"

#include <cstdint>
#include <optional>
#include <span>

namespace kestrion {

// The answer to one ping: its sequence and send time echoed unchanged, and the
// answering side's own clock when it answered.
struct Pong {
    std::uint32_t sequence = 0;
    std::uint64_t sentMicros = 0;
    std::uint64_t receiverMicros = 0;

    static constexpr std::size_t payloadSize = 20;

    WireMessage wireMessage() const;
    // Nothing when fewer than 20 bytes; later bytes are ignored.
    static std::optional<Pong> decode(std::span<const std::uint8_t> payload);

    bool operator==(const Pong&) const = default;
};

} // namespace kestrion
