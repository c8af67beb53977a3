#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrion {

// Standard base64 (RFC 4648 section 4) with "=" padding.
class Base64 {
public:
    static std::string encode(std::span<const std::uint8_t> bytes);
    // Nothing unless the text is padded base64 of the standard alphabet, with
    // no white space and no character after the padding.
    static std::optional<std::vector<std::uint8_t>> decode(std::string_view text);
};

} // namespace kestrion
