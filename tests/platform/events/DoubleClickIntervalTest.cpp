/*
 * Builds XSETTINGS blobs byte by byte, in either byte order, and checks that the double-click time
 * is found in them or that nothing is returned. The wanted setting comes last, so the parser has
 * to step over a text, a colour and another integer, and damage to any of those lengths or types
 * shows.
 */
#include "platform/events/DoubleClickInterval.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrion {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Blob {
    bool msb;
    Bytes bytes;
    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void put(std::uint32_t v, int n) {
        // For 400, which is 0x0190, in two bytes: most significant first shifts by 8 and then 0,
        // giving 01 90, and the other order gives 90 01.
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * (msb ? n - 1 - i : i))));
    }
    void name(const std::string& s) {
        // The length excludes the padding. Each setting starts on a multiple of four, so padding
        // the whole blob also pads the name.
        u16(static_cast<std::uint16_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
        while (bytes.size() % 4) bytes.push_back(0);
        u32(0); // last-change serial
    }
};

Bytes settings(bool msb, std::int32_t millis) {
    Blob b{msb, {}};
    b.u8(msb ? 1 : 0);
    b.u8(0), b.u8(0), b.u8(0);
    b.u32(5); // serial
    b.u32(4); // settings
    b.u8(1), b.u8(0), b.name("Net/ThemeName"), b.u32(7),
        b.bytes.insert(b.bytes.end(), {'A', 'd', 'w', 'a', 'i', 't', 'a', 0});
    b.u8(2), b.u8(0), b.name("Gtk/Colour"), b.u16(1), b.u16(2), b.u16(3), b.u16(4);
    b.u8(0), b.u8(0), b.name("Net/DoubleClickDistance"), b.u32(5);
    b.u8(0), b.u8(0), b.name("Net/DoubleClickTime"), b.u32(static_cast<std::uint32_t>(millis));
    return b.bytes;
}

TEST(XSettingsDoubleClick, ReadsTheValueInEitherByteOrder) {
    EXPECT_EQ(xsettingsDoubleClickMillis(settings(false, 400)), 400);
    EXPECT_EQ(xsettingsDoubleClickMillis(settings(true, 250)), 250);
}

TEST(XSettingsDoubleClick, MalformedOrMissingGivesNothing) {
    Bytes whole = settings(false, 400);
    // The value is the final four bytes, so every shorter prefix cuts it or something before it.
    for (std::size_t n = 0; n < whole.size(); ++n)
        EXPECT_FALSE(xsettingsDoubleClickMillis(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n))))
            << n;
    Bytes badKind = whole;
    // Offset 12 follows the byte-order word, the serial and the count, four bytes each.
    badKind[12] = 7; // the first setting's type
    EXPECT_FALSE(xsettingsDoubleClickMillis(badKind));
    Bytes huge = whole;
    huge[8] = huge[9] = huge[10] = huge[11] = 0xFF;   // claims four billion settings
    EXPECT_EQ(xsettingsDoubleClickMillis(huge), 400); // found before running out
    Bytes fewer = whole;
    // The blob is little-endian, so byte 8 is the low byte of the count.
    fewer[8] = 3; // the last setting is not counted
    EXPECT_FALSE(xsettingsDoubleClickMillis(fewer));
}

} // namespace
} // namespace kestrion
