/*
 * Checks how the link's messages turn into payload bytes and back. Values are encoded and compared
 * with literal bytes, and payloads are decoded whole, cut short and with extra bytes behind them.
 * The fixed layouts lean on a payload that counts 1, 2, 3 and so on, so a swapped or shifted field
 * shows up as a wrong constant. Some tests also pass the payload through ProtocolV1::frame or
 * MessageParser, which ties the message layouts to the framing around them.
 */
#include "kit/ByeReason.h"
#include "kit/FrameReport.h"
#include "kit/MessageParser.h"
#include "kit/Ping.h"
#include "kit/Pong.h"
#include "kit/ProtocolV1.h"
#include "kit/VideoConfig.h"
#include "kit/VideoFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrion {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Byte i holds i + 1, so a big-endian field shows its own offset: the 32-bit field at 0 reads
// 0x01020304 and the 64-bit field at 4 reads 0x05060708090A0B0C. The cast would wrap to 0 at the
// 256th byte; the largest size used here is 120.
Bytes counting(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
    return bytes;
}

// Fields are packed big-endian without padding: 4 + 8 bytes make 12, and 4 + 8 + 8 make 20. Pong
// and frame report share one layout, so the message type alone tells them apart.
TEST(LinkMessages, FixedLayouts) {
    const Ping ping{0x01020304, 0x05060708090A0B0Cull};
    EXPECT_EQ(ping.wireMessage(), WireMessage(MessageType::ping, 0, counting(12)));

    const Pong pong{0x01020304, 0x05060708090A0B0Cull, 0x0D0E0F1011121314ull};
    EXPECT_EQ(pong.wireMessage(), WireMessage(MessageType::pong, 0, counting(20)));

    const FrameReport report{0x01020304, 0x05060708090A0B0Cull, 0x0D0E0F1011121314ull};
    EXPECT_EQ(report.wireMessage(), WireMessage(MessageType::frameReport, 0, counting(20)));
}

// Each decoder: too short gives nothing, exact and longer decode the same.
TEST(LinkMessages, DecodersRefuseShortAndIgnoreTrailingBytes) {
    struct Case {
        const char* name;
        std::size_t size;
        // Lambdas without captures convert to this plain pointer, so one table holds decoders with
        // different result types. Comparing an empty optional with a value gives false, so a
        // refusal and a wrongly read field both count as not decoded.
        bool (*decodes)(const Bytes&);
    };
    const Case cases[] = {
        {"ping", 12,
         [](const Bytes& b) {
             return Ping::decode(b) == Ping{0x01020304, 0x05060708090A0B0Cull};
         }},
        {"pong", 20,
         [](const Bytes& b) {
             return Pong::decode(b) == Pong{0x01020304, 0x05060708090A0B0Cull, 0x0D0E0F1011121314ull};
         }},
        {"frame report", 20,
         [](const Bytes& b) {
             return FrameReport::decode(b) == FrameReport{0x01020304, 0x05060708090A0B0Cull, 0x0D0E0F1011121314ull};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For ping the sizes tried are 0, 11, 12, 13 and 112 bytes.
        EXPECT_FALSE(c.decodes(Bytes{}));
        EXPECT_FALSE(c.decodes(counting(c.size - 1)));
        EXPECT_TRUE(c.decodes(counting(c.size)));
        EXPECT_TRUE(c.decodes(counting(c.size + 1)));
        EXPECT_TRUE(c.decodes(counting(c.size + 100)));
    }
    // A false in the table could also come from a wrong value, so these two pin the refusal itself
    // to an empty result.
    EXPECT_EQ(Ping::decode(counting(11)), std::nullopt);
    EXPECT_EQ(Pong::decode(counting(19)), std::nullopt);
}

TEST(LinkMessages, PongEchoesPingByteForByte) {
    // Both fields have their top bit set, which would expose a sign extension or a narrowing on
    // the way through.
    const Ping ping{0xFFFFFFFF, 0x8000000000000001ull};
    const auto decoded = Ping::decode(ping.wireMessage().payload);
    ASSERT_TRUE(decoded);
    const Pong pong{decoded->sequence, decoded->sentMicros, 42};
    const Bytes payload = pong.wireMessage().payload;
    // Sequence and send time take the first 12 bytes in both messages, so an echoed ping payload
    // is a prefix of the pong's.
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 12), ping.wireMessage().payload);
    EXPECT_EQ(Pong::decode(payload), pong);
}

