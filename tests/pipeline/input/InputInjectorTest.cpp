/*
 * Drives an InputInjector with hand-made input events and checks what reaches a recording poster,
 * what is counted and what is logged. The fixture's send() numbers each event and passes it to
 * handle(), behind which the target display is looked up, presses are limited and events are
 * planned and posted. Clock, poster, display map and log lines belong to the fixture, so a test
 * can move time, change a display or clear the recordings between two sends. State builds up
 * inside a test, so the order of sends and clock advances matters.
 */
#include "Kestrion/pipeline/InputInjector.h"

#include "Kestrion/engine/MeasurementLog.h"
#include "platform/clock/VirtualClock.h"
#include "platform/events/RecordingEventPoster.h"
#include "support/TestJournal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <map>

namespace kestrion {
namespace {

using namespace EventCodes;
using namespace std::chrono_literals;

constexpr std::uint32_t display = 7;
const DisplayRect bounds{1512, 0, 1366, 1024};

class InputInjectorTest : public ::testing::Test {
protected:
    // Declaration order matters: make() copies poster and takes the address of clock while
    // injector is being initialised, so both must stand above it. Members are destroyed in
    // reverse, so the injector also goes before the clock, map and lines that its callbacks reach.
    VirtualClock clock;
    std::shared_ptr<RecordingEventPoster> poster = std::make_shared<RecordingEventPoster>();
    std::map<std::uint32_t, DisplayRect> online{{display, bounds}};
    std::vector<std::string> lines;
    std::unique_ptr<InputInjector> injector = make(InputInjector::Mode::live);
    // Not touched by injector->reset(). A send() after a reset would carry on from the old number
    // and show up as missing events, so the numbering test calls handle() with its own numbers.
    std::uint32_t sequence = 0;

    std::unique_ptr<InputInjector> make(InputInjector::Mode mode) {
        InputInjector::Environment env;
        env.poster = poster;
        env.displayBounds = [this](std::uint32_t id) -> std::optional<DisplayRect> {
            auto it = online.find(id);
            if (it == online.end()) return std::nullopt;
            return it->second;
        };
        env.clock = &clock;
        env.doubleClickInterval = [] { return 0.5; };
        env.log = [this](const std::string& line) { lines.push_back(line); };
        return std::make_unique<InputInjector>(mode, std::move(env));
    }
    // Pre-increment makes the first number 1, the value a new injector expects, so events sent
    // this way leave no gap. With the default offset no delay can be worked out and the log shows
    // a question mark.
    void send(const InputEvent& event, std::optional<std::uint32_t> target = display,
              std::optional<std::int64_t> offset = std::nullopt, std::uint64_t sent = 0) {
        injector->handle(++sequence, sent, event, target, offset);
    }
    void tap(float x = 0.5f, float y = 0.5f) {
        send(TouchInput{TouchPhase::began, 0, x, y});
        send(TouchInput{TouchPhase::ended, 0, x, y});
    }
    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) found.push_back(l);
        return found;
    }
};

TEST_F(InputInjectorTest, TouchLandsOnTheTargetDisplay) {
    send(TouchInput{TouchPhase::began, 0, 0.5f, 0.25f});
    ASSERT_EQ(poster->events.size(), 2u);
    EXPECT_EQ(poster->events[0], PostedEvent(PostedMouse{mouseMoved, leftButton, {2195, 256}, 0}));
    EXPECT_EQ(poster->events[1], PostedEvent(PostedMouse{leftMouseDown, leftButton, {2195, 256}, 1}));
    EXPECT_EQ(poster->targets.back(), bounds);
    EXPECT_EQ(injector->planned(), 2);
    EXPECT_EQ(injector->posted(), 2);
    EXPECT_EQ(injector->outside(), 0);
    EXPECT_TRUE(lines.empty()); // posted lines only when asked for
}

