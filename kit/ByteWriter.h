#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kestrion {

// Big-endian writer for the binary payload builders, into one buffer reserved
// at the payload's final size.
class ByteWriter {
public:
    explicit ByteWriter(std::size_t capacity) { bytes_.reserve(capacity); }

    void writeUInt8(std::uint8_t value) { bytes_.push_back(value); }
    void writeUInt16(std::uint16_t value) { write(value); }
    void writeUInt32(std::uint32_t value) { write(value); }
    void writeUInt64(std::uint64_t value) { write(value); }
    void writeBytes(std::span<const std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    template <typename T> void write(T value) {
        for (std::size_t i = sizeof(T); i-- > 0;) bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }

    std::vector<std::uint8_t> bytes_;
};

} // namespace kestrion
