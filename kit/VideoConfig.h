#pragma once

#include "kit/WireMessage.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrion {

// The codec, picture size and parameter sets the screen needs before a key frame.
struct VideoConfig {
    static constexpr std::uint8_t hevc = 1;

    std::uint8_t codec = hevc;
    std::int64_t width = 0;
    std::int64_t height = 0;
    // In the order the encoder gives them.
    std::vector<std::vector<std::uint8_t>> parameterSets;

    VideoConfig() = default;
    VideoConfig(std::int64_t width, std::int64_t height, std::vector<std::vector<std::uint8_t>> parameterSets)
        : width(width), height(height), parameterSets(std::move(parameterSets)) {}

    // A size outside 0...4,294,967,295, more than 255 sets or a set over 65,535
    // bytes cannot be written without cutting a length field: such a
    // configuration gets an empty payload, which no screen decodes.
    WireMessage wireMessage() const;
    // Nothing when any field or set runs short; the codec is not checked and
    // bytes after the last set are ignored.
    static std::optional<VideoConfig> decode(std::span<const std::uint8_t> payload);

    bool operator==(const VideoConfig&) const = default;
};

} // namespace kestrion
