#pragma once

#include "platform/plist/PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrion {

// A strict reader of binary property lists ("bplist00"), for bytes from outside.
// Offsets, references and lengths are checked against the input; cycles, nesting
// deeper than 256 and lists that expand (through shared references) to more
// than a bounded number of nodes or bytes are refused instead of followed.
class BinaryPlistReader final {
public:
    static constexpr std::size_t maxNodes = 1 << 18;
    static constexpr std::size_t maxBytes = 16u << 20;
    static constexpr int maxDepth = 256;

    static bool looksBinary(const std::uint8_t* bytes, std::size_t size);
    static std::optional<PlistValue> read(const std::uint8_t* bytes, std::size_t size);
};

} // namespace kestrion
