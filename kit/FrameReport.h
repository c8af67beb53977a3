#pragma once

#include "kit/WireMessage.h"

#include <cstdint>
#include <optional>
#include <span>

namespace kestrion {

// What the screen tells about one video frame it received, on its own clock.
struct FrameReport {
    std::uint32_t number = 0;
    std::uint64_t receivedMicros = 0;
    // When the frame was handed to the screen's video layer.
    std::uint64_t queuedMicros = 0;

    static constexpr std::size_t payloadSize = 20;

    WireMessage wireMessage() const;
    // Nothing when fewer than 20 bytes; later bytes are ignored.
    static std::optional<FrameReport> decode(std::span<const std::uint8_t> payload);

    bool operator==(const FrameReport&) const = default;
};

} // namespace kestrion
