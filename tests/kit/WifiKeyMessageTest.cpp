/*
 * Checks the JSON form of a Wi-Fi key message in both directions. Spelled-out text goes through
 * decodeText into decode, where malformed input must give an empty optional, while a reason that
 * is too long is shortened and still accepted. Messages built in code go out through wireMessage,
 * which gives a type number, flags and payload bytes. The round trip joins the two by decoding
 * what was encoded and comparing the four fields.
 */
#include "kit/WifiKeyMessage.h"

#include "kit/Base64.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrion {
namespace {

using Step = WifiKeyMessage::Step;

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

std::optional<WifiKeyMessage> decodeText(std::string_view text) { return WifiKeyMessage::decode(bytesOf(text)); }

std::vector<std::uint8_t> key(std::size_t size, std::uint8_t fill = 0x5A) {
    return std::vector<std::uint8_t>(size, fill);
}

// The size counts raw key bytes before encoding. Sizes 31, 32 and 33 all encode to 44 characters,
// so only a check on the decoded length can tell them apart.
std::string withKey(std::size_t size) { return R"({"step":"offer","key":")" + Base64::encode(key(size)) + R"("})"; }

// The count is in pieces, not bytes: the 8-byte flag used below, repeated 32 times, gives 256
// bytes.
std::string repeat(std::string_view piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

TEST(WifiKeyMessage, DecodesEachStep) {
    const std::pair<const char*, Step> steps[] = {{"offer", Step::offer},   {"pending", Step::pending},
                                                  {"stored", Step::stored}, {"refused", Step::refused},
                                                  {"done", Step::done},     {"status", Step::status}};
    for (const auto& [text, step] : steps) {
        auto message = decodeText(std::string(R"({"step":")") + text + R"("})");
        ASSERT_TRUE(message) << text;
        EXPECT_EQ(message->step, step);
        EXPECT_FALSE(message->key);
        EXPECT_FALSE(message->reason);
        EXPECT_FALSE(message->kept);
    }
    // An unknown member such as "extra" must not make the message fail.
    auto status = decodeText(R"({"step":"status","kept":true,"extra":1})");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kept, true);
}

TEST(WifiKeyMessage, RefusesFaults) {
    // Values must have the exact JSON type and spelling: "Offer" is not "offer", and the number 1
    // is not taken for true.
    const std::string faults[] = {
        "",
        "[]",
        R"("offer")",
        R"({})",
        R"({"step":"later"})",
        R"({"step":"Offer"})",
        R"({"step":1})",
        R"({"step":"offer","key":5})",
        R"({"step":"offer","key":"!!!!"})",
        R"({"step":"offer","key":"AAA"})",
        withKey(31),
        withKey(33),
        R"({"step":"refused","reason":true})",
        R"({"step":"status","kept":"yes"})",
        R"({"step":"status","kept":1})",
        R"({"step":"done")",
    };
    for (const auto& text : faults) EXPECT_FALSE(decodeText(text)) << text;
}

TEST(WifiKeyMessage, KeyOfExactly32BytesInEitherSlashForm) {
    auto message = decodeText(withKey(32));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->key, key(32));

    // 0xFF bytes give slashes in base64; a reader must take them escaped too.
    auto encoded = Base64::encode(key(32, 0xFF));
    // Without a slash in the encoding, the loop below would escape nothing and the check would
    // prove nothing. Here the 44 characters hold 42 slashes.
    ASSERT_NE(encoded.find('/'), std::string::npos);
    std::string escaped;
    for (char c : encoded) {
        // JSON allows a slash to be written with a backslash before it, so the base64 text must
        // come out the same once the JSON is parsed.
        if (c == '/') escaped += '\\';
        escaped += c;
    }
    auto slashed = decodeText(R"({"step":"offer","key":")" + escaped + R"("})");
    ASSERT_TRUE(slashed);
    EXPECT_EQ(slashed->key, key(32, 0xFF));
}

TEST(WifiKeyMessage, PayloadSizeLimit) {
    std::string base = R"({"step":"done"})";
    // Trailing spaces are legal in JSON, so they change only the size: 15 bytes of text and 1009
    // spaces make 1024.
    std::string exact = base + std::string(WifiKeyMessage::maximumPayload - base.size(), ' ');
    ASSERT_EQ(exact.size(), 1024u);
    EXPECT_TRUE(decodeText(exact));
    EXPECT_FALSE(decodeText(exact + " "));
}

TEST(WifiKeyMessage, ReasonIsCutToWholeCharacters) {
    struct Case {
        std::string reason, expected;
    };
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"; // one flag: two regional indicators
    // The limit of 32 counts characters as a reader sees them, not bytes or code points. 33 flags
    // are 66 code points and must lose exactly one whole flag; an "e" with its combining accent
    // likewise counts once.
    const Case cases[] = {
        {repeat("a", 40), repeat("a", 32)},
        {repeat("a", 32), repeat("a", 32)},
        {"busy", "busy"},
        {repeat(flag, 32), repeat(flag, 32)},
        {repeat(flag, 33), repeat(flag, 32)},
        {repeat("e\xCC\x81", 34), repeat("e\xCC\x81", 32)},
    };
    for (const auto& c : cases) {
        auto message = decodeText(nlohmann::json{{"step", "refused"}, {"reason", c.reason}}.dump());
        ASSERT_TRUE(message) << c.reason;
        EXPECT_EQ(message->reason, c.expected);
    }
}

TEST(WifiKeyMessage, EncodesOnlyPresentFields) {
    auto offer = WifiKeyMessage(Step::offer, key(32)).wireMessage();
    EXPECT_EQ(offer.rawType, 20);
    EXPECT_EQ(offer.flags, 0);
    auto json = nlohmann::json::parse(offer.payload);
    EXPECT_EQ(json.size(), 2u);
    EXPECT_EQ(json["step"], "offer");
    // 32 bytes fill ten groups of three and leave two over, so base64 gives 11 groups of four
    // characters, the last ending in one padding sign.
    EXPECT_EQ(json["key"].get<std::string>().size(), 44u);
    EXPECT_EQ(json["key"].get<std::string>().back(), '=');

    auto done = WifiKeyMessage(Step::done).wireMessage();
    EXPECT_EQ(std::string(done.payload.begin(), done.payload.end()), R"({"step":"done"})");

    auto refused = WifiKeyMessage(Step::refused, std::nullopt, "host").wireMessage();
    EXPECT_EQ(std::string(refused.payload.begin(), refused.payload.end()), R"({"step":"refused","reason":"host"})");

    // A text that is not UTF-8 cannot be written: the payload is empty.
    auto broken = WifiKeyMessage(Step::refused, std::nullopt, std::string("\xFF")).wireMessage();
    EXPECT_EQ(broken.rawType, 20);
    // The empty payload is the only sign of failure, as the type is still set. Decoding it would
    // fail too, like the empty text in RefusesFaults.
    EXPECT_TRUE(broken.payload.empty());
}

TEST(WifiKeyMessage, RoundTrip) {
    // 32 "é" sit exactly on the reason limit and must come back uncut, a false kept must not turn
    // into an absent one, and the last message carries all the optional fields at once.
    const WifiKeyMessage messages[] = {
        WifiKeyMessage(Step::offer, key(32, 0x01)),
        WifiKeyMessage(Step::pending),
        WifiKeyMessage(Step::refused, std::nullopt, "declined"),
        WifiKeyMessage(Step::refused, std::nullopt, repeat("é", 32)),
        WifiKeyMessage(Step::status, std::nullopt, std::nullopt, false),
        WifiKeyMessage(Step::stored, key(32, 0xEE), "both", true),
    };
    for (const auto& original : messages) {
        auto wire = original.wireMessage();
        auto decoded = WifiKeyMessage::decode(wire.payload);
        ASSERT_TRUE(decoded) << std::string(wire.payload.begin(), wire.payload.end());
        EXPECT_EQ(decoded->step, original.step);
        EXPECT_EQ(decoded->key, original.key);
        EXPECT_EQ(decoded->reason, original.reason);
        EXPECT_EQ(decoded->kept, original.kept);
    }
}

} // namespace
} // namespace kestrion