TEST_F(InputInjectorTest, SequenceAccounting) {
    struct Case {
        std::vector<std::uint32_t> sequences;
        std::int64_t missing, outOfOrder;
        std::uint32_t expected;
    };
    // Numbering starts at 1. In the first case 5 arrives when 3 is expected, so 3 and 4 count as
    // missing; the late 3 is then out of order but does not lower the missing count, and 6 moves
    // expected to 7. A repeated number is out of order too.
    const Case cases[] = {
        {{1, 2, 5, 3, 6}, 2, 1, 7},
        {{10}, 9, 0, 11},
        {{1, 1, 1}, 0, 2, 2},
        {{4294967295u}, 4294967294, 0, 1}, // s + 1 wraps to 0: expected stays
        {{4294967294u, 4294967295u}, 4294967293, 0, 4294967295u},
    };
    for (const auto& c : cases) {
        injector->reset();
        for (std::uint32_t s : c.sequences) injector->handle(s, 0, ScrollInput{ScrollPhase::ended}, display, {});
        EXPECT_EQ(injector->missing(), c.missing);
        EXPECT_EQ(injector->outOfOrder(), c.outOfOrder);
        EXPECT_EQ(injector->expected(), c.expected);
        EXPECT_EQ(injector->received(), static_cast<std::int64_t>(c.sequences.size()));
    }
    injector->reset();
    for (std::uint32_t s : {1u, 2u, 5u, 3u, 6u}) injector->handle(s, 0, ScrollInput{ScrollPhase::ended}, display, {});
    EXPECT_NE(injector->summary().find("numéros 1 à 6, 2 manquants, 1 hors d'ordre"), std::string::npos);
    // The upper number in the summary is expected - 1, so a fresh count reads 1 à 0. Number 0 lies
    // below the first expected 1: it counts as out of order and leaves that range as it was.
    injector->reset();
    EXPECT_NE(injector->summary().find("numéros 1 à 0,"), std::string::npos);
    injector->handle(0, 0, ScrollInput{ScrollPhase::ended}, display, {});
    EXPECT_NE(injector->summary().find("numéros 1 à 0, 0 manquants, 1 hors d'ordre"), std::string::npos);
}

TEST_F(InputInjectorTest, DelaysFollowTheClockOffset) {
    injector->setLogsPosted(true);
    clock.advance(10s);
    std::uint64_t now = clock.monotonicMicros();
    struct Case {
        std::uint64_t sent;
        std::optional<std::int64_t> offset;
        const char* text;
    };
    // The delay is now - (sent - offset), in microseconds, shown in milliseconds. First row: sent
    // - offset = now - 2500, which gives 2.50. A negative delay is kept. The last three rows do
    // not fit signed 64 bits: 2^63 is already too large, and 1 + 2^63 and 2^62 + 2^62 + 1 overflow
    // in sent - offset. They show a question mark and are not kept.
    const Case cases[] = {
        {now + 500'000 - 2'500, 500'000, "2.50"}, // the screen's clock runs 0.5 s ahead
        {now, 0, "0.00"},
        {now + 1'234, 0, "-1.23"},
        {now, std::nullopt, "?"},
        {std::uint64_t(1) << 63, 0, "?"},
        {1, std::numeric_limits<std::int64_t>::min(), "?"},
        {std::uint64_t(1) << 62, -(std::int64_t(1) << 62) - 1, "?"},
    };
    std::size_t kept = 0;
    for (const auto& c : cases) {
        lines.clear();
        send(ScrollInput{ScrollPhase::began, 0.5f, 0.5f}, display, c.offset, c.sent);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(", retard " + std::string(c.text) + " ms"), std::string::npos) << lines[0];
        if (std::string(c.text) != "?") ++kept;
        EXPECT_EQ(injector->delays().size(), kept);
    }
    // These ended scrolls plan nothing, yet their delays are recorded. The table left three, so
    // 603 have arrived in all and the size stops at 512.
    for (int i = 0; i < 600; ++i) send(ScrollInput{ScrollPhase::ended}, display, 0, now);
    EXPECT_EQ(injector->delays().size(), 512u);
}

TEST_F(InputInjectorTest, PostedLineNamesTheEventDisplayAndRect) {
    injector->setLogsPosted(true);
    send(TouchInput{TouchPhase::began, 0, 0.5f, 0.25f});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "entrée n° 1 postée : souris appui en (2195, 256), écran 7 (1512, 0, 1366 × 1024), retard ? ms");
}

