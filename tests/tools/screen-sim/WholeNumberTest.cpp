/*
 * Checks that number parsing accepts a text as a whole or not at all, first on wholeNumber()
 * directly and then through parseOptions(), where the scale after the @ of a screen must also lie
 * in its range.
 */
#include "tools/screen-sim/SimOptions.h"
#include "tools/screen-sim/WholeNumber.h"

#include <gtest/gtest.h>

namespace kestrion::sim {
namespace {

TEST(WholeNumber, TheWholeTextOrNothing) {
    EXPECT_EQ(wholeNumber<unsigned>("38471"), 38471u);
    EXPECT_EQ(wholeNumber<double>("1.5"), 1.5);
    EXPECT_EQ(wholeNumber<std::int64_t>("-3"), -3);
    // Each text holds digits a lenient parser would accept in part; here a space, a plus sign or a
    // trailing character spoils the whole.
    for (const char* text : {"", " 1", "1 ", "+1", "1x", "1.5", "0x10"})
        EXPECT_EQ(wholeNumber<std::int64_t>(text), std::nullopt) << text;
    EXPECT_EQ(wholeNumber<unsigned>("-1"), std::nullopt);
    // Twenty nines exceed even 64 bits, so overflow must give no value rather than a wrapped one.
    EXPECT_EQ(wholeNumber<unsigned>("99999999999999999999"), std::nullopt);
}

TEST(WholeNumber, TheScreensScaleIsAPositiveNumberUpToSixteen) {
    struct Case {
        const char* screen;
        std::optional<double> scale;
    } cases[] = {{"1920x1080", 2.0},
                 {"1920x1080@1.5", 1.5},
                 {"1920x1080@16", 16.0},
                 {"1920x1080@0", std::nullopt},
                 {"1920x1080@17", std::nullopt},
                 {"1920x1080@", std::nullopt},
                 {"1920x1080@2x", std::nullopt}};
    for (const auto& c : cases) {
        auto parsed = parseOptions({"--cable-port", "0", "--screen", c.screen});
        // ASSERT stops before the options are read below, which would be undefined if parsing had
        // failed.
        ASSERT_EQ(parsed.options.has_value(), c.scale.has_value()) << c.screen << ": " << parsed.error;
        if (c.scale) {
            EXPECT_EQ(parsed.options->screen.scale, *c.scale) << c.screen;
        }
    }
}

} // namespace
} // namespace kestrion::sim
