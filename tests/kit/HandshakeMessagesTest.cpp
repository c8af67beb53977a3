#include "kit/Hello.h"
#include "kit/HelloAck.h"
#include "kit/support/ByteText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kestrion {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::bytesOf;
using testing::textOf;

TEST(Hello, HostHelloExactBytes) {
    const Hello hello(PeerRole::host, "1.4 build 88", "Bureau", std::nullopt, "C0FFEE", DeviceType::mac, "Macmini9,1");
    EXPECT_EQ(hello.protocol, 1);
    EXPECT_EQ(hello.auth, std::nullopt);
    EXPECT_EQ(hello.nonce, std::nullopt);
    const WireMessage message = hello.wireMessage();
    EXPECT_EQ(message.type(), MessageType::hello);
    EXPECT_EQ(message.flags, 0);
    EXPECT_EQ(
        textOf(message.payload),
        R"({"protocol":1,"role":"host","app":"1.4 build 88","name":"Bureau","id":"C0FFEE","kind":"mac","model":"Macmini9,1"})");
}

TEST(Hello, EveryFieldInTypeOrderAndBack) {
    Hello hello(PeerRole::display, "2.0", "iPad", ScreenDescription{2732, 2048, 2.0}, "écran-1", DeviceType::ipad,
                "iPad13,8");
    hello.auth = "a1";
    hello.nonce = "00ff";
    EXPECT_EQ(
        textOf(hello.wireMessage().payload),
        R"({"protocol":1,"role":"display","app":"2.0","name":"iPad","screen":{"width":2732,"height":2048,"scale":2.0},)"
        R"("auth":"a1","nonce":"00ff","id":"écran-1","kind":"ipad","model":"iPad13,8"})");
    EXPECT_EQ(Hello::decode(hello.wireMessage().payload), hello);
}

TEST(Hello, OwnHelloIsSentUncleaned) {
    const Hello hello(PeerRole::host, "1.0", "a\nb");
    // In the raw string \n is a backslash and a letter, so the line break is sent as a JSON
    // escape. Decoding the same name from a peer would remove it.
    EXPECT_EQ(textOf(hello.wireMessage().payload), R"({"protocol":1,"role":"host","app":"1.0","name":"a\nb"})");
}

// JSON has no form for NaN or infinity, and 0xFF cannot occur in valid UTF-8. Such a Hello still
// yields a message, but with an empty payload, which Hello::decode refuses.
TEST(Hello, UnwritableHelloGivesEmptyPayload) {
    for (double scale : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        const Hello hello(PeerRole::display, "1", "x", ScreenDescription{1, 1, scale});
        EXPECT_TRUE(hello.wireMessage().payload.empty());
    }
    EXPECT_TRUE(Hello(PeerRole::host, "1", "\xFF").wireMessage().payload.empty());
}

TEST(Hello, MinimalDisplayHello) {
    const auto hello = Hello::decode(bytesOf(R"({"protocol":1,"role":"display"})"));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->app, "");
    EXPECT_EQ(hello->name, "");
    EXPECT_EQ(hello->screen, std::nullopt);
    EXPECT_EQ(hello->auth, std::nullopt);
    EXPECT_EQ(hello->nonce, std::nullopt);
    EXPECT_EQ(hello->id, std::nullopt);
    EXPECT_EQ(hello->kind, std::nullopt);
    EXPECT_EQ(hello->model, std::nullopt);
    // With no id, the prefix is joined to the name, which is empty here. The kind is taken from
    // the display role, although hello->kind itself stays unset.
    EXPECT_EQ(hello->peerInfo(), (PeerInfo{"sans-identifiant-", "", DeviceType::ipad, std::nullopt, ""}));
}

TEST(Hello, UndecodablePayloads) {
    // protocol must be a JSON integer: text, 1.0, true and null are refused, and so is 2^64 - 1,
    // which is too large for a signed 64-bit value. Role names are case sensitive, and text after
    // the closing brace refuses the payload.
    const char* cases[] = {
        "",
        "not json",
        "[1]",
        R"("hello")",
        R"({"role":"display"})",
        R"({"protocol":1})",
        R"({"protocol":"1","role":"display"})",
        R"({"protocol":1.0,"role":"display"})",
        R"({"protocol":true,"role":"display"})",
        R"({"protocol":null,"role":"display"})",
        R"({"protocol":18446744073709551615,"role":"display"})",
        R"({"protocol":1,"role":"Display"})",
        R"({"protocol":1,"role":"screen"})",
        R"({"protocol":1,"role":1})",
        R"({"protocol":1,"role":"display"} trailing)",
    };
    for (const char* payload : cases) EXPECT_EQ(Hello::decode(bytesOf(payload)), std::nullopt) << payload;
}

