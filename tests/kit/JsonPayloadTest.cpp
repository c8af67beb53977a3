#include "kit/Hello.h"
#include "kit/JsonPayload.h"
#include "kit/SessionRequest.h"
#include "kit/support/ByteText.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/resource.h>
#include <vector>

namespace kestrion {
namespace {

// The process's peak resident size so far, in KiB.
long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

using testing::bytesOf;

// An object whose field holds `depth - 1` nested arrays: `depth` levels in all.
std::string nested(std::size_t depth) {
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
}

TEST(JsonPayloadDepth, NestingIsBoundedAndOnlyStructureCounts) {
    struct Case {
        const char* name;
        std::string text;
        bool decodes;
    };
    const Case cases[] = {
        {"at the bound", nested(JsonPayload::maxDepth), true},
        {"one past the bound", nested(JsonPayload::maxDepth + 1), false},
        {"brackets inside a text", "{\"a\":\"" + std::string(100, '[') + "\"}", true},
        {"an escaped quote keeps the text open", "{\"a\":\"\\\"" + std::string(100, '{') + "\"}", true},
        {"a backslash pair closes before the quote", "{\"a\":\"\\\\\"," + std::string(40, '[') + "}", false},
        {"siblings do not add up", "{\"a\":[[1]],\"b\":[[2]],\"c\":{\"d\":{}}}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JsonPayload::object(bytesOf(c.text)).has_value(), c.decodes);
    }
}

// Eight million nested brackets from a peer: refused by a scan that stops at
// the bound, without building a tree (parsed, it grew the process by 600 MB).
TEST(JsonPayloadDepth, EightMillionNestedBracketsAreRefusedAtOnce) {
    std::string text = "{\"screen\":";
    text.append(8'000'000, '[');
    text.append(8'000'000, ']');
    text += "}";
    const auto payload = bytesOf(text);
    const long before = peakKiB();
    EXPECT_FALSE(JsonPayload::object(payload).has_value());
    EXPECT_FALSE(Hello::decode(payload).has_value());
    EXPECT_FALSE(SessionRequest::decode(payload).has_value());
    EXPECT_LT(peakKiB() - before, 64 * 1024);
}

} // namespace
} // namespace kestrion
