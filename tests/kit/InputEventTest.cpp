#include "kit/InputEvent.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kestrion {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Overwrites four bytes in place, highest first: 0x7F800000 at offset 14 puts 7F 80 00 00 into
// bytes 14 to 17. The caller must leave room for four bytes after the offset.
void putFloatBits(Bytes& b, std::size_t offset, std::uint32_t bits) {
    for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<std::uint8_t>(bits >> (24 - 8 * i));
}

std::uint8_t typeOf(const InputEvent::Encoded& e) { return static_cast<std::uint8_t>(e.type); }

// The length and the float offsets count from the start of the payload, stamp included.
struct Sample {
    const char* name;
    InputEvent event;
    std::uint8_t type;
    std::size_t length;
    std::vector<std::size_t> floatOffsets;
};

// A touch takes 12 bytes of stamp, two single bytes and two floats, which makes 22, with floats at
// 14 and 18. A scroll has one phase byte, so its floats start at 13. A key has no floats, and the
// float test passes over it.
std::vector<Sample> samples() {
    return {
        {"touch", TouchInput{TouchPhase::moved, 3, 0.5f, 0.25f}, 10, 22, {14, 18}},
        {"scroll", ScrollInput{ScrollPhase::changed, 0.1f, 0.2f, -0.3f, 0.4f}, 11, 29, {13, 17, 21, 25}},
        {"secondaryClick", SecondaryClickInput{0.75f, 1.5f}, 12, 20, {12, 16}},
        {"pencil", PencilInput{PencilPhase::began, true, 0.1f, 0.9f, 0.6f, 1.2f, -2.0f}, 13, 34, {14, 18, 22, 26, 30}},
        {"key", KeyInput{KeyCode::shift, KeyPhase::up}, 18, 14, {}},
    };
}

TEST(InputEventCodec, TouchEncodesToTheDocumentedBytes) {
    auto encoded = InputEvent(TouchInput{TouchPhase::began, 0, 0.5f, 0.25f}).encode(InputStamp{1, 2});
    EXPECT_EQ(typeOf(encoded), 10);
    // Stamp 1 and 2, two zero bytes for the phase and the touch number, then 0.5 as 3F 00 00 00
    // and 0.25 as 3E 80 00 00.
    Bytes expected{0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x02, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x3E, 0x80, 0x00, 0x00};
    EXPECT_EQ(encoded.payload, expected);
}

TEST(InputEventCodec, EveryEventRoundTripsWithItsTypeAndLength) {
    // Neighbouring bytes all differ, so a swapped or shifted byte would show. Bytes 0 and 11
    // checked below are the first and last of the stamp.
    const InputStamp stamp{0xFEDCBA98u, 0x0123456789ABCDEFull};
    for (const auto& s : samples()) {
        SCOPED_TRACE(s.name);
        auto encoded = s.event.encode(stamp);
        EXPECT_EQ(typeOf(encoded), s.type);
        ASSERT_EQ(encoded.payload.size(), s.length);
        EXPECT_EQ(encoded.payload[0], 0xFE);
        EXPECT_EQ(encoded.payload[11], 0xEF);
        auto decoded = InputEvent::decode(s.type, encoded.payload);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->stamp, stamp);
        // Exact comparison works for the floats because their bits are copied without rounding.
        EXPECT_EQ(decoded->event, s.event);
    }
}

TEST(InputEventCodec, ShortPayloadsDecodeToNothingAndExtraBytesAreIgnored) {
    for (const auto& s : samples()) {
        SCOPED_TRACE(s.name);
        Bytes payload = s.event.encode(InputStamp{7, 8}).payload;
        // Tries every shorter length, including cuts inside the stamp and in the middle of a
        // float.
        for (std::size_t n = 0; n < payload.size(); ++n) {
            Bytes cut(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n));
            EXPECT_FALSE(InputEvent::decode(s.type, cut)) << "length " << n;
        }
        Bytes longer = payload;
        longer.push_back(0xFF);
        longer.push_back(0x7F);
        auto decoded = InputEvent::decode(s.type, longer);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->event, s.event);
    }
}

TEST(InputEventCodec, NonFiniteFloatsInAnyFieldAreRefusedOtherValuesPass) {
    struct Bits {
        std::uint32_t bits;
        bool passes;
    };
    const Bits cases[] = {
        {0x7F800000u, false},                      // +infinity
        {0xFF800000u, false},                      // -infinity
        {0x7FC00000u, false},                      // quiet NaN
        {0x7F800001u, false},                      // signalling NaN
        {0xFFFFFFFFu, false}, {0x80000000u, true}, // -0
        {0x00000001u, true},                       // smallest subnormal
        {0xC2C80000u, true},                       // -100: no range is imposed
        {0x7F7FFFFFu, true},                       // largest finite
    };
    for (const auto& s : samples()) {
        Bytes payload = s.event.encode(InputStamp{1, 1}).payload;
        for (std::size_t offset : s.floatOffsets) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(s.name) + " offset " + std::to_string(offset) + " bits " +
                             std::to_string(c.bits));
                Bytes changed = payload;
                putFloatBits(changed, offset, c.bits);
                EXPECT_EQ(InputEvent::decode(s.type, changed).has_value(), c.passes);
            }
        }
    }
}

