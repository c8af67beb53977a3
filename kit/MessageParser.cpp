#include "kit/MessageParser.h"

#include "kit/ProtocolV1.h"

namespace kestrion {

namespace {

std::uint32_t declaredLength(const std::uint8_t* header) {
    return (std::uint32_t{header[4]} << 24) | (std::uint32_t{header[5]} << 16) | (std::uint32_t{header[6]} << 8) |
           std::uint32_t{header[7]};
}

} // namespace

MessageParser::Parsed MessageParser::feed(std::span<const std::uint8_t> chunk) {
    if (failure_) return Parsed{{}, failure_};

    // With nothing buffered, frames are read straight from the chunk and only an
    // incomplete tail is copied; otherwise the chunk joins the buffered start.
    const bool direct = buffer_.empty();
    if (!direct) buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    const std::span<const std::uint8_t> bytes = direct ? chunk : std::span<const std::uint8_t>(buffer_);

    std::vector<WireMessage> messages;
    // Consumed frames are only counted here; the buffer moves once, at the end.
    std::size_t offset = 0;
    while (bytes.size() - offset >= ProtocolV1::headerSize) {
        const std::uint8_t* header = bytes.data() + offset;
        if (header[0] != ProtocolV1::magic[0] || header[1] != ProtocolV1::magic[1]) {
            failure_ = ProtocolError::badMagic();
        } else if (const std::uint32_t length = declaredLength(header); length > ProtocolV1::maxPayload) {
            failure_ = ProtocolError::payloadTooLarge(length);
        } else if (bytes.size() - offset - ProtocolV1::headerSize < length) {
            // Storage grows with the bytes that come, not with the declared length.
            break;
        } else {
            const std::uint8_t* payload = header + ProtocolV1::headerSize;
            messages.emplace_back(header[2], header[3], std::vector<std::uint8_t>(payload, payload + length));
            offset += ProtocolV1::headerSize + length;
            continue;
        }
        // The offending bytes stay at the front of the buffer.
        if (direct) buffer_.assign(chunk.begin() + static_cast<std::ptrdiff_t>(offset), chunk.end());
        else buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
        return Parsed{{}, failure_};
    }

    if (direct) {
        if (offset < chunk.size()) buffer_.assign(chunk.begin() + static_cast<std::ptrdiff_t>(offset), chunk.end());
    } else if (offset == buffer_.size()) {
        std::vector<std::uint8_t>().swap(buffer_);
    } else if (offset > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return Parsed{std::move(messages), std::nullopt};
}

} // namespace kestrion
