#include "kit/Base64.h"

#include <gtest/gtest.h>

namespace kestrion {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, RfcVectorsBothWays) {
    struct Case {
        std::string_view plain, encoded;
    };
    const Case cases[] = {{"", ""},
                          {"f", "Zg=="},
                          {"fo", "Zm8="},
                          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Base64::encode(bytesOf(c.plain)), c.encoded);
        EXPECT_EQ(Base64::decode(c.encoded), bytesOf(c.plain)) << c.encoded;
    }
    const std::vector<std::uint8_t> high = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(Base64::encode(high), "+/+/");
    EXPECT_EQ(Base64::decode("+/+/"), high);
}

TEST(Base64, RefusesWhatIsNotPaddedStandardBase64) {
    for (std::string_view bad :
         {"Zg", "Zg=", "Zm9", "Z===", "Zg==Zg==", "Zm 9v", "Zm9v\n", "-_-_", "Zm=v", "====", "Zm9v=", "é..."}) {
        EXPECT_FALSE(Base64::decode(bad)) << bad;
    }
}

} // namespace
} // namespace kestrion
