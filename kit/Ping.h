#pragma once

#include "kit/WireMessage.h"

#include <cstdint>
#include <optional>
#include <span>

namespace kestrion {

// A keep-alive probe; the answering side echoes it in a Pong.
struct Ping {
    std::uint32_t sequence = 0;
    // The sender's MonotonicClock::nowMicros() when it sent the ping.
    std::uint64_t sentMicros = 0;

    static constexpr std::size_t payloadSize = 12;

    WireMessage wireMessage() const;
    // Nothing when fewer than 12 bytes; later bytes are ignored.
    static std::optional<Ping> decode(std::span<const std::uint8_t> payload);

    bool operator==(const Ping&) const = default;
};

} // namespace kestrion
