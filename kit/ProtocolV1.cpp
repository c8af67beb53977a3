/*
 * Builds the bytes of one frame: an 8-byte header, then the payload. The one-part overload passes
 * its payload on as the head with an empty body, so the header layout exists in one place.
 */
#include "kit/ProtocolV1.h"

#include <cstdlib>
#include <limits>

namespace kestrion::ProtocolV1 {

std::vector<std::uint8_t> frame(std::uint8_t rawType, std::uint8_t flags, std::span<const std::uint8_t> payload) {
    return frame(rawType, flags, payload, {});
}

std::vector<std::uint8_t> frame(std::uint8_t rawType, std::uint8_t flags, std::span<const std::uint8_t> head,
                                std::span<const std::uint8_t> body) {
    const std::size_t size = head.size() + body.size();
    // The first test catches a sum that wrapped around; the second keeps the cast below from
    // cutting the length short.
    if (size < head.size() || size > std::numeric_limits<std::uint32_t>::max()) std::abort();
    const auto length = static_cast<std::uint32_t>(size);
    // The length counts the payload without the header and goes out most significant byte first,
    // whatever the host's byte order: 300 bytes give 0, 0, 1, 44.
    const std::uint8_t header[headerSize] = {magic[0],
                                             magic[1],
                                             rawType,
                                             flags,
                                             static_cast<std::uint8_t>(length >> 24),
                                             static_cast<std::uint8_t>(length >> 16),
                                             static_cast<std::uint8_t>(length >> 8),
                                             static_cast<std::uint8_t>(length)};
    // Reserved once and appended to: a large frame costs one pass over its bytes.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(headerSize + size);
    bytes.insert(bytes.end(), header, header + headerSize);
    bytes.insert(bytes.end(), head.begin(), head.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

} // namespace kestrion::ProtocolV1