TEST(ByeReason, RawBytes) {
    // Two magic bytes, type 8, flags 0, a four-byte big-endian length of 1, then the reason byte
    // 3.
    EXPECT_EQ(ProtocolV1::frame(MessageType::bye, 0, wireMessage(ByeReason::version).payload),
              (Bytes{0x51, 0x56, 8, 0, 0, 0, 0, 1, 3}));
    const std::pair<std::uint8_t, std::optional<ByeReason>> cases[] = {
        {0, std::nullopt},       {1, ByeReason::stopped}, {2, ByeReason::protocolError},
        {3, ByeReason::version}, {4, ByeReason::busy},    {5, std::nullopt},
        {9, std::nullopt},       {255, std::nullopt},
    };
    for (const auto& [raw, reason] : cases) {
        // The cast makes a failure print a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(byeReasonFromRaw(raw), reason) << int(raw);
        if (reason) {
            EXPECT_EQ(wireMessage(*reason), WireMessage(MessageType::bye, 0, Bytes{raw}));
        }
    }
}

TEST(VideoConfig, Layout) {
    const VideoConfig config(1920, 0x01020304, {Bytes{0xAA}, Bytes{}, Bytes{0xBB, 0xCC}});
    EXPECT_EQ(config.codec, VideoConfig::hevc);
    const WireMessage message = config.wireMessage();
    EXPECT_EQ(message.type(), MessageType::videoConfig);
    EXPECT_EQ(message.flags, 0);
    // Codec 1, width 0x00000780 = 1920, height, then the count 3. Every set follows behind a
    // two-byte length, so the empty one still takes two zero bytes.
    EXPECT_EQ(message.payload, (Bytes{1, 0, 0, 0x07, 0x80, 1, 2, 3, 4, 3, 0, 1, 0xAA, 0, 0, 0, 2, 0xBB, 0xCC}));
    EXPECT_EQ(VideoConfig::decode(message.payload), config);
}

TEST(VideoConfig, LimitsOfTheLengthFields) {
    const VideoConfig largest(4'294'967'295, 0, {Bytes(65'535, 0x5A)});
    const Bytes payload = largest.wireMessage().payload;
    // The 10 bytes are codec 1, width 4, height 4 and count 1; the 2 are the length of the single
    // set, here at its maximum of 0xFFFF.
    ASSERT_EQ(payload.size(), 10u + 2u + 65'535u);
    EXPECT_EQ(Bytes(payload.begin() + 1, payload.begin() + 12),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0xFF, 0xFF}));
    EXPECT_EQ(VideoConfig::decode(payload), largest);

    // 255 is the most a one-byte count can hold. Each one-byte set costs 3 bytes with its length,
    // so the payload is 10 + 765 = 775 bytes.
    const VideoConfig many(16, 16, std::vector<Bytes>(255, Bytes{7}));
    EXPECT_EQ(many.wireMessage().payload.size(), 10u + 255u * 3u);
    EXPECT_EQ(VideoConfig::decode(many.wireMessage().payload), many);
}

