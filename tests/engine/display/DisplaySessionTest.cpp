/*
 * Exercises a DisplaySession on its own, with dates passed in rather than read from a clock. The
 * area test gives it the size asked and the screen's description, then reads the area settled from
 * both. The restart test feeds it a series of stops and checks the answer to each, which depends
 * on the stops given before it, so each case begins with a new session.
 */
#include "Kestrion/engine/DisplaySession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace kestrion {
namespace {

using namespace std::chrono_literals;
using Area = DisplaySession::Area;

TEST(DisplaySessionArea, EachSideIsKeptWithin320And3840) {
    struct Case {
        std::optional<std::int64_t> width, height; // asked by the screen
        ScreenDescription screen;                  // its hello
        std::optional<Area> area;
    };
    const ScreenDescription tablet{2732, 2048, 2.0};
    // An asked size counts only when both sides are given and in range: 319 × 1080 is dropped as a
    // pair and gives 2732 × 2048. The screen's own area is clamped side by side instead, so 5000 ×
    // 100 becomes 3840 × 320.
    const Case cases[] = {
        {320, 320, tablet, Area{320, 320}},
        {3840, 3840, tablet, Area{3840, 3840}},
        {1920, 1080, tablet, Area{1920, 1080}},
        {319, 1080, tablet, Area{2732, 2048}}, // a side outside: the screen's own area
        {1920, 3841, tablet, Area{2732, 2048}},
        {std::nullopt, 1080, tablet, Area{2732, 2048}},
        {std::nullopt, std::nullopt, {2048, 2732, 2.0}, Area{2732, 2048}}, // long side first
        {std::nullopt, std::nullopt, {5000, 100, 1.0}, Area{3840, 320}},
        {std::nullopt, std::nullopt, {300, 200, 1.0}, Area{320, 320}},
    };
    for (const Case& c : cases) {
        DisplaySession session;
        session.askArea(c.width, c.height);
        session.describe(c.screen);
        EXPECT_EQ(session.area(), c.area) << c.width.value_or(-1) << " × " << c.height.value_or(-1) << " on "
                                          << c.screen.width << " × " << c.screen.height;
    }
    EXPECT_EQ(DisplaySession().area(), std::nullopt) << "no area before the screen is known";
}

TEST(DisplaySessionRestarts, TheFourthStopWithinTenSecondsFailsTheDisplay) {
    struct Case {
        const char* name;
        std::vector<std::chrono::milliseconds> stops; // since the first
        std::vector<bool> mayRestart;
    };
    // A stop exactly ten seconds old no longer counts: with stops at 0, 4, 8 and 10 s, three
    // remain and the restart is allowed, while at 9999 ms the first still counts and the fourth is
    // refused.
    const Case cases[] = {
        {"four in a row", {0ms, 1s, 2s, 3s}, {true, true, true, false}},
        {"the fourth just inside", {0ms, 4s, 8s, 9999ms}, {true, true, true, false}},
        {"the first out of the window", {0ms, 4s, 8s, 10s}, {true, true, true, true}},
        {"spread out", {0ms, 6s, 12s, 18s, 24s}, {true, true, true, true, true}},
        {"a burst after a quiet time", {0ms, 20s, 21s, 22s, 23s}, {true, true, true, true, false}},
    };
    for (const Case& c : cases) {
        DisplaySession session;
        const DisplaySession::Date first = DisplaySession::Date{} + 1000h;
        for (std::size_t i = 0; i < c.stops.size(); ++i)
            EXPECT_EQ(session.mayRestart(first + c.stops[i]), c.mayRestart[i]) << c.name << ", stop " << i;
    }
}

} // namespace
} // namespace kestrion
