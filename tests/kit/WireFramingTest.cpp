/*
 * Checks the framing of messages on a byte stream, from building frames to parsing them back and
 * reading integers out of bytes. A frame is an 8-byte header (two magic bytes, type, flags,
 * big-endian length) followed by the payload. ProtocolV1::frame builds it, and MessageParser::feed
 * takes chunks cut anywhere, returns the messages completed so far and keeps the rest buffered. A
 * parser is stateful, also in failure: after a bad header it goes on reporting the same error, so
 * the tests use a fresh parser for each case.
 */
#include "kit/ByteReader.h"
#include "kit/MessageParser.h"
#include "kit/MessageType.h"
#include "kit/ProtocolV1.h"
#include "kit/WireMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrion {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds the header by hand, so that frame is checked against bytes it did not make itself. Each
// cast keeps the low 8 bits: length 0x010203 becomes 00 01 02 03. The last two arguments let a
// test spoil the magic.
Bytes header(std::uint8_t type, std::uint8_t flags, std::uint32_t length, std::uint8_t m0 = 0x51,
             std::uint8_t m1 = 0x56) {
    return {m0,
            m1,
            type,
            flags,
            static_cast<std::uint8_t>(length >> 24),
            static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length)};
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(ProtocolV1, FrameIsHeaderThenPayload) {
    const Bytes payload{0xAA, 0xBB, 0xCC};
    EXPECT_EQ(ProtocolV1::frame(MessageType::videoFrame, 1, payload),
              (Bytes{0x51, 0x56, 4, 1, 0, 0, 0, 3, 0xAA, 0xBB, 0xCC}));
    // A raw number can be framed even when no MessageType has it, as with 17.
    EXPECT_EQ(ProtocolV1::frame(std::uint8_t{17}, 0, {}), (Bytes{0x51, 0x56, 17, 0, 0, 0, 0, 0}));
    // 0x010203 is 66051 bytes. Its three different length bytes would show a wrong byte order more
    // fully than a short payload can.
    const Bytes big(0x010203, 7);
    const Bytes framed = ProtocolV1::frame(MessageType::audio, 0, big);
    EXPECT_EQ(Bytes(framed.begin(), framed.begin() + 8), header(19, 0, 0x010203));
    EXPECT_EQ(framed.size(), 8u + big.size());
}

TEST(MessageType, OnlyAssignedNumbersHaveAType) {
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
    // end.
    for (int raw = 0; raw <= 255; ++raw) {
        const auto type = messageTypeFromRaw(static_cast<std::uint8_t>(raw));
        const bool assigned = raw >= 1 && raw <= 20 && raw != 17;
        EXPECT_EQ(type.has_value(), assigned) << raw;
        if (type) {
            EXPECT_EQ(rawValue(*type), raw);
        }
    }
    // A message can carry an unassigned number; only its type() is empty.
    EXPECT_EQ(WireMessage(std::uint8_t{21}, 0, {}).type(), std::nullopt);
    EXPECT_EQ(WireMessage(MessageType::wifiKey, 0, {}).rawType, 20);
}

TEST(MessageParser, FramesComeBackAsBuilt) {
    struct Case {
        std::uint8_t rawType;
        std::uint8_t flags;
        Bytes payload;
    };
    // Unassigned types 0, 17, 21 and 255 must pass the parser unchanged. Payloads holding the
    // magic bytes 0x51 and 0x56 show that the length, not a search for the magic, finds the end of
    // a frame.
    const Case cases[] = {
        {9, 0, {}}, {4, 1, {1, 2, 3}}, {0, 0xFF, {0x51, 0x56}}, {17, 0, {9}}, {21, 0, {}}, {255, 3, Bytes(300, 0x51)},
    };
    for (const Case& c : cases) {
        MessageParser parser;
        const auto messages = parser.feed(ProtocolV1::frame(c.rawType, c.flags, c.payload)).messages;
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], WireMessage(c.rawType, c.flags, c.payload));
        EXPECT_EQ(parser.bufferedBytes(), 0u);
    }
}

TEST(MessageParser, ShortChunkWaitsEvenWithWrongMagic) {
    MessageParser parser;
    const Bytes bad = header(1, 0, 0, 0x00, 0x00);
    // The first byte is already wrong, yet the header is judged only once all eight bytes are
    // there.
    const auto waiting = parser.feed(Bytes(bad.begin(), bad.begin() + 7));
    EXPECT_FALSE(waiting.failed());
    EXPECT_TRUE(waiting.messages.empty());
    EXPECT_EQ(parser.bufferedBytes(), 7u);
    const auto eighth = parser.feed(Bytes{bad[7]});
    ASSERT_TRUE(eighth.failed()) << "no error on the eighth byte";
    EXPECT_EQ(eighth.error->kind(), ProtocolError::Kind::badMagic);
    EXPECT_EQ(eighth.error->name(), "badMagic");
}