TEST_F(InputInjectorTest, EventsOutsideTheDisplayAreNotPosted) {
    PlannedEvent away{PlannedEvent::Mouse{mouseMoved, leftButton, 0}, {2878, 10}}; // the right edge is outside
    injector->post(away, 42, display, bounds, "1.00");
    EXPECT_EQ(injector->outside(), 1);
    EXPECT_EQ(injector->planned(), 1);
    EXPECT_TRUE(poster->events.empty());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "entrée n° 42 : NON POSTÉE, souris déplacement en (2878, 10) tombe hors de l'écran 7 "
                        "(1512, 0, 1366 × 1024)");
    // Keys skip the test.
    injector->post(PlannedEvent{PlannedEvent::Key{53, "escape", true, 0}, {-1e9, -1e9}}, 43, display, bounds, "?");
    EXPECT_EQ(poster->events.size(), 1u);

    // Both counters rise for the one event, so outside and withheld overlap and cannot be added
    // up. The line about an event outside the display is written in live mode but not in inactive
    // mode.
    auto inactive = make(InputInjector::Mode::inactive);
    lines.clear();
    inactive->post(away, 42, display, bounds, "1.00");
    EXPECT_EQ(inactive->outside(), 1);
    EXPECT_EQ(inactive->withheld(), 1);
    EXPECT_TRUE(lines.empty());

    // A rectangle narrower than half a point holds none of its own screen points.
    online[display] = DisplayRect{10, 10, 0.25, 100};
    lines.clear();
    // x = 10 + 0.5 × 0.25 = 10.125 is lowered to half a point below the right edge, 10.25 - 0.5 =
    // 9.75, which lies left of 10. The move, the right press and the right release all fall
    // outside: 1 + 3 = 4.
    send(SecondaryClickInput{0.5f, 0.5f});
    EXPECT_EQ(injector->outside(), 4);
    EXPECT_EQ(linesStartingWith("entrée n° ").size(), 3u);
}

TEST_F(InputInjectorTest, InactiveModeCountsButPostsNothing) {
    injector = make(InputInjector::Mode::inactive);
    send(TouchInput{TouchPhase::began, 0, 0.5f, 0.25f});
    EXPECT_EQ(injector->planned(), 2);
    EXPECT_EQ(injector->withheld(), 2);
    EXPECT_EQ(injector->posted(), 0);
    EXPECT_TRUE(poster->events.empty());
    // The translator follows anyway: the finger is down.
    EXPECT_TRUE(injector->translator().fingerDown());
    injector->interruptGesture(display);
    EXPECT_EQ(injector->withheld(), 3);
    injector->interruptGesture(std::nullopt);
    EXPECT_TRUE(poster->events.empty());
}

TEST_F(InputInjectorTest, PressesAreLimitedToTwentyPerSecond) {
    // Taps fall at 0, 10, … 240 ms. The first 20, up to 190 ms, fill the one-second window and the
    // five from 200 ms on are refused.
    for (int i = 0; i < 25; ++i) {
        tap();
        clock.advance(10ms);
    }
    // 20 admitted taps post a move, a down and an up each.
    EXPECT_EQ(poster->events.size(), 60u);
    EXPECT_EQ(injector->clicksRefused(), 5);
    EXPECT_EQ(lines, (std::vector<std::string>{"entrée : clic refusé, plus de 20 clics par seconde (1 refusés)"}));
    EXPECT_FALSE(injector->translator().fingerDown());

    // A refused press drops its whole gesture, ended included.
    send(TouchInput{TouchPhase::began, 0, 0.5f, 0.5f});
    send(TouchInput{TouchPhase::moved, 0, 0.6f, 0.5f});
    send(TouchInput{TouchPhase::ended, 0, 0.6f, 0.5f});
    EXPECT_EQ(poster->events.size(), 60u);

    // Five refusals from the loop, one from the gesture above and these 94 make 100. A line is
    // written at the first refusal and at the hundredth, not in between.
    for (int i = 0; i < 94; ++i) send(SecondaryClickInput{0.5f, 0.5f});
    EXPECT_EQ(injector->clicksRefused(), 100);
    EXPECT_EQ(lines.back(), "entrée : clic refusé, plus de 20 clics par seconde (100 refusés)");
    EXPECT_EQ(lines.size(), 2u);

    // The window rolls: a second after the first press, one more is allowed.
    clock.advance(1s - 250ms + 1us);
    // The clock now stands 1 s + 1 µs after the first press, so that press has left the window
    // while the one at 10 ms is still in it. Refused presses took no slot; had they done so, no
    // room would be free here.
    EXPECT_TRUE(injector->allowClick());
    EXPECT_FALSE(injector->allowClick());
}

