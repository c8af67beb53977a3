/*
 * Turns a video configuration into a message payload and back. Both directions keep one layout:
 * codec (1 byte), width (4), height (4), set count (1), then each set as a 2-byte length and its
 * bytes. A change to one side must be made on the other.
 */
#include "kit/VideoConfig.h"

#include "kit/ByteReader.h"
#include "kit/ByteWriter.h"

#include <limits>

namespace kestrion {

namespace {

bool fitsIn32Bits(std::int64_t value) {
    return value >= 0 && value <= std::int64_t{std::numeric_limits<std::uint32_t>::max()};
}

} // namespace

WireMessage VideoConfig::wireMessage() const {
    // The checks come before any writing because the casts below would silently drop high bits:
    // 256 sets would be written as a count of 0.
    if (!fitsIn32Bits(width) || !fitsIn32Bits(height) ||
        parameterSets.size() > std::numeric_limits<std::uint8_t>::max())
        return WireMessage(MessageType::videoConfig, 0, {});
    // 1 + 4 + 4 + 1 bytes of fixed fields. Sets of 23 and 40 bytes add 25 and 42, so the buffer is
    // 77 bytes.
    std::size_t size = 10;
    for (const auto& set : parameterSets) {
        if (set.size() > std::numeric_limits<std::uint16_t>::max()) return WireMessage(MessageType::videoConfig, 0, {});
        size += 2 + set.size();
    }
    ByteWriter writer(size);
    writer.writeUInt8(codec);
    writer.writeUInt32(static_cast<std::uint32_t>(width));
    writer.writeUInt32(static_cast<std::uint32_t>(height));
    writer.writeUInt8(static_cast<std::uint8_t>(parameterSets.size()));
    for (const auto& set : parameterSets) {
        writer.writeUInt16(static_cast<std::uint16_t>(set.size()));
        writer.writeBytes(set);
    }
    return WireMessage(MessageType::videoConfig, 0, writer.take());
}

std::optional<VideoConfig> VideoConfig::decode(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    const auto codec = reader.readUInt8();
    const auto width = reader.readUInt32();
    const auto height = reader.readUInt32();
    const auto count = reader.readUInt8();
    // An empty payload, as wireMessage gives for values that do not fit, already stops here.
    if (!codec || !width || !height || !count) return std::nullopt;
    VideoConfig config(*width, *height, {});
    config.codec = *codec;
    config.parameterSets.reserve(*count);
    for (unsigned i = 0; i < *count; ++i) {
        const auto length = reader.readUInt16();
        if (!length) return std::nullopt;
        auto set = reader.readBytes(*length);
        if (!set) return std::nullopt;
        config.parameterSets.push_back(std::move(*set));
    }
    return config;
}

} // namespace kestrion