TEST(MessageParser, LargestPayloadIsLegalOneMoreIsNot) {
    MessageParser waiting;
    // Only the header is fed. A length of 2^24 is accepted, so the parser waits for the payload
    // with those 8 bytes buffered.
    const auto largest = waiting.feed(header(4, 0, 16'777'216));
    EXPECT_FALSE(largest.failed());
    EXPECT_TRUE(largest.messages.empty());
    EXPECT_EQ(waiting.bufferedBytes(), 8u);

    MessageParser tooLarge;
    // One byte more is refused from the header alone, before any payload arrives.
    const auto refused = tooLarge.feed(header(4, 0, 16'777'217));
    ASSERT_TRUE(refused.failed()) << "accepted 2^24 + 1";
    EXPECT_EQ(*refused.error, ProtocolError::payloadTooLarge(16'777'217));
    EXPECT_EQ(refused.error->name(), "payloadTooLarge(16777217)");
    MessageParser huge;
    // The highest 32-bit length must be compared as unsigned; read as a signed number it would be
    // -1 and slip under the limit.
    EXPECT_EQ(huge.feed(header(4, 0, 0xFFFFFFFF)).error, ProtocolError::payloadTooLarge(0xFFFFFFFF));
}

TEST(MessageParser, LargestPayloadArrivesWhole) {
    // The payload is zero except for its two ends, so a lost or shifted end shows in the
    // comparison.
    Bytes payload(ProtocolV1::maxPayload);
    payload.front() = 1;
    payload.back() = 2;
    const Bytes frame = ProtocolV1::frame(MessageType::videoFrame, 0, payload);
    MessageParser parser;
    // The frame has 16,777,224 bytes, so the first half holds the header and 8,388,604 payload
    // bytes, and no message may come out yet.
    const std::size_t half = frame.size() / 2;
    EXPECT_TRUE(parser.feed(std::span(frame).first(half)).messages.empty());
    const auto messages = parser.feed(std::span(frame).subspan(half)).messages;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].payload, payload);
}

