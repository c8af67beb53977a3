/*
 * Exercises the property list code in both directions: a dictionary goes out as XML and as binary
 * and must come back equal, while bytes assembled by hand go straight to the reader. The helpers
 * build small binary lists in which one object or reference can be made wrong at a time. Most
 * reading checks ask just whether PropertyList::dictionary yields a value, since malformed input
 * has to give an empty result. The last test reads a stored input from the source tree, so it
 * needs that tree at run time.
 */
#include "platform/plist/BinaryPlistReader.h"
#include "platform/plist/PropertyList.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace kestrion;

namespace {

// A binary list assembled by hand: objects in order, one-byte offsets and refs.
PlistData binaryList(const std::vector<PlistData>& objects, std::uint64_t top = 0, std::uint8_t refSize = 1) {
    PlistData out{'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<std::uint8_t> offsets;
    for (const auto& o : objects) {
        // The first object starts at 8, straight after the magic. For {0xD1, 1, 2}, "Number" and
        // {0x10, 3} the offsets are 8, 11 and 18, and the table follows at 20.
        offsets.push_back(static_cast<std::uint8_t>(out.size()));
        out.insert(out.end(), o.begin(), o.end());
    }
    const std::uint64_t table = out.size();
    out.insert(out.end(), offsets.begin(), offsets.end());
    PlistData trailer(32, 0);
    // In the 32-byte trailer, byte 6 is the width of an offset and byte 7 the width of an object
    // reference; three 64-bit numbers come after them.
    trailer[6] = 1;
    trailer[7] = refSize;
    // Big-endian: the lowest byte goes in last place first, so 3 becomes seven zero bytes and then
    // 3.
    auto put = [&](std::size_t at, std::uint64_t v) {
        for (int i = 7; i >= 0; --i, v >>= 8) trailer[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    };
    put(8, objects.size());
    put(16, top);
    put(24, table);
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

PlistData ascii(const std::string& s) {
    PlistData o(1 + s.size());
    // The low four bits hold the length, so this works up to 14 characters; 15 would announce a
    // separate length object. "Number" starts with 0x56.
    o[0] = static_cast<std::uint8_t>(0x50 | s.size());
    std::copy(s.begin(), s.end(), o.begin() + 1);
    return o;
}

} // namespace

TEST(PropertyList, RoundTripsThroughXmlAndBinary) {
    const PlistDictionary value{
        {"MessageType", PlistValue("Result")},
        {"Number", PlistValue(-1)},
        {"Big", PlistValue(std::int64_t{1} << 40)},
        {"Flag", PlistValue(true)},
        {"Ratio", PlistValue(0.5)},
        {"Data", PlistValue(PlistData{0, 1, 2, 255})},
        {"Text", PlistValue("é — ü 👍")},
        {"List", PlistValue(PlistArray{PlistValue(1), PlistValue("two")})},
        {"Nested", PlistValue(PlistDictionary{{"k", PlistValue("v")}})},
    };
    auto xml = PropertyList::xml(value);
    ASSERT_TRUE(xml);
    EXPECT_NE(xml->find("<integer>-1</integer>"), std::string::npos);
    auto fromXml = PropertyList::dictionary(reinterpret_cast<const std::uint8_t*>(xml->data()), xml->size());
    ASSERT_TRUE(fromXml);
    EXPECT_EQ(*fromXml, value);

    auto binary = PropertyList::binary(value);
    ASSERT_TRUE(binary);
    ASSERT_TRUE(BinaryPlistReader::looksBinary(binary->data(), binary->size()));
    auto fromBinary = PropertyList::dictionary(*binary);
    ASSERT_TRUE(fromBinary);
    EXPECT_EQ(*fromBinary, value);
}

TEST(PropertyList, TextsThatCannotBeWrittenGiveNothing) {
    // The explicit length keeps the NUL, where a plain literal would end after "a". XML 1.0 has no
    // way to write that character.
    EXPECT_FALSE(PropertyList::xml({{"k", PlistValue(std::string("a\0b", 3))}}));
}

TEST(PropertyList, HandMadeBinaryListsAreReadStrictly) {
    struct Case {
        const char* name;
        PlistData bytes;
        bool accepted;
    };
    // 0xD1, 1, 2 is a dictionary of one pair: key in object 1, value in object 2. 0x61 is a UTF-16
    // string of one unit, and 0x5F, 0x10, 0x7F claims 127 characters where a single one follows.
    const Case cases[] = {
        {"dictionary with a text key", binaryList({{0xD1, 1, 2}, ascii("Number"), {0x10, 3}}), true},
        {"UTF-16 key", binaryList({{0xD1, 1, 2}, {0x61, 0x00, 0xE9}, {0x10, 3}}), true},
        {"key that is a number", binaryList({{0xD1, 1, 2}, {0x10, 7}, {0x10, 3}}), false},
        {"key with a lone surrogate", binaryList({{0xD1, 1, 2}, {0x61, 0xD8, 0x00}, {0x10, 3}}), false},
        {"reference past the objects", binaryList({{0xD1, 1, 9}, ascii("k"), {0x10, 3}}), false},
        {"dictionary that holds itself", binaryList({{0xD1, 1, 0}, ascii("k")}), false},
        {"string running past the table", binaryList({{0xD1, 1, 2}, {0x5F, 0x10, 0x7F, 'a'}, {0x10, 3}}), false},
        {"root that is an array", binaryList({{0xA1, 1}, {0x10, 3}}), false},
        {"set (not read)", binaryList({{0xC1, 1}, {0x10, 3}}), false},
        {"top object out of range", binaryList({{0xD0}}, 5), false},
        {"magic only", PlistData{'b', 'p', 'l', 'i', 's', 't', '0', '0'}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PropertyList::dictionary(c.bytes).has_value(), c.accepted) << c.name;
    }
}

TEST(PropertyList, SharedReferencesCannotBlowUpTheTree) {
    // Each array holds the one before it 15 times: 15^20 nodes if followed.
    std::vector<PlistData> objects;
    objects.push_back({0xD1, 1, 2});
    objects.push_back(ascii("k"));
    const int levels = 20;
    for (int level = 0; level < levels; ++level) {
        // 0xAF is an array of 15 references, the most that fits in the marker byte itself.
        PlistData array{0xAF};
        // This array's own number is the current size, so one more names the array pushed next:
        // the first is object 2 and refers to object 3.
        const auto next = static_cast<std::uint8_t>(objects.size() + 1);
        for (int i = 0; i < 15; ++i) array.push_back(level + 1 == levels ? 1 : next);
        objects.push_back(array);
    }
    EXPECT_FALSE(PropertyList::dictionary(binaryList(objects)));
}

TEST(PropertyList, XmlThatIsNoDictionaryGivesNothing) {
    for (const std::string& text : {
             std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"),
             std::string("not a list"),
         }) {
        EXPECT_FALSE(PropertyList::dictionary(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) << text;
    }
    EXPECT_FALSE(PropertyList::dictionary(nullptr, 0));
}

TEST(PropertyList, KeptFuzzInputsAreReadWithoutAborting) {
    // A binary list whose key holds NUL characters once aborted the process
    // inside libplist; it is an ordinary (odd) key for our reader.
    const auto input = std::filesystem::path(KESTRION_SOURCE_DIR) / "fuzz" / "corpus" / "usbmux_reply" /
                       "dict-key-not-a-key";
    std::ifstream in(input, std::ios::binary);
    ASSERT_TRUE(in) << input;
    // The extra parentheses keep this from being parsed as a function declaration.
    PlistData bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The list starts 16 bytes into the file; with a shorter file the subtraction below would wrap
    // to a huge size.
    ASSERT_GT(bytes.size(), 16u);
    auto dict = PropertyList::dictionary(bytes.data() + 16, bytes.size() - 16);
    ASSERT_TRUE(dict);
    bool keyWithNul = false;
    for (const auto& [key, value] : *dict) keyWithNul |= key.find('\0') != std::string::npos;
    EXPECT_TRUE(keyWithNul);
}
