/*
 * Writes and reads a frame report as a frame number followed by two 64-bit times, in the same
 * order both ways.
 */
#include "kit/FrameReport.h"

#include "kit/ByteReader.h"
#include "kit/ByteWriter.h"

namespace kestrion {

WireMessage FrameReport::wireMessage() const {
    ByteWriter writer(payloadSize);
    writer.writeUInt32(number);
    writer.writeUInt64(receivedMicros);
    writer.writeUInt64(queuedMicros);
    return WireMessage(MessageType::frameReport, 0, writer.take());
}

std::optional<FrameReport> FrameReport::decode(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    const auto number = reader.readUInt32();
    const auto received = reader.readUInt64();
    const auto queued = reader.readUInt64();
    // Fewer than 20 bytes give nothing; bytes after the first 20 are ignored.
    if (!number || !received || !queued) return std::nullopt;
    return FrameReport{*number, *received, *queued};
}

} // namespace kestrion