// Values a length field cannot hold give an empty payload, never cut lengths.
TEST(VideoConfig, UnwritableConfigurationGivesEmptyPayload) {
    // Every case breaks one field by the smallest step: below zero, 2^32 in four bytes, 256 sets
    // in one byte, 65,536 bytes in two. Cut to its field, 4'294'967'296 would be written as width
    // 0. In the last case the first set is fine, so checking that one alone would miss the fault.
    const VideoConfig cases[] = {
        VideoConfig(-1, 1080, {}),
        VideoConfig(1920, -1, {}),
        VideoConfig(4'294'967'296, 1080, {}),
        VideoConfig(1920, 4'294'967'296, {}),
        VideoConfig(1920, 1080, std::vector<Bytes>(256, Bytes{1})),
        VideoConfig(1920, 1080, {Bytes{1}, Bytes(65'536, 0)}),
    };
    for (const VideoConfig& config : cases) {
        const WireMessage message = config.wireMessage();
        EXPECT_EQ(message.type(), MessageType::videoConfig);
        EXPECT_TRUE(message.payload.empty())
            << config.width << "x" << config.height << " sets " << config.parameterSets.size();
        // The decoder refuses the empty payload, so such a configuration cannot arrive looking
        // like a different one.
        EXPECT_EQ(VideoConfig::decode(message.payload), std::nullopt);
    }
}

TEST(VideoConfig, MalformedPayloads) {
    // Codec 1, width 16 and height 9, stopping just before the count byte.
    const Bytes head{1, 0, 0, 0, 16, 0, 0, 0, 9};
    struct Case {
        const char* name;
        Bytes payload;
        std::optional<VideoConfig> expected;
    };
    auto with = [&](std::uint8_t count, Bytes tail) {
        Bytes all = head;
        all.push_back(count);
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // All the sets that the count announces must be there in full: "set runs short" declares 4
    // bytes and holds 3. Bytes left over after the last announced set are ignored, even when the
    // count is 0.
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"no count", head, std::nullopt},
        {"no sets, trailing bytes", with(0, {9, 9, 9}), VideoConfig(16, 9, {})},
        {"count 3, two sets", with(3, {0, 1, 0xA, 0, 1, 0xB}), std::nullopt},
        {"half a length", with(1, {0}), std::nullopt},
        {"set runs short", with(1, {0, 4, 1, 2, 3}), std::nullopt},
        {"bytes after last set", with(1, {0, 1, 0xA, 0xEE}), VideoConfig(16, 9, {Bytes{0xA}})},
    };
    for (const Case& c : cases) EXPECT_EQ(VideoConfig::decode(c.payload), c.expected) << c.name;

    Bytes otherCodec = with(0, {});
    // The codec byte is not checked on decoding: an unfamiliar 7 is kept for the caller to judge.
    otherCodec[0] = 7;
    const auto decoded = VideoConfig::decode(otherCodec);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->codec, 7);
}

TEST(VideoConfig, EqualityLooksAtEverySet) {
    // Each unequal case differs in one respect: the bytes of the last set, the number of sets, or
    // the height.
    const VideoConfig a(16, 9, {Bytes{1, 2}, Bytes{3}});
    EXPECT_EQ(a, VideoConfig(16, 9, {Bytes{1, 2}, Bytes{3}}));
    EXPECT_NE(a, VideoConfig(16, 9, {Bytes{1, 2}, Bytes{4}}));
    EXPECT_NE(a, VideoConfig(16, 9, {Bytes{1, 2}}));
    EXPECT_NE(a, VideoConfig(16, 10, {Bytes{1, 2}, Bytes{3}}));
}

TEST(VideoFrame, FramedInPlaceAsTheMessageWouldBeFramed) {
    // The sizes cover a small frame, one without data, and one whose 300,012-byte payload no
    // longer fits the two low bytes of the frame's length field.
    const VideoFrame frames[] = {
        {0x01020304, 0x05060708090A0B0Cull, true, Bytes{0xD, 0xE}},
        {7, 0, false, Bytes{}},
        {0xFFFFFFFF, 1, false, Bytes(300'000, 0x5A)},
    };
    for (const VideoFrame& f : frames) {
        const WireMessage message = f.wireMessage();
        EXPECT_EQ(f.frameBytes(), ProtocolV1::frame(message.rawType, message.flags, message.payload))
            << f.number << ", " << f.data.size() << " bytes";
    }
}

TEST(VideoFrame, LayoutAndKeyFlag) {
    const VideoFrame key{0x01020304, 0x05060708090A0B0Cull, true, Bytes{0xD, 0xE}};
    const WireMessage message = key.wireMessage();
    // The payload is 4 + 8 bytes of header followed by the data, 14 here. The key mark travels in
    // the message flags, not in the payload.
    EXPECT_EQ(message, WireMessage(MessageType::videoFrame, 1, counting(14)));
    EXPECT_EQ(VideoFrame::decode(message), key);
    EXPECT_EQ(VideoFrame{}.wireMessage().flags, 0);

    // Bit 0 alone decides: 3 is a key frame although another bit is set, and 0xFE is not one
    // although all the others are.
    const std::pair<std::uint8_t, bool> flags[] = {{0, false}, {1, true}, {2, false}, {3, true}, {0xFE, false}};
    for (const auto& [flag, isKey] : flags) {
        // Twelve bytes are a bare header, which decodes to a frame without data; eleven are
        // refused below.
        const auto frame = VideoFrame::decode(WireMessage(MessageType::videoFrame, flag, counting(12)));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->isKeyFrame, isKey) << int(flag);
        EXPECT_TRUE(frame->data.empty());
    }
    EXPECT_EQ(VideoFrame::decode(WireMessage(MessageType::videoFrame, 1, counting(11))), std::nullopt);
    // The type is not checked.
    EXPECT_TRUE(VideoFrame::decode(WireMessage(MessageType::ping, 0, counting(12))));
}

TEST(VideoFrame, SurvivesFramingAndParsing) {
    // 0x51 is also the first magic byte, so the data is full of possible frame starts that the
    // parser must pass over by length.
    const VideoFrame frame{7, 123456789, true, Bytes(100'000, 0x51)};
    MessageParser parser;
    const WireMessage message = frame.wireMessage();
    const auto parsed = parser.feed(ProtocolV1::frame(message.rawType, message.flags, message.payload)).messages;
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(VideoFrame::decode(parsed[0]), frame);
}

} // namespace
} // namespace kestrion
