/*
 * Feeds touch, pencil, scroll, click and key events to an InputTranslator and compares the planned
 * events with lists written out by hand; nothing is posted. plan() turns relative coordinates into
 * points of the given rectangle and keeps the held finger, pencil, keys and click counts between
 * calls. Because of that state, steps inside a test depend on those before them. Time moves
 * through the virtual clock, which decides double clicks and how long a key has been held.
 */
#include "Kestrion/pipeline/InputTranslator.h"

#include "platform/clock/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace kestrion {
namespace {

using namespace EventCodes;
using namespace std::chrono_literals;
using Mouse = PlannedEvent::Mouse;
using Tablet = PlannedEvent::Tablet;
using Proximity = PlannedEvent::Proximity;
using Scroll = PlannedEvent::Scroll;
using Key = PlannedEvent::Key;

const DisplayRect R{1512, 0, 1366, 1024};

PlannedEvent at(PlannedEvent::Kind kind, double x, double y) { return PlannedEvent{std::move(kind), {x, y}}; }

class InputTranslatorTest : public ::testing::Test {
protected:
    VirtualClock clock;
    InputTranslator translator{clock, [] { return 0.5; }};

    std::vector<PlannedEvent> touch(TouchPhase phase, float x, float y, std::uint8_t finger = 0) {
        return translator.plan(TouchInput{phase, finger, x, y}, R);
    }
    std::vector<PlannedEvent> pencil(PencilPhase phase, float x = 0.5f, float y = 0.5f, float pressure = 0.5f,
                                     float altitude = 1.5707963f, float azimuth = 0, bool predicted = false) {
        return translator.plan(PencilInput{phase, predicted, x, y, pressure, altitude, azimuth}, R);
    }
    std::vector<PlannedEvent> key(KeyCode k, KeyPhase phase) { return translator.plan(KeyInput{k, phase}, R); }
    // began plans a move and then the press, so index 1 is the press. ended follows at once, which
    // leaves the finger up for the next call.
    std::int64_t downClicks(float x, float y) {
        auto list = touch(TouchPhase::began, x, y);
        touch(TouchPhase::ended, x, y);
        return std::get<Mouse>(list.at(1).kind).clicks;
    }
};

TEST_F(InputTranslatorTest, ScreenPointsFallInsideTheRectangle) {
    struct Case {
        float x, y;
        DisplayRect r;
        DisplayPoint expected;
    };
    // Coordinates are limited to 0..1, scaled into the rectangle, then held to half a point below
    // the right and bottom edges. For (1, 1) on R, 1512 + 1366 = 2878 becomes 2877.5 and 1024
    // becomes 1023.5. NaN is treated as 0. The lowering comes last, so on the 0.25-point square
    // 10.125 ends at 9.75, left of the square itself.
    const Case cases[] = {
        {0.5f, 0.25f, R, {2195, 256}},
        {0, 0, R, {1512, 0}},
        {1, 1, R, {2877.5, 1023.5}},
        {-0.2f, 2.0f, R, {1512, 1023.5}},
        {0.25f, 0.5f, {-1920, 0, 1920, 1080}, {-1440, 540}},
        {1, 0, {-1920, -100, 1920, 1080}, {-0.5, -100}},
        {std::nanf(""), 0.5f, R, {1512, 512}},
        {0.5f, 0.5f, {10, 10, 0.25, 0.25}, {9.75, 9.75}}, // narrower than half a point: the lowering wins
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        EXPECT_EQ(InputTranslator::screenPoint(c.x, c.y, c.r), c.expected);
    }
}

TEST_F(InputTranslatorTest, FingerZeroDrivesTheLeftButton) {
    EXPECT_EQ(touch(TouchPhase::began, 0.5f, 0.25f), (std::vector{at(Mouse{mouseMoved, leftButton, 0}, 2195, 256),
                                                                  at(Mouse{leftMouseDown, leftButton, 1}, 2195, 256)}));
    EXPECT_TRUE(translator.fingerDown());
    EXPECT_EQ(touch(TouchPhase::moved, 1, 1),
              (std::vector{at(Mouse{leftMouseDragged, leftButton, 1}, 2877.5, 1023.5)}));
    EXPECT_EQ(translator.lastPoint(), (DisplayPoint{2877.5, 1023.5}));
    // A cancelled touch releases the button just as ended does, at its own point, here the top
    // left corner. That stays the last point, since the move and the end after it are ignored.
    EXPECT_EQ(touch(TouchPhase::cancelled, 0, 0), (std::vector{at(Mouse{leftMouseUp, leftButton, 1}, 1512, 0)}));
    EXPECT_FALSE(translator.fingerDown());
    // Without a began, moves and ends plan nothing.
    EXPECT_TRUE(touch(TouchPhase::moved, 0.1f, 0.1f).empty());
    EXPECT_TRUE(touch(TouchPhase::ended, 0.1f, 0.1f).empty());
    EXPECT_EQ(translator.lastPoint(), (DisplayPoint{1512, 0}));
}

TEST_F(InputTranslatorTest, OtherFingersPlanNothingAndChangeNothing) {
    touch(TouchPhase::began, 0.5f, 0.5f);
    for (auto phase : {TouchPhase::began, TouchPhase::moved, TouchPhase::ended, TouchPhase::cancelled})
        EXPECT_TRUE(touch(phase, 0.1f, 0.1f, 1).empty());
    EXPECT_TRUE(translator.fingerDown());
    EXPECT_EQ(touch(TouchPhase::ended, 0.5f, 0.5f).size(), 1u);
}

TEST_F(InputTranslatorTest, NearAndSoonPressesCountUpToThree) {
    // 4 points apart on R is 4/1366 of its width.
    const float step = 4.0f / 1366.0f;
    EXPECT_EQ(downClicks(0.5f, 0.5f), 1);
    clock.advance(200ms);
    auto second = touch(TouchPhase::began, 0.5f + step, 0.5f);
    EXPECT_EQ(std::get<Mouse>(second.at(1).kind).clicks, 2);
    EXPECT_EQ(std::get<Mouse>(touch(TouchPhase::moved, 0.5f, 0.5f).at(0).kind).clicks, 2);
    EXPECT_EQ(std::get<Mouse>(touch(TouchPhase::ended, 0.5f, 0.5f).at(0).kind).clicks, 2);
    clock.advance(200ms);
    // Closeness is measured from the previous press, not from the first press or the last release:
    // this one is 8 points from both of those and 4 from the second press. The press after it
    // would be a fourth, and the count stays at 3.
    EXPECT_EQ(downClicks(0.5f + 2 * step, 0.5f), 3);
    clock.advance(200ms);
    EXPECT_EQ(downClicks(0.5f + 3 * step, 0.5f), 3);
    clock.advance(200ms);
    EXPECT_EQ(downClicks(0.5f + 3 * step + 7.0f / 1366.0f, 0.5f), 1); // 7 points away
    clock.advance(501ms);
    EXPECT_EQ(downClicks(0.5f + 3 * step + 7.0f / 1366.0f, 0.5f), 1); // after the interval
    clock.advance(500ms);
    EXPECT_EQ(downClicks(0.5f + 3 * step + 7.0f / 1366.0f, 0.5f), 2); // the interval itself still counts
}

TEST_F(InputTranslatorTest, SecondaryClickIsARightClickAndRestartsCounting) {
    EXPECT_EQ(downClicks(0.5f, 0.5f), 1);
    clock.advance(100ms);
    // The finger's count does not survive this click: the next tap comes 200 ms after the first,
    // at the same place, and would otherwise be a 2.
    EXPECT_EQ(translator.plan(SecondaryClickInput{0.5f, 0.25f}, R),
              (std::vector{at(Mouse{mouseMoved, leftButton, 0}, 2195, 256),
                           at(Mouse{rightMouseDown, rightButton, 1}, 2195, 256),
                           at(Mouse{rightMouseUp, rightButton, 1}, 2195, 256)}));
    clock.advance(100ms);
    EXPECT_EQ(downClicks(0.5f, 0.5f), 1);
}

TEST_F(InputTranslatorTest, ScrollPixels) {
    struct Case {
        const char* name;
        ScrollPhase phase;
        float dx, dy;
        DisplayRect r;
        std::vector<PlannedEvent> expected;
    };
    const DisplayRect wide{0, 0, 20000, 1001};
    const DisplayRect laptop{0, 0, 1512, 982};
    // Deltas are fractions of the rectangle: limited to -1..1, multiplied by its width or height,
    // capped at 16384 either way and rounded. Thus -7 becomes -1, then -20000, then -16384, and
    // -0.5 × 1001 = -500.5 becomes -501. A changed scroll whose two rounded deltas are 0 is
    // dropped, as with 0.00004 × 1512 = 0.06.
    const Case cases[] = {
        {"began moves the pointer",
         ScrollPhase::began,
         0.3f,
         0.3f,
         laptop,
         {at(Mouse{mouseMoved, leftButton, 0}, 756, 491)}},
        {"ended plans nothing", ScrollPhase::ended, 0.3f, 0.3f, laptop, {}},
        {"capped at 16384", ScrollPhase::changed, 1, 0, wide, {at(Scroll{16384, 0}, 10000, 500.5)}},
        {"deltas limited to one picture", ScrollPhase::changed, -7, 3, wide, {at(Scroll{-16384, 1001}, 10000, 500.5)}},
        {"half away from zero", ScrollPhase::changed, 0, -0.5f, wide, {at(Scroll{0, -501}, 10000, 500.5)}},
        {"0.06 pixels is nothing", ScrollPhase::changed, 0.00004f, 0, laptop, {}},
        {"zero on both axes", ScrollPhase::changed, 0, 0, laptop, {}},
        {"NaN counts as the low limit",
         ScrollPhase::changed,
         std::nanf(""),
         0,
         laptop,
         {at(Scroll{-1512, 0}, 756, 491)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(translator.plan(ScrollInput{c.phase, 0.5f, 0.5f, c.dx, c.dy}, c.r), c.expected);
    }
    EXPECT_FALSE(translator.fingerDown() || translator.pencilNear() || translator.pencilDown());
}

TEST_F(InputTranslatorTest, PencilSamples) {
    struct Step {
        const char* name;
        PencilPhase phase;
        bool predicted;
        float pressure;
        std::vector<PlannedEvent::Kind> expected; // all at the centre (2195, 512)
    };
    // One translator runs through the rows in order, so a row starts from the state the one above
    // left: away, near or pressed. Pressure is limited to 0..1 (1.7 gives 1, -1 gives 0) and reads
    // 0 when the tip lifts or hovers. A began while away enters first, without a move. The last
    // number in a Tablet is the click count.
    const Step steps[] = {
        {"ended while away plans nothing", PencilPhase::ended, false, 0.5f, {}},
        {"hover while away enters", PencilPhase::hover, false, 0.9f, {Proximity{true}, Tablet{mouseMoved, 0, 0, 0, 0}}},
        {"predicted samples are ignored", PencilPhase::began, true, 0.5f, {}},
        {"began presses", PencilPhase::began, false, 1.7f, {Tablet{leftMouseDown, 1, 0, 0, 1}}},
        {"moved drags", PencilPhase::moved, false, 0.25f, {Tablet{leftMouseDragged, 0.25, 0, 0, 1}}},
        {"hover lifts",
         PencilPhase::hover,
         false,
         0.25f,
         {Tablet{leftMouseUp, 0, 0, 0, 1}, Tablet{mouseMoved, 0, 0, 0, 0}}},
        {"moved while up plans nothing", PencilPhase::moved, false, 0.25f, {}},
        {"predicted ended is ignored", PencilPhase::ended, true, 0, {}},
        {"ended while near but up leaves", PencilPhase::ended, false, 0, {Proximity{false}}},
        // The same place at once: the second press is a double click.
        {"began while away enters and presses",
         PencilPhase::began,
         false,
         -1,
         {Proximity{true}, Tablet{leftMouseDown, 0, 0, 0, 2}}},
        {"cancelled lifts and leaves",
         PencilPhase::cancelled,
         false,
         0.5f,
         {Tablet{leftMouseUp, 0, 0, 0, 2}, Proximity{false}}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        // altitude π/2, azimuth 0: the tilt is about (0, 0); compare with a tolerance.
        auto list = pencil(s.phase, 0.5f, 0.5f, s.pressure, 1.5707963f, 0, s.predicted);
        // ASSERT leaves the test on a mismatch, which matters because the loop below indexes
        // s.expected by the size of list.
        ASSERT_EQ(list.size(), s.expected.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].location, (DisplayPoint{2195, 512}));
            if (auto* t = std::get_if<Tablet>(&list[i].kind)) {
                EXPECT_NEAR(t->tiltX, 0, 1e-6);
                EXPECT_NEAR(t->tiltY, 0, 1e-6);
                // The tilt was checked with a tolerance just above; zeroing it lets the exact
                // comparison below cover the other fields.
                t->tiltX = t->tiltY = 0;
            }
            EXPECT_EQ(list[i].kind, s.expected[i]) << i;
        }
    }
    EXPECT_FALSE(translator.pencilNear() || translator.pencilDown());
}

TEST_F(InputTranslatorTest, PencilTilt) {
    struct Case {
        float altitude, azimuth;
        double tiltX, tiltY;
    };
    // tiltX = cos(altitude) × cos(azimuth) and tiltY = cos(altitude) × sin(azimuth), so an upright
    // pencil gives (0, 0) and a flat one a length of 1. Without the lower limit on altitude, -0.5
    // would give cos(0.5) = 0.88 instead of 1.
    const Case cases[] = {
        {1.5707963f, 0, 0, 0},
        {0, 1.5707963f, 0, 1},
        {-0.5f, 0, 1, 0}, // a negative altitude counts as lying flat
        {0, 3.14159265f, -1, 0},
        {1.0471976f, 0, 0.5, 0}, // 60° up
        {0.5f, 0.5f, std::cos(0.5f) * std::cos(0.5f), std::cos(0.5f) * std::sin(0.5f)},
    };
    for (const auto& c : cases) {
        // A new translator per case, because entering plans a Proximity ahead of the Tablet just
        // once; with a shared one the second case would have a single event and no list[1].
        InputTranslator fresh(clock, [] { return 0.5; });
        auto list = fresh.plan(PencilInput{PencilPhase::hover, false, 0.5f, 0.5f, 1, c.altitude, c.azimuth}, R);
        ASSERT_EQ(list.size(), 2u);
        const auto& t = std::get<Tablet>(list[1].kind);
        EXPECT_NEAR(t.tiltX, c.tiltX, 1e-6) << c.altitude << " " << c.azimuth;
        EXPECT_NEAR(t.tiltY, c.tiltY, 1e-6) << c.altitude << " " << c.azimuth;
        EXPECT_EQ(t.pressure, 0); // hovering reports no pressure
    }
}

TEST_F(InputTranslatorTest, KeysCarryTheirTableAndModifierFlags) {
    // The flags describe the keys held after the event: a modifier's press includes its own flag
    // and its release no longer does. Key events are placed at the centre of the rectangle, (2195,
    // 512).
    EXPECT_EQ(key(KeyCode::shift, KeyPhase::down), (std::vector{at(Key{56, "shift", true, shiftFlag}, 2195, 512)}));
    EXPECT_TRUE(key(KeyCode::shift, KeyPhase::down).empty()); // a repeat
    EXPECT_EQ(key(KeyCode::command, KeyPhase::down),
              (std::vector{at(Key{55, "command", true, shiftFlag | commandFlag}, 2195, 512)}));
    EXPECT_EQ(key(KeyCode::left, KeyPhase::down),
              (std::vector{at(Key{123, "left", true, shiftFlag | commandFlag}, 2195, 512)}));
    EXPECT_EQ(key(KeyCode::shift, KeyPhase::up), (std::vector{at(Key{56, "shift", false, commandFlag}, 2195, 512)}));
    EXPECT_TRUE(key(KeyCode::tab, KeyPhase::up).empty()); // never pressed
    EXPECT_EQ(translator.modifierFlags(), commandFlag);
    EXPECT_EQ(translator.lastPoint(), (DisplayPoint{0, 0})); // keys never move it

    struct Entry {
        KeyCode key;
        std::uint16_t code;
        const char* name;
        std::uint64_t flag;
    };
    const Entry table[] = {{KeyCode::escape, 53, "escape", 0},
                           {KeyCode::tab, 48, "tab", 0},
                           {KeyCode::command, 55, "command", commandFlag},
                           {KeyCode::option, 58, "option", optionFlag},
                           {KeyCode::control, 59, "control", controlFlag},
                           {KeyCode::shift, 56, "shift", shiftFlag},
                           {KeyCode::left, 123, "left", 0},
                           {KeyCode::up, 126, "up", 0},
                           {KeyCode::down, 125, "down", 0},
                           {KeyCode::right, 124, "right", 0}};
    for (const auto& e : table) {
        EXPECT_EQ(InputTranslator::virtualKey(e.key), e.code);
        // Compares the text; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(InputTranslator::keyName(e.key), e.name);
        EXPECT_EQ(InputTranslator::modifierFlag(e.key), e.flag);
    }
}

TEST_F(InputTranslatorTest, ReleasesByAgeNonModifiersFirst) {
    key(KeyCode::command, KeyPhase::down);
    key(KeyCode::escape, KeyPhase::down);
    clock.advance(5s);
    key(KeyCode::right, KeyPhase::down);
    clock.advance(5s);
    // Held exactly 10 s: not older than 10 s.
    EXPECT_TRUE(translator.releases(10, false, clock.now(), {1, 2}).empty());
    clock.advance(1ms);
    // Escape goes before command, though pressed after it, and still carries commandFlag;
    // command's own release then has no flags. Releasing also takes both out of the held keys, so
    // right, held for about 5 s, is the one left.
    EXPECT_EQ(translator.releases(10, false, clock.now(), {1, 2}),
              (std::vector{at(Key{53, "escape", false, commandFlag}, 1, 2), at(Key{55, "command", false, 0}, 1, 2)}));
    EXPECT_EQ(translator.heldKeys().size(), 1u);
    // With true the age no longer counts: right is still under 10 s and is released anyway, at the
    // point passed in.
    EXPECT_EQ(translator.releases(10, true, clock.now(), {3, 4}), (std::vector{at(Key{124, "right", false, 0}, 3, 4)}));
    EXPECT_TRUE(translator.heldKeys().empty());
}

TEST_F(InputTranslatorTest, ReleaseAllLetsGoOfEverythingAtTheLastPoint) {
    EXPECT_TRUE(translator.releaseAll().empty());
    key(KeyCode::shift, KeyPhase::down);
    key(KeyCode::up, KeyPhase::down);
    touch(TouchPhase::began, 0.5f, 0.25f);
    pencil(PencilPhase::began, 0, 0); // moves the last point to (1512, 0)
    auto list = translator.releaseAll();
    // Ordinary keys come first, then modifiers, the button, the pencil's tip and its proximity, so
    // up is released with shift still flagged and the pencil lifts before it leaves. All sit at
    // the pencil's point, the last one planned, not at the finger's.
    EXPECT_EQ(list, (std::vector{at(Key{126, "up", false, shiftFlag}, 1512, 0), at(Key{56, "shift", false, 0}, 1512, 0),
                                 at(Mouse{leftMouseUp, leftButton, 1}, 1512, 0),
                                 at(Tablet{leftMouseUp, 0, 0, 0, 1}, 1512, 0), at(Proximity{false}, 1512, 0)}));
    EXPECT_FALSE(translator.fingerDown() || translator.pencilDown() || translator.pencilNear());
    EXPECT_TRUE(translator.releaseAll().empty());
    // The counters stay: a quick press nearby is a double click.
    clock.advance(100ms);
    // The finger's earlier press was at this same place 100 ms ago. The pencil press at the corner
    // in between did not disturb its count, so finger and pencil are counted apart.
    EXPECT_EQ(downClicks(0.5f, 0.25f), 2);
}

TEST_F(InputTranslatorTest, TheIntervalIsReadOnceAtTheFirstPress) {
    int reads = 0;
    InputTranslator counted(clock, [&reads] {
        ++reads;
        return 0.5;
    });
    // A key press needs no double-click interval, so the callback stays uncalled. The first touch
    // reads it, and the two later ones use the stored value.
    counted.plan(KeyInput{KeyCode::tab, KeyPhase::down}, R);
    EXPECT_EQ(reads, 0);
    for (int i = 0; i < 3; ++i) {
        counted.plan(TouchInput{TouchPhase::began, 0, 0.5f, 0.5f}, R);
        counted.plan(TouchInput{TouchPhase::ended, 0, 0.5f, 0.5f}, R);
    }
    EXPECT_EQ(reads, 1);
}

} // namespace
} // namespace kestrion
