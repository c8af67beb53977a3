/*
 * Converts a pong to and from its 20-byte payload: a 4-byte sequence, then two 8-byte times.
 * Nothing in the payload names a field, so both directions must keep the same order.
 */
#include "kit/Pong.h"

#include "kit/ByteReader.h"
#include "kit/ByteWriter.h"

namespace kestrion {

WireMessage Pong::wireMessage() const {
    ByteWriter writer(payloadSize);
    writer.writeUInt32(sequence);
    writer.writeUInt64(sentMicros);
    writer.writeUInt64(receiverMicros);
    return WireMessage(MessageType::pong, 0, writer.take());
}

std::optional<Pong> Pong::decode(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    const auto sequence = reader.readUInt32();
    const auto sent = reader.readUInt64();
    const auto receiver = reader.readUInt64();
    // Tests whether each read succeeded, not its value: a zero field is accepted.
    if (!sequence || !sent || !receiver) return std::nullopt;
    return Pong{*sequence, *sent, *receiver};
}

} // namespace kestrion
