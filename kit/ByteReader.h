#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrion {

// Big-endian cursor for the binary payload decoders. A read that runs short
// gives nothing and leaves the offset where it was.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

    std::optional<std::uint8_t> readUInt8() { return read<std::uint8_t>(); }
    std::optional<std::uint16_t> readUInt16() { return read<std::uint16_t>(); }
    std::optional<std::uint32_t> readUInt32() { return read<std::uint32_t>(); }
    std::optional<std::uint64_t> readUInt64() { return read<std::uint64_t>(); }

    std::optional<std::vector<std::uint8_t>> readBytes(std::size_t count) {
        if (remaining() < count) return std::nullopt;
        auto first = data_.begin() + static_cast<std::ptrdiff_t>(offset_);
        std::vector<std::uint8_t> bytes(first, first + static_cast<std::ptrdiff_t>(count));
        offset_ += count;
        return bytes;
    }

    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return data_.size() - offset_; }
    // The bytes after the offset, without copying.
    std::span<const std::uint8_t> rest() const { return data_.subspan(offset_); }

private:
    template <typename T> std::optional<T> read() {
        if (remaining() < sizeof(T)) return std::nullopt;
        T value = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | data_[offset_ + i]);
        offset_ += sizeof(T);
        return value;
    }

    std::span<const std::uint8_t> data_;
    std::size_t offset_ = 0;
};

} // namespace kestrion
