/*
 * Converts an encoded picture to and from its message: a 12-byte header of number (4) and capture
 * time (8), then the data. wireMessage and frameBytes write the same header fields, so they must
 * change together with decode.
 */
#include "kit/VideoFrame.h"

#include "kit/ByteReader.h"
#include "kit/ByteWriter.h"
#include "kit/ProtocolV1.h"

namespace kestrion {

WireMessage VideoFrame::wireMessage() const {
    ByteWriter writer(headerSize + data.size());
    writer.writeUInt32(number);
    writer.writeUInt64(captureMicros);
    writer.writeBytes(data);
    return WireMessage(MessageType::videoFrame, isKeyFrame ? keyFrameFlag : std::uint8_t{0}, writer.take());
}

std::vector<std::uint8_t> VideoFrame::frameBytes() const {
    ByteWriter head(headerSize);
    head.writeUInt32(number);
    head.writeUInt64(captureMicros);
    const std::vector<std::uint8_t> header = head.take();
    // The header and the data go in separately, so no joined payload has to be built first.
    return ProtocolV1::frame(rawValue(MessageType::videoFrame), isKeyFrame ? keyFrameFlag : std::uint8_t{0}, header,
                             data);
}

std::optional<VideoFrame> VideoFrame::decode(const WireMessage& message) {
    ByteReader reader(message.payload);
    const auto number = reader.readUInt32();
    const auto capture = reader.readUInt64();
    if (!number || !capture) return std::nullopt;
    // Whatever follows the header is the picture; a payload of exactly 12 bytes gives a frame with
    // empty data.
    const auto rest = reader.rest();
    return VideoFrame{*number, *capture, (message.flags & keyFrameFlag) != 0,
                      std::vector<std::uint8_t>(rest.begin(), rest.end())};
}

} // namespace kestrion