TEST(InputEventCodec, EnumerationBytesAreChecked) {
    struct Case {
        const char* name;
        std::uint8_t type;
        Bytes body; // after the 12-byte stamp
        std::optional<InputEvent> expected;
    };
    const Bytes xy{0x3F, 0x00, 0x00, 0x00, 0x3E, 0x80, 0x00, 0x00}; // 0.5, 0.25
    auto with = [](Bytes head, const Bytes& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    Bytes pencilFloats = with(xy, Bytes{0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); // pressure 1, 0, 0
    const Case cases[] = {
        {"key code 0", 18, {0, 0}, std::nullopt},
        {"key code 11", 18, {11, 0}, std::nullopt},
        {"key code 10 is right", 18, {10, 0}, InputEvent(KeyInput{KeyCode::right, KeyPhase::down})},
        {"key code 1 is escape", 18, {1, 1}, InputEvent(KeyInput{KeyCode::escape, KeyPhase::up})},
        {"key phase 2", 18, {3, 2}, std::nullopt},
        {"scroll phase 3", 11, with({3}, with(xy, xy)), std::nullopt},
        {"scroll phase 2", 11, with({2}, with(xy, xy)),
         InputEvent(ScrollInput{ScrollPhase::ended, 0.5f, 0.25f, 0.5f, 0.25f})},
        {"touch phase 3 is cancelled", 10, with({3, 200}, xy),
         InputEvent(TouchInput{TouchPhase::cancelled, 200, 0.5f, 0.25f})},
        {"touch phase 4", 10, with({4, 0}, xy), std::nullopt},
        {"pencil phase 4 is cancelled", 13, with({4, 0}, pencilFloats),
         InputEvent(PencilInput{PencilPhase::cancelled, false, 0.5f, 0.25f, 1.0f, 0, 0})},
        {"pencil phase 5", 13, with({5, 0}, pencilFloats), std::nullopt},
        {"predicted byte 2 is false", 13, with({0, 2}, pencilFloats),
         InputEvent(PencilInput{PencilPhase::hover, false, 0.5f, 0.25f, 1.0f, 0, 0})},
        {"predicted byte 3 is true", 13, with({0, 3}, pencilFloats),
         InputEvent(PencilInput{PencilPhase::hover, true, 0.5f, 0.25f, 1.0f, 0, 0})},
        {"predicted byte 255 is true", 13, with({2, 255}, pencilFloats),
         InputEvent(PencilInput{PencilPhase::moved, true, 0.5f, 0.25f, 1.0f, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes payload{0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 4};
        payload.insert(payload.end(), c.body.begin(), c.body.end());
        auto decoded = InputEvent::decode(c.type, payload);
        ASSERT_EQ(decoded.has_value(), c.expected.has_value());
        if (decoded) {
            EXPECT_EQ(decoded->event, *c.expected);
            EXPECT_EQ(decoded->stamp, (InputStamp{9, 4}));
        }
    }
}

TEST(InputEventCodec, OnlyTheFiveInputTypesDecode) {
    // This payload is valid for each of the five input types; any other type
    // refuses it.
    Bytes payload(40, 0);
    // A key code of 0 would be refused, so this byte has to be 1. For the other types it is a
    // listed phase or the top byte of a tiny finite float. Forty bytes exceed the longest event,
    // which has 34.
    payload[12] = 1;
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int type = 0; type < 256; ++type) {
        bool input = type == 10 || type == 11 || type == 12 || type == 13 || type == 18;
        EXPECT_EQ(InputEvent::decode(static_cast<std::uint8_t>(type), payload).has_value(), input) << type;
    }
}

TEST(InputEventCodec, NonFiniteValuesAreEncodedUnchanged) {
    float inf = std::numeric_limits<float>::infinity();
    auto encoded = InputEvent(SecondaryClickInput{0.5f, inf}).encode(InputStamp{});
    ASSERT_EQ(encoded.payload.size(), 20u);
    // The second float starts at byte 16, after the stamp and the first float, and holds the bits
    // of +infinity.
    EXPECT_EQ((Bytes(encoded.payload.begin() + 16, encoded.payload.end())), (Bytes{0x7F, 0x80, 0x00, 0x00}));
    EXPECT_FALSE(InputEvent::decode(12, encoded.payload));
}

TEST(InputEventCodec, RawValueConstructorsRefuseUnlistedValues) {
    // Walks through all byte values, so the accepted ranges are checked from both sides. Phases
    // start at 0 but key codes at 1, which leaves 0 as an invalid key.
    for (int raw = 0; raw < 256; ++raw) {
        auto b = static_cast<std::uint8_t>(raw);
        EXPECT_EQ(touchPhaseFromRaw(b).has_value(), raw <= 3);
        EXPECT_EQ(scrollPhaseFromRaw(b).has_value(), raw <= 2);
        EXPECT_EQ(pencilPhaseFromRaw(b).has_value(), raw <= 4);
        EXPECT_EQ(keyPhaseFromRaw(b).has_value(), raw <= 1);
        EXPECT_EQ(keyCodeFromRaw(b).has_value(), raw >= 1 && raw <= 10);
    }
    int modifiers = 0;
    // Counting over the whole key list also catches a key wrongly added to the modifiers, which
    // the single checks below would miss.
    for (KeyCode k : allKeyCodes) modifiers += isModifier(k) ? 1 : 0;
    EXPECT_EQ(modifiers, 4);
    EXPECT_TRUE(isModifier(KeyCode::command) && isModifier(KeyCode::shift));
    EXPECT_FALSE(isModifier(KeyCode::escape) || isModifier(KeyCode::right));
}

} // namespace
} // namespace kestrion
