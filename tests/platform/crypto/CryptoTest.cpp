/*
 * Checks digests, key derivation and random output, by fixed answers where the result is
 * determined and by properties where it is not. The first three tests turn their inputs into bytes
 * with fromHex or textBytes and compare the result as lowercase text from toHex, so a mismatch
 * prints as readable hex. The random tests can only compare two draws and look at bits that must
 * be fixed.
 */
#include "platform/crypto/Crypto.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrion {
namespace {

std::vector<std::uint8_t> fromHex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    // Two digits make one byte, so "0b0b" gives 0x0b twice. The bound stops before a lone last
    // digit, so callers pass an even count.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::vector<std::uint8_t> textBytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string toHex(std::span<const std::uint8_t> bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        // High nibble first: 0xba becomes 'b', then 'a'.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Published vectors: FIPS 180-2 for SHA-256, RFC 4231 for HMAC, RFC 5869 for HKDF.
TEST(Crypto, Sha256KnownAnswers) {
    EXPECT_EQ(toHex(Crypto::sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(toHex(Crypto::sha256(textBytes("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, HmacSha256KnownAnswers) {
    EXPECT_EQ(toHex(Crypto::hmacSha256(std::vector<std::uint8_t>(20, 0x0b), textBytes("Hi There"))),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(toHex(Crypto::hmacSha256(textBytes("Jefe"), textBytes("what do ya want for nothing?"))),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, HkdfSha256KnownAnswers) {
    struct Case {
        std::string ikm, salt, info;
        std::size_t length;
        std::string okm;
    };
    const Case cases[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        // No salt: the RFC's default of zeros applies.
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    // 42 bytes need two 32-byte SHA-256 blocks, the second cut to 10, so chaining and truncation
    // are both covered.
    for (const auto& c : cases) {
        EXPECT_EQ(toHex(Crypto::hkdfSha256(fromHex(c.ikm), fromHex(c.salt), fromHex(c.info), c.length)), c.okm);
    }
    // HKDF numbers its blocks with one byte, so 255 * 32 = 8160 bytes is the limit; 8161 must give
    // an empty result.
    EXPECT_TRUE(Crypto::hkdfSha256(fromHex("00"), {}, {}, 255 * 32 + 1).empty());
    EXPECT_TRUE(Crypto::hkdfSha256(fromHex("00"), {}, {}, 0).empty());
}

TEST(Crypto, RandomBytesAndWipe) {
    std::vector<std::uint8_t> a(32), b(32);
    ASSERT_TRUE(Crypto::randomBytes(a));
    ASSERT_TRUE(Crypto::randomBytes(b));
    // Both buffers start as zeros, so a generator that reported success without filling them would
    // fail here.
    EXPECT_NE(a, b);
    Crypto::wipe(a);
    EXPECT_EQ(a, std::vector<std::uint8_t>(32, 0));
}

TEST(Crypto, RandomUuidsCarryTheVersionAndVariantBits) {
    auto a = Crypto::randomUuid();
    auto b = Crypto::randomUuid();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    for (const auto& uuid : {*a, *b}) {
        // The version is the high nibble of byte 6; the variant is the top two bits of byte 8, so
        // 0x80 to 0xbf pass.
        EXPECT_EQ(uuid[6] >> 4, 4);
        EXPECT_EQ(uuid[8] & 0xc0, 0x80);
    }
}

} // namespace
} // namespace kestrion
