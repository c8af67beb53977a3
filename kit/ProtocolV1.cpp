#include "kit/ProtocolV1.h"

#include <cstdlib>
#include <limits>

namespace kestrion::ProtocolV1 {

std::vector<std::uint8_t> frame(std::uint8_t rawType, std::uint8_t flags, std::span<const std::uint8_t> payload) {
    if (payload.size() > std::numeric_limits<std::uint32_t>::max()) std::abort();
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::vector<std::uint8_t> bytes;
    bytes.reserve(headerSize + payload.size());
    bytes.push_back(magic[0]);
    bytes.push_back(magic[1]);
    bytes.push_back(rawType);
    bytes.push_back(flags);
    bytes.push_back(static_cast<std::uint8_t>(length >> 24));
    bytes.push_back(static_cast<std::uint8_t>(length >> 16));
    bytes.push_back(static_cast<std::uint8_t>(length >> 8));
    bytes.push_back(static_cast<std::uint8_t>(length));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

} // namespace kestrion::ProtocolV1
