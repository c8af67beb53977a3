/*
 * Gives JSON text to UpdateFeed::parse and checks both outcomes: a feed whose items can be read
 * and ranked by newest(), or an empty result together with a message in the caller's string. A
 * feed without items still parses, so a caller has to test the result of parse and the result of
 * newest() separately.
 */
#include "platform/update/UpdateFeed.h"

#include <gtest/gtest.h>

namespace kestrion {
namespace {

TEST(UpdateFeed, ReadsItemsAndPicksTheNewestByVersion) {
    auto feed = UpdateFeed::parse(R"({"items":[
        {"displayVersion":"1.9","version":"19","url":"https://h/a","length":5,"signature":"s","notes":"n"},
        {"displayVersion":"1.10","version":"110","url":"https://h/b","length":7,"signature":"t"},
        {"displayVersion":"1.2","version":"12","url":"https://h/c","length":1,"signature":"u"}]})");
    ASSERT_TRUE(feed);
    ASSERT_EQ(feed->items.size(), 3u);
    EXPECT_EQ(feed->items[0].notes, "n");
    EXPECT_EQ(feed->items[1].notes, "");
    // The version field is ranked as a number, so 110 beats 19 and 12. Compared as plain text, 19
    // would come out on top and the first item would win.
    auto newest = feed->newest();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->url, "https://h/b");
    EXPECT_EQ(newest->length, 7u);
    EXPECT_EQ(newest->label(), "1.10 (110)");
}

TEST(UpdateFeed, AnEmptyListHasNoNewest) {
    auto feed = UpdateFeed::parse(R"({"items":[]})");
    ASSERT_TRUE(feed);
    EXPECT_FALSE(feed->newest());
}

TEST(UpdateFeed, RefusesDocumentsThatAreNotFeeds) {
    // These three fields are well formed, so an item built from them is refused for its version,
    // length or notes alone.
    const char* item = R"("displayVersion":"1","url":"https://h/a","signature":"s")";
    const std::string bad[] = {
        "",
        "not json",
        "[]",
        R"({"items":{}})",
        R"({"other":[]})",
        R"({"items":[1]})",
        std::string(R"({"items":[{)") + item + R"(,"length":5}]})",                         // no version
        std::string(R"({"items":[{)") + item + R"(,"version":"","length":5}]})",            // empty version
        std::string(R"({"items":[{)") + item + R"(,"version":1,"length":5}]})",             // version not a text
        std::string(R"({"items":[{)") + item + R"(,"version":"1"}]})",                      // no length
        std::string(R"({"items":[{)") + item + R"(,"version":"1","length":-5}]})",          // negative length
        std::string(R"({"items":[{)") + item + R"(,"version":"1","length":5.5}]})",         // fractional length
        std::string(R"({"items":[{)") + item + R"(,"version":"1","length":"5"}]})",         // length a text
        std::string(R"({"items":[{)") + item + R"(,"version":"1","length":5,"notes":3}]})", // notes not a text
    };
    for (const auto& body : bad) {
        // Declared inside the loop so that a message left by one body can't satisfy the check for
        // the next.
        std::string problem;
        EXPECT_FALSE(UpdateFeed::parse(body, &problem)) << body;
        EXPECT_FALSE(problem.empty()) << body;
    }
}

} // namespace
} // namespace kestrion