TEST_F(InputInjectorTest, OnlyPressesCount) {
    // The clock stands still through this test, so nothing leaves the window and these 20 key
    // presses keep it full. What follows without a refusal therefore needs no slot: a key release,
    // a scroll, a hover and a second finger's began.
    for (int i = 0; i < 20; ++i) {
        send(KeyInput{KeyCode::tab, KeyPhase::down}); // repeats plan nothing but count
    }
    EXPECT_EQ(injector->clicksRefused(), 0);
    send(KeyInput{KeyCode::tab, KeyPhase::up});
    send(ScrollInput{ScrollPhase::changed, 0.5f, 0.5f, 0.1f, 0});
    send(PencilInput{PencilPhase::hover, false, 0.5f, 0.5f});
    send(TouchInput{TouchPhase::began, 1, 0.5f, 0.5f});
    EXPECT_EQ(injector->clicksRefused(), 0);
    send(TouchInput{TouchPhase::began, 0, 0.5f, 0.5f});
    send(PencilInput{PencilPhase::began, false, 0.5f, 0.5f});
    send(KeyInput{KeyCode::escape, KeyPhase::down});
    EXPECT_EQ(injector->clicksRefused(), 3);
}

TEST_F(InputInjectorTest, TwoBegansWithoutAnEndCountOnePress) {
    send(TouchInput{TouchPhase::began, 0, 0.5f, 0.5f});
    // The finger is already down, so this began takes no slot: 1 + 19 = 20 fills the window and
    // the next call is refused.
    send(TouchInput{TouchPhase::began, 0, 0.5f, 0.5f});
    for (int i = 0; i < 19; ++i) EXPECT_TRUE(injector->allowClick());
    EXPECT_FALSE(injector->allowClick());
}

TEST_F(InputInjectorTest, AnOfflineDisplayRefusesAndReleasesAtThePointer) {
    send(TouchInput{TouchPhase::began, 0, 0.5f, 0.25f});
    poster->events.clear();
    poster->pointer = DisplayPoint{77, 88};
    // Display 99 is not in online. The move is refused, and since the finger still holds the
    // button, a release is posted where the pointer is. The posted count becomes 2 + 1 = 3.
    send(TouchInput{TouchPhase::moved, 0, 0.6f, 0.25f}, 99);
    EXPECT_EQ(injector->refused(), 1);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "entrée : geste interrompu et écran visé hors ligne, 1 relâchement(s) de sécurité à la "
                         "position du pointeur"}));
    ASSERT_EQ(poster->events.size(), 1u);
    EXPECT_EQ(poster->events[0], PostedEvent(PostedMouse{leftMouseUp, leftButton, {77, 88}, 1}));
    EXPECT_EQ(injector->posted(), 3);

    // No pointer to read: (0, 0). Nothing held afterwards: nothing more is logged.
    send(KeyInput{KeyCode::shift, KeyPhase::down});
    poster->pointer.reset();
    send(ScrollInput{ScrollPhase::began}, std::nullopt);
    EXPECT_EQ(poster->events.back(), PostedEvent(PostedKey{56, false, 0}));
    send(ScrollInput{ScrollPhase::began}, 0);
    EXPECT_EQ(injector->refused(), 3);
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(InputInjectorTest, SafetyReleaseOnTheDisplayBringsEventsInside) {
    injector->interruptGesture(display);
    EXPECT_TRUE(lines.empty()); // nothing held, nothing logged

    injector->setLogsPosted(true);
    send(KeyInput{KeyCode::command, KeyPhase::down});
    send(TouchInput{TouchPhase::began, 0, 1, 1}); // (2877.5, 1023.5)
    lines.clear();
    poster->events.clear();
    online[display] = DisplayRect{0, 0, 1000, 800}; // the display moved and shrank
    // The remembered point (2877.5, 1023.5) lies outside the new rectangle, so the release is
    // pulled to half a point inside its edges: 1000 - 0.5 and 800 - 0.5. The key goes before the
    // button.
    injector->interruptGesture(display);
    ASSERT_EQ(poster->events.size(), 2u);
    EXPECT_EQ(poster->events[0], PostedEvent(PostedKey{55, false, 0}));
    EXPECT_EQ(poster->events[1], PostedEvent(PostedMouse{leftMouseUp, leftButton, {999.5, 799.5}, 1}));
    // These releases answer no received event, so they carry number 0 and a dash for the delay.
    // Coordinates are rounded in the text, 999.5 to 1000, while the posted point keeps its half.
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "entrée : geste interrompu, 2 relâchement(s) de sécurité sur l'écran 7",
                  "entrée n° 0 postée : touche command relâchée, écran 7 (0, 0, 1000 × 800), retard — ms",
                  "entrée n° 0 postée : souris relâché en (1000, 800), écran 7 (0, 0, 1000 × 800), retard — ms"}));
    EXPECT_FALSE(injector->translator().fingerDown());
    EXPECT_TRUE(injector->translator().heldKeys().empty());
}