TEST(MessageParser, SplitAtEveryByteComesBackOnceAtTheLastByte) {
    const Bytes a = ProtocolV1::frame(MessageType::ping, 0, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const Bytes b = ProtocolV1::frame(MessageType::keyFrameRequest, 0, {});
    const Bytes stream = concat({a, b});
    MessageParser parser;
    // Pairs each message with the index of the byte that completed it.
    std::vector<std::pair<std::size_t, WireMessage>> seen;
    for (std::size_t i = 0; i < stream.size(); ++i)
        for (auto& message : parser.feed(std::span(stream).subspan(i, 1)).messages)
            seen.emplace_back(i, std::move(message));
    ASSERT_EQ(seen.size(), 2u);
    // The ping frame is 8 + 12 = 20 bytes, so it must appear at index 19, and the empty frame
    // after it at index 27. An earlier or later index would mean the parser guessed or held back.
    EXPECT_EQ(seen[0].first, a.size() - 1);
    EXPECT_EQ(seen[0].second.type(), MessageType::ping);
    EXPECT_EQ(seen[1].first, stream.size() - 1);
    EXPECT_EQ(seen[1].second, WireMessage(MessageType::keyFrameRequest, 0, {}));
    EXPECT_EQ(parser.bufferedBytes(), 0u);
}

TEST(MessageParser, ChunksCutAnywhereGiveTheSameMessages) {
    const Bytes stream = concat({ProtocolV1::frame(MessageType::hello, 0, Bytes(40, 'h')),
                                 ProtocolV1::frame(MessageType::videoFrame, 1, Bytes(1000, 7)),
                                 ProtocolV1::frame(MessageType::bye, 0, Bytes{3})});
    // The frames are 48, 1008 and 9 bytes long. The sizes cut just before, at and after the end of
    // a header (7, 8, 9) and of the first frame (47, 48, 49); 5000 takes the whole stream of 1065
    // bytes at once.
    for (std::size_t size : {1u, 2u, 7u, 8u, 9u, 47u, 48u, 49u, 500u, 5000u}) {
        MessageParser parser;
        std::vector<WireMessage> all;
        for (std::size_t at = 0; at < stream.size(); at += size) {
            // The last chunk is usually shorter: with size 500 the third one holds only 65 bytes.
            auto part = parser.feed(std::span(stream).subspan(at, std::min(size, stream.size() - at))).messages;
            all.insert(all.end(), part.begin(), part.end());
        }
        ASSERT_EQ(all.size(), 3u) << size;
        EXPECT_EQ(all[0].payload, Bytes(40, 'h'));
        EXPECT_EQ(all[1].flags, 1);
        EXPECT_EQ(all[1].payload.size(), 1000u);
        EXPECT_EQ(all[2].payload, Bytes{3});
        EXPECT_EQ(parser.bufferedBytes(), 0u);
    }
}

TEST(MessageParser, ManyFramesInOneChunkInOrder) {
    Bytes chunk;
    for (std::uint32_t i = 0; i < 3; ++i) {
        // Payload i has i bytes of value i, so both length and content tell the order, and the
        // first frame has no payload at all.
        const Bytes frame = ProtocolV1::frame(MessageType::touch, 0, Bytes(i, static_cast<std::uint8_t>(i)));
        chunk.insert(chunk.end(), frame.begin(), frame.end());
    }
    const Bytes partial = header(5, 0, 12);
    // Five bytes of an unfinished header end the chunk. They must stay buffered without holding
    // back the three whole frames before them.
    chunk.insert(chunk.end(), partial.begin(), partial.begin() + 5);
    MessageParser parser;
    const auto messages = parser.feed(chunk).messages;
    ASSERT_EQ(messages.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(messages[i].payload, Bytes(i, static_cast<std::uint8_t>(i)));
    EXPECT_EQ(parser.bufferedBytes(), 5u);
}

TEST(MessageParser, ErrorAfterGoodFramesLosesThemAndSticks) {
    struct Case {
        const char* name;
        Bytes bad;
        ProtocolError error;
    };
    const Case cases[] = {
        {"bad magic", header(1, 0, 0, 0x51, 0x57), ProtocolError::badMagic()},
        {"too large", header(4, 0, 16'777'217), ProtocolError::payloadTooLarge(16'777'217)},
    };
    for (const Case& c : cases) {
        for (bool afterPartial : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (afterPartial ? " after a partial frame" : ""));
            const Bytes good = ProtocolV1::frame(MessageType::ping, 0, Bytes(12, 1));
            const Bytes chunk = concat({good, good, c.bad});
            MessageParser parser;
            std::size_t split = 0;
            if (afterPartial) {
                // Three bytes of the first good frame are fed ahead, so the error is also met when
                // the parser starts with bytes already buffered.
                split = 3;
                EXPECT_TRUE(parser.feed(std::span(chunk).first(split)).messages.empty());
            }
            const auto failed = parser.feed(std::span(chunk).subspan(split));
            EXPECT_EQ(failed.error, c.error);
            // The two good frames before the bad header were complete, but a failing feed returns
            // no messages.
            EXPECT_TRUE(failed.messages.empty());
            // The good frames have left the buffer, and just the 8 bytes of the bad header remain.
            EXPECT_EQ(parser.bufferedBytes(), c.bad.size());
            // No resynchronisation, and nothing more is stored.
            const auto again = parser.feed(good);
            EXPECT_EQ(again.error, c.error);
            EXPECT_TRUE(again.messages.empty());
            EXPECT_EQ(parser.bufferedBytes(), c.bad.size());
        }
    }
}

TEST(ByteReader, ReadsBigEndianAndRefusesShortReads) {
    // Widths of 1, 2, 4 and 8 bytes use up exactly these 15.
    const Bytes data{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    ByteReader reader(data);
    EXPECT_EQ(reader.readUInt8(), 0x01);
    EXPECT_EQ(reader.readUInt16(), 0x0203);
    EXPECT_EQ(reader.readUInt32(), 0x04050607u);
    EXPECT_EQ(reader.readUInt64(), 0x08090A0B0C0D0E0Full);
    EXPECT_EQ(reader.offset(), 15u);
    EXPECT_EQ(reader.readUInt8(), std::nullopt);
    // Reading zero bytes at the end succeeds with an empty result, which is not the same as the
    // nullopt of a short read.
    EXPECT_EQ(reader.readBytes(0), Bytes{});

    // A short read of each width leaves the offset where it was.
    const Bytes seven{0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9};
    ByteReader top(seven);
    EXPECT_EQ(top.readUInt64(), std::nullopt);
    EXPECT_EQ(top.readBytes(8), std::nullopt);
    EXPECT_EQ(top.offset(), 0u);
    // The failed reads consumed nothing, so this starts at the first byte. It leaves three bytes:
    // too few for another 32-bit read, enough for a 16-bit one.
    EXPECT_EQ(top.readUInt32(), 0xFFFEFDFCu);
    EXPECT_EQ(top.readUInt32(), std::nullopt);
    EXPECT_EQ(top.readUInt16(), 0xFBFA);
    EXPECT_EQ(top.readUInt16(), std::nullopt);
    EXPECT_EQ(top.offset(), 6u);
    EXPECT_EQ(top.readBytes(1), Bytes{0xF9});
    EXPECT_EQ(top.remaining(), 0u);
}

} // namespace
} // namespace kestrion
