/*
 * Walks an XSETTINGS property from front to back to find one integer setting. The reader holds the
 * offset and the byte order, and the parser consumes each entry in full because the next one
 * starts only where the current one ends. A read past the end stops the parse with nothing.
 */
#include "platform/events/DoubleClickInterval.h"

#include <string_view>

namespace kestrion {

namespace {

// Bounded reader of the settings blob; the byte order is the blob's own.
class SettingsReader {
public:
    SettingsReader(std::span<const std::uint8_t> data, bool bigEndian) : data_(data), big_(bigEndian) {}
    bool skip(std::size_t n) {
        // The offset never passes the size, so this subtraction cannot wrap, whereas adding a huge
        // n to the offset could.
        if (data_.size() - offset_ < n) return false;
        offset_ += n;
        return true;
    }
    std::optional<std::uint32_t> read(std::size_t size) {
        if (data_.size() - offset_ < size) return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < size; ++i) {
            // Takes the most significant byte first in either order: 01 90 in big-endian and 90 01
            // in little-endian both give 400.
            std::uint32_t b = data_[offset_ + (big_ ? i : size - 1 - i)];
            v = (v << 8) | b;
        }
        offset_ += size;
        return v;
    }
    std::optional<std::string_view> text(std::size_t n) {
        if (data_.size() - offset_ < n) return std::nullopt;
        std::string_view t(reinterpret_cast<const char*>(data_.data() + offset_), n);
        offset_ += n;
        return t;
    }

private:
    std::span<const std::uint8_t> data_;
    bool big_;
    std::size_t offset_ = 0;
};

// Rounds up to a multiple of four: the 19-byte name "Net/DoubleClickTime" fills 20, so one byte is
// skipped after it.
std::size_t padded(std::size_t n) { return (n + 3) & ~std::size_t(3); }

} // namespace

std::optional<std::int32_t> xsettingsDoubleClickMillis(std::span<const std::uint8_t> property) {
    if (property.empty()) return std::nullopt;
    SettingsReader r(property, property[0] != 0);
    if (!r.skip(4) || !r.skip(4)) return std::nullopt; // byte order and padding, serial
    auto count = r.read(4);
    if (!count) return std::nullopt;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto kind = r.read(1);
        if (!kind || !r.skip(1)) return std::nullopt;
        auto nameLength = r.read(2);
        if (!nameLength) return std::nullopt;
        auto name = r.text(*nameLength);
        if (!name || !r.skip(padded(*nameLength) - *nameLength) || !r.skip(4)) return std::nullopt;
        switch (*kind) {
        case 0: {
            auto value = r.read(4);
            if (!value) return std::nullopt;
            if (*name == "Net/DoubleClickTime") return static_cast<std::int32_t>(*value);
            break;
        }
        case 1: {
            auto length = r.read(4);
            if (!length || !r.skip(padded(*length))) return std::nullopt;
            break;
        }
        case 2:
            if (!r.skip(8)) return std::nullopt;
            break;
        // The length of an unknown kind cannot be told, so there is no way to find the next entry.
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace kestrion
