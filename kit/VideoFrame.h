#pragma once

#include "kit/WireMessage.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrion {

// One encoded picture. The key-frame mark travels as bit 0 of the frame flags.
struct VideoFrame {
    std::uint32_t number = 0;
    // The host's MonotonicClock::nowMicros() when the image was captured.
    std::uint64_t captureMicros = 0;
    bool isKeyFrame = false;
    std::vector<std::uint8_t> data;

    static constexpr std::size_t headerSize = 12;
    static constexpr std::uint8_t keyFrameFlag = 0x01;

    WireMessage wireMessage() const;
    // The whole frame as it goes on the wire (frame header, this message's
    // header, the data), built in one buffer: the data is copied once.
    std::vector<std::uint8_t> frameBytes() const;
    // Takes the whole message because of the flag; the type is not checked.
    // Nothing when the payload has fewer than 12 bytes.
    static std::optional<VideoFrame> decode(const WireMessage& message);

    bool operator==(const VideoFrame&) const = default;
};

} // namespace kestrion
