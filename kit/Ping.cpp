/*
 * Writes and reads the payload in the same order, a 4-byte sequence then an 8-byte stamp, 12 bytes
 * in all.
 */
#include "kit/Ping.h"

#include "kit/ByteReader.h"
#include "kit/ByteWriter.h"

namespace kestrion {

WireMessage Ping::wireMessage() const {
    ByteWriter writer(payloadSize);
    writer.writeUInt32(sequence);
    writer.writeUInt64(sentMicros);
    return WireMessage(MessageType::ping, 0, writer.take());
}

std::optional<Ping> Ping::decode(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    const auto sequence = reader.readUInt32();
    const auto sent = reader.readUInt64();
    // With 4 to 11 bytes the sequence is read but the stamp is not.
    if (!sequence || !sent) return std::nullopt;
    return Ping{*sequence, *sent};
}

} // namespace kestrion