TEST(Hello, DamagedFieldsFallBackOneByOne) {
    struct Case {
        const char* payload;
        void (*check)(const Hello&);
    };
    const Case cases[] = {
        {R"({"protocol":2,"role":"host"})", [](const Hello& h) { EXPECT_EQ(h.protocol, 2); }},
        {R"({"protocol":1,"role":"display","app":3,"name":null})",
         [](const Hello& h) {
             EXPECT_EQ(h.app, "");
             EXPECT_EQ(h.name, "");
         }},
        {R"({"protocol":1,"role":"display","kind":"android","name":"T"})",
         [](const Hello& h) {
             EXPECT_EQ(h.kind, std::nullopt);
             EXPECT_EQ(h.peerInfo().kind, DeviceType::ipad);
         }},
        {R"({"protocol":1,"role":"host","kind":"Mac"})",
         [](const Hello& h) { EXPECT_EQ(h.peerInfo().kind, DeviceType::mac); }},
        {R"({"protocol":1,"role":"host","kind":"iphone"})",
         [](const Hello& h) { EXPECT_EQ(h.peerInfo().kind, DeviceType::iphone); }},
        {R"({"protocol":1,"role":"display","name":"N","screen":{"width":10,"height":20}})",
         [](const Hello& h) {
             EXPECT_EQ(h.screen, std::nullopt);
             EXPECT_EQ(h.name, "N");
         }},
        {R"({"protocol":1,"role":"display","screen":{"width":10,"height":20,"scale":2}})",
         [](const Hello& h) {
             EXPECT_EQ(h.screen, (ScreenDescription{10, 20, 2.0}));
         }},
        {R"({"protocol":1,"role":"display","screen":{"width":10.5,"height":20,"scale":2}})",
         [](const Hello& h) { EXPECT_EQ(h.screen, std::nullopt); }},
        {R"({"protocol":1,"role":"display","screen":{"width":10,"height":20,"scale":"2"}})",
         [](const Hello& h) { EXPECT_EQ(h.screen, std::nullopt); }},
        {R"({"protocol":1,"role":"display","screen":[10,20,2]})",
         [](const Hello& h) { EXPECT_EQ(h.screen, std::nullopt); }},
        {R"({"protocol":1,"role":"display","id":5,"model":false,"auth":{},"nonce":[]})",
         [](const Hello& h) {
             EXPECT_EQ(h.id, std::nullopt);
             EXPECT_EQ(h.model, std::nullopt);
             EXPECT_EQ(h.auth, std::nullopt);
             EXPECT_EQ(h.nonce, std::nullopt);
         }},
        {R"({"protocol":1,"role":"display","extra":{"deep":[1,2]}})", [](const Hello& h) { EXPECT_EQ(h.name, ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        const auto hello = Hello::decode(bytesOf(c.payload));
        ASSERT_TRUE(hello);
        c.check(*hello);
    }
}

TEST(Hello, ReceivedTextsAreSanitized) {
    const std::string nonce(80, 'f');
    // Raw strings pass the escapes on to the JSON parser, so the control characters, the direction
    // mark and the private-use character exist only after parsing. Each is removed with nothing
    // put in its place: "1", NUL, "2" becomes "12". The nonce is cut from 80 characters to 64.
    const std::string payload = R"({"protocol":1,"role":"display","app":"1\u00002","name":"Zo\u200fé\nX",)"
                                R"("id":"\u0001\u0002","model":"iPad\t13","auth":"\ue000ok","nonce":")" +
                                nonce + R"("})";
    const auto hello = Hello::decode(bytesOf(payload));
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->app, "12");
    EXPECT_EQ(hello->name, "ZoéX");
    // Both characters of the id are removed, yet the field still counts as present.
    EXPECT_EQ(hello->id, std::optional<std::string>(""));
    EXPECT_EQ(hello->model, "iPad13");
    EXPECT_EQ(hello->auth, "ok");
    EXPECT_EQ(hello->nonce, std::string(64, 'f'));
    // The fallback id is only for an absent id.
    EXPECT_EQ(hello->peerInfo().id, "");
}

