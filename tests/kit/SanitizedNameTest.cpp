#include "kit/SanitizedName.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrion {
namespace {

std::string repeat(const std::string& piece, std::size_t count) {
    std::string all;
    for (std::size_t i = 0; i < count; ++i) all += piece;
    return all;
}

const std::string grin = "\xF0\x9F\x98\x80";                   // U+1F600, 4 bytes
const std::string woman = "\xF0\x9F\x91\xA9";                  // U+1F469
const std::string girl = "\xF0\x9F\x91\xA7";                   // U+1F467
const std::string zwj = "\xE2\x80\x8D";                        // U+200D, format
const std::string flagFR = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"; // two regional indicators, 8 bytes
const std::string acute = "\xCC\x81";                          // U+0301, combining

TEST(SanitizedName, DropsInvisibleAndUnassignedScalars) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"plain with spaces", "Mon iPad  de Zoé", "Mon iPad  de Zoé"},
        {"no-break space kept",
         "a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b"},
        {"line feed, tab, NUL, DEL",
         std::string("a\nb\tc\0d\x7F"
                     "e",
                     9),
         "abcde"},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9"
         "c",
         "abc"},
        {"right-to-left mark",
         "\xE2\x80\x8F"
         "abc",
         "abc"},
        {"byte order mark and soft hyphen",
         "\xEF\xBB\xBF"
         "ab\xC2\xAD"
         "c",
         "abc"},
        {"private use",
         "a\xEE\x80\x80"
         "b\xF3\xB0\x80\x80",
         "ab"},
        {"unassigned",
         "a\xCD\xB8"
         "b",
         "ab"},
        {"zero-width joiner between emoji", woman + zwj + girl, woman + girl},
        {"only controls", "\x01\x02\x1B", ""},
        {"ill-formed UTF-8 reads as replacement",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"lone surrogate encoding",
         "a\xED\xA0\x80"
         "b",
         "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},
    };
    for (const Case& c : cases) EXPECT_EQ(sanitizedName(c.input), c.expected) << c.name;
}

TEST(SanitizedName, KeepsAtMost64CharactersAnd64Bytes) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"70 letters", repeat("x", 70), repeat("x", 64)},
        {"exactly 64 letters", repeat("y", 64), repeat("y", 64)},
        {"20 four-byte emoji", repeat(grin, 20), repeat(grin, 16)},
        {"two-byte letter that would pass 64 bytes", repeat("a", 63) + "é", repeat("a", 63)},
        {"two-byte letters", repeat("é", 40), repeat("é", 32)},
        {"flags are one character of 8 bytes", repeat(flagFR, 9), repeat(flagFR, 8)},
        {"combining mark joins the 64th letter", repeat("a", 64) + acute, repeat("a", 63)},
        {"long cluster is dropped whole", repeat("a", 10) + "e" + repeat(acute, 40), repeat("a", 10)},
        {"mark clusters counted by bytes", repeat("e" + acute, 30), repeat("e" + acute, 21)},
        {"joined emoji count as two after the joiner goes", repeat(woman + zwj + girl, 10), repeat(woman + girl, 8)},
        {"dropped scalars do not count", repeat("\x01", 1000) + "abc" + repeat("\x02", 1000), "abc"},
    };
    for (const Case& c : cases) {
        const std::string out = sanitizedName(c.input);
        EXPECT_EQ(out, c.expected) << c.name;
        EXPECT_LE(out.size(), 64u) << c.name;
    }
}

TEST(SanitizedName, CleanedTextIsStable) {
    const std::string inputs[] = {repeat(grin, 20), "a\nb" + woman + zwj + girl, repeat("e" + acute, 30)};
    for (const std::string& input : inputs) {
        const std::string once = sanitizedName(input);
        EXPECT_EQ(sanitizedName(once), once);
    }
}

} // namespace
} // namespace kestrion