TEST_F(InputInjectorTest, KeysHeldLongerThanTenSecondsAreReleased) {
    send(KeyInput{KeyCode::shift, KeyPhase::down});
    clock.advance(5s);
    send(KeyInput{KeyCode::tab, KeyPhase::down});
    poster->events.clear();
    clock.advance(5s);
    injector->releaseHeldKeys(display); // shift held exactly 10 s
    EXPECT_TRUE(poster->events.empty());
    clock.advance(1s);
    // Shift has been held 11 s and goes; tab, pressed 5 s later, has been held 6 s and stays.
    injector->releaseHeldKeys(display);
    EXPECT_EQ(lines, (std::vector<std::string>{"entrée : 1 touche(s) tenue(s) plus de 10 s, relâchée(s)"}));
    EXPECT_EQ(poster->events, (std::vector<PostedEvent>{PostedKey{56, false, 0}}));
    // The display went away: the rest is released at the pointer.
    clock.advance(5s);
    poster->pointer = DisplayPoint{3, 4};
    injector->releaseHeldKeys(12345);
    EXPECT_EQ(poster->events.back(), PostedEvent(PostedKey{48, false, 0}));
    EXPECT_EQ(lines.size(), 2u);
    injector->releaseHeldKeys(display);
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(InputInjectorTest, ScrollMovesThePointerOnlyWhenItIsAwayFromTheEvent) {
    struct Case {
        DisplayPoint pointer;
        std::size_t events;
    };
    // The event lies at (2195, 512). A pointer 0.8 points off on one axis is left alone; one 1.5
    // points off is moved to the event first, and that move counts as a posted event of its own.
    const Case cases[] = {{{2195.8, 512}, 1}, {{2195, 511.2}, 1}, {{2196.5, 512}, 2}, {{2195, 510.5}, 2}};
    for (const auto& c : cases) {
        poster->events.clear();
        poster->pointer = c.pointer;
        std::int64_t before = injector->posted();
        send(ScrollInput{ScrollPhase::changed, 0.5f, 0.5f, 12.0f / 1366, -30.0f / 1024});
        ASSERT_EQ(poster->events.size(), c.events);
        EXPECT_EQ(injector->posted() - before, static_cast<std::int64_t>(c.events));
        // The vertical delta stands first here, while the translator's Scroll has the horizontal
        // one first. -30/1024 of the height gives -30 and 12/1366 of the width gives 12.
        EXPECT_EQ(poster->events.back(), PostedEvent(PostedScroll{{2195, 512}, -30, 12}));
        if (c.events == 2) {
            EXPECT_EQ(poster->events[0], PostedEvent(PostedMouse{mouseMoved, leftButton, {2195, 512}, 0}));
        }
    }
}

TEST_F(InputInjectorTest, SummaryLine) {
    EXPECT_EQ(injector->summary(),
              "entrée : 0 événements reçus, numéros 1 à 0, 0 manquants, 0 hors d'ordre, 0 événements Mac prévus dont "
              "0 hors de l'écran visé, 0 postés, 0 retenus faute d'autorisation, 0 refusés faute d'écran, 0 clics "
              "refusés par la limite de débit, retard écran → Mac (0 derniers) médian ? p95 ? max ? ms");
    clock.advance(1s);
    std::uint64_t now = clock.monotonicMicros();
    // Sorted, the delays are 1, 2, 3 and 4 ms. With this even count the median is the upper of the
    // two middle values, 3.00, not their mean, and p95 lands on the last one.
    for (std::uint64_t d : {4000u, 1000u, 3000u, 2000u}) send(ScrollInput{ScrollPhase::ended}, display, 0, now - d);
    EXPECT_EQ(injector->summary(),
              "entrée : 4 événements reçus, numéros 1 à 4, 0 manquants, 0 hors d'ordre, 0 événements Mac prévus dont "
              "0 hors de l'écran visé, 0 postés, 0 retenus faute d'autorisation, 0 refusés faute d'écran, 0 clics "
              "refusés par la limite de débit, retard écran → Mac (4 derniers) médian 3.00 p95 4.00 max 4.00 ms");
}

TEST_F(InputInjectorTest, ResetStartsCountersOverAndKeepsTheMode) {
    injector->setMode(InputInjector::Mode::inactive);
    injector->setLogsPosted(true);
    send(TouchInput{TouchPhase::began, 0, 0.5f, 0.5f}, display, 0, 5);
    send(ScrollInput{}, 123);
    injector->reset();
    EXPECT_EQ(injector->summary(), make(InputInjector::Mode::live)->summary());
    EXPECT_EQ(injector->mode(), InputInjector::Mode::inactive);
    EXPECT_TRUE(injector->logsPosted());
    EXPECT_FALSE(injector->translator().fingerDown());
}

TEST_F(InputInjectorTest, RectanglesAreDescribedTruncated) {
    // Numbers are cut toward zero rather than floored, so -1512.7 gives -1512, and -0.7 gives 0
    // without a minus sign.
    EXPECT_EQ(InputInjector::describeRect({-1512.7, 0, 1512.7, 982.5}), "(-1512, 0, 1512 × 982)");
    EXPECT_EQ(InputInjector::describeRect({-0.7, 0.9, 0.5, 3}), "(0, 0, 0 × 3)");
}

TEST_F(InputInjectorTest, DisplaysWithoutBoundsAreNotTargets) {
    // Id 0 is turned down by the injector itself, since the map does hold a full rectangle for it.
    // Display 8 fails on its zero width, and 9 is absent from the map.
    online[0] = bounds;
    online[8] = DisplayRect{100, 100, 0, 50};
    EXPECT_FALSE(injector->displayBounds(0));
    EXPECT_FALSE(injector->displayBounds(8));
    EXPECT_FALSE(injector->displayBounds(9));
    EXPECT_EQ(injector->displayBounds(display), bounds);
}

TEST(InputInjectorLog, LinesGoToTheLogItIsGiven) {
    MeasurementLog::LogCapture capture;
    VirtualClock clock;
    InputInjector::Environment env;
    env.clock = &clock;
    env.log = [](const std::string& line) { test::journal().write(line); };
    InputInjector injector(InputInjector::Mode::live, env);
    // env has neither poster nor displayBounds set. With no way to find a display, both events are
    // refused before anything needs posting.
    injector.handle(1, 0, TouchInput{TouchPhase::began, 0, 0.5f, 0.5f}, 1, {});
    injector.interruptGesture(std::nullopt); // nothing held: no display was found
    injector.handle(2, 0, KeyInput{KeyCode::tab, KeyPhase::down}, std::nullopt, {});
    EXPECT_EQ(injector.refused(), 2);
    for (int i = 0; i < 25; ++i) injector.allowClick();
    auto found = capture.linesStartingWith("entrée : clic refusé");
    EXPECT_EQ(found.size(), 1u);
}

} // namespace
} // namespace kestrion