TEST(Hello, PeerInfoFallbacks) {
    Hello named(PeerRole::display, "3.1", "Salon", std::nullopt, std::nullopt, std::nullopt, "iPad8,1");
    EXPECT_EQ(named.peerInfo(), (PeerInfo{"sans-identifiant-Salon", "Salon", DeviceType::ipad, "iPad8,1", "3.1"}));
    Hello withId(PeerRole::host, "1", "Mac", std::nullopt, "ID", DeviceType::iphone);
    EXPECT_EQ(withId.peerInfo(), (PeerInfo{"ID", "Mac", DeviceType::iphone, std::nullopt, "1"}));
    // A missing model and an empty one are different values, so comparison must not merge them.
    EXPECT_NE(withId.peerInfo(), (PeerInfo{"ID", "Mac", DeviceType::iphone, "", "1"}));
}

TEST(HelloAck, ExactBytes) {
    EXPECT_EQ(textOf(HelloAck(true).wireMessage().payload), R"({"protocol":1,"accepted":true})");
    // The arguments after accepted are reason and auth. Either can be unset, and its key is then
    // left out.
    EXPECT_EQ(textOf(HelloAck(false, "version", "ab12").wireMessage().payload),
              R"({"protocol":1,"accepted":false,"reason":"version","auth":"ab12"})");
    EXPECT_EQ(textOf(HelloAck(true, std::nullopt, "ab").wireMessage().payload),
              R"({"protocol":1,"accepted":true,"auth":"ab"})");
    EXPECT_EQ(HelloAck(true).wireMessage().type(), MessageType::helloAck);
    // 0xC3 opens a two-byte UTF-8 sequence that never continues, so the text cannot be written and
    // the payload is empty.
    EXPECT_TRUE(HelloAck(false, "\xC3").wireMessage().payload.empty());
}

TEST(HelloAck, Decoding) {
    struct Case {
        std::string payload;
        std::optional<HelloAck> expected;
    };
    // The constructor gives protocol 1, so the other version is set afterwards. The matching row
    // also has its keys in another order, which decoding accepts.
    HelloAck version2(false, "x");
    version2.protocol = 2;
    // A null reason counts as absent, but a number or an array refuses the message, unlike in
    // Hello. accepted must be a real boolean, neither 1 nor "true".
    const Case cases[] = {
        {R"({"protocol":1,"accepted":true})", HelloAck(true)},
        {R"({"accepted":false,"protocol":2,"reason":"x"})", version2},
        {R"({"protocol":1,"accepted":true,"reason":null})", HelloAck(true)},
        {R"({"protocol":1,"accepted":"true"})", std::nullopt},
        {R"({"protocol":1,"accepted":1})", std::nullopt},
        {R"({"protocol":1})", std::nullopt},
        {R"({"accepted":true})", std::nullopt},
        {R"({"protocol":1.5,"accepted":true})", std::nullopt},
        {R"({"protocol":1,"accepted":true,"reason":7})", std::nullopt},
        {R"({"protocol":1,"accepted":true,"auth":["ab"]})", std::nullopt},
        {"[]", std::nullopt},
        {"", std::nullopt},
        // Only cut, not cleaned.
        {R"({"protocol":1,"accepted":false,"reason":"a\nb"})", HelloAck(false, "a\nb")},
        {R"({"protocol":1,"accepted":false,"reason":")" + std::string(100, 'r') + R"("})",
         HelloAck(false, std::string(64, 'r'))},
        {R"({"protocol":1,"accepted":true,"auth":")" + std::string(70, 'e') + R"("})",
         HelloAck(true, std::nullopt, std::string(64, 'e'))},
    };
    for (const Case& c : cases) EXPECT_EQ(HelloAck::decode(bytesOf(c.payload)), c.expected) << c.payload;
}

TEST(HelloAck, CutKeepsWholeCharacters) {
    std::string flags;
    // Each flag is two code points of four bytes, so eight bytes that display as one character.
    for (int i = 0; i < 70; ++i) flags += "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
    const auto ack = HelloAck::decode(bytesOf(R"({"protocol":1,"accepted":false,"reason":")" + flags + R"("})"));
    ASSERT_TRUE(ack);
    // The limit of 64 counts displayed characters: 70 flags are 560 bytes and 512 remain. Counting
    // code points would leave only 32 flags, and counting bytes only 8.
    EXPECT_EQ(ack->reason, flags.substr(0, 64 * 8));
}

} // namespace
} // namespace kestrion
