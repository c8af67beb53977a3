/*
 * Checks a signature over a whole archive against one public key, both given as base64. Keys made
 * on the spot sign real archives, so each refusal differs from the accepted case in one respect:
 * the data, the signing key or the signature text.
 */
#include "platform/update/SignatureCheck.h"

#include "UpdateTestKit.h"

#include <gtest/gtest.h>

namespace kestrion {
namespace {

TEST(SignatureCheck, AcceptsOnlyTheSignatureOfTheWholeArchiveByItsKey) {
    testing::TestSigningKey key;
    testing::TestSigningKey other;
    const std::vector<std::uint8_t> data = testing::makeProgramArchive("v2");
    auto check = SignatureCheck::fromBase64(key.publicKeyBase64());
    ASSERT_TRUE(check);

    EXPECT_TRUE(check->verify(data, key.signBase64(data)));

    std::vector<std::uint8_t> altered = data;
    // One flipped bit in the middle, and below one byte missing at the end, must each be enough to
    // fail.
    altered[altered.size() / 2] ^= 0x01;
    std::vector<std::uint8_t> cut(data.begin(), data.end() - 1);
    EXPECT_FALSE(check->verify(altered, key.signBase64(data)));
    EXPECT_FALSE(check->verify(cut, key.signBase64(data)));
    EXPECT_FALSE(check->verify(data, other.signBase64(data)));
    EXPECT_FALSE(check->verify(data, ""));
    EXPECT_FALSE(check->verify(data, "not base64!"));
    EXPECT_FALSE(check->verify(data, "AAAA")); // too short to be a signature
}

TEST(SignatureCheck, RefusesKeysThatAreNotThirtyTwoBytes) {
    for (const char* text : {"", "AAAA", "not base64", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gIQ=="}) {
        EXPECT_FALSE(SignatureCheck::fromBase64(text)) << text;
    }
}

} // namespace
} // namespace kestrion
