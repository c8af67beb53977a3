/*
 * Runs the host engine against a fake display layout, a scripted frame source and a simulated
 * screen, and checks the statuses the screen receives together with the French log lines. A
 * typical test starts the rig, links the screen, shows or requests a display, changes one thing,
 * then runs the queued work before reading the results. Statuses and captured lines pile up during
 * a test, so many tests note the status count or clear the capture right before the step they
 * study. The parameterized suites repeat one such path over several display layouts.
 */
#include "engine/display/support/DisplayScenes.h"
#include "engine/support/EngineRig.h"

#include "kit/SessionRequest.h"

#include <gtest/gtest.h>

namespace kestrion::test {
namespace {

using namespace std::chrono_literals;
using Placement = FakeDisplayLayout::Placement;

// ---- Scenes --------------------------------------------------------------------------

// The next start of the source is refused for want of the screen-recording
// permission: the request stays pending and nothing is starting.
void refuseNextStart(EngineRig& rig) {
    // The error serves for one start only, so it has to be set again before each start that must
    // fail, and set before the request that triggers that start.
    rig.source->nextFailure = SourceError{streamError::domain, streamError::notAllowed, "not allowed"};
}

// A status from the application that differs from the previous one, so it goes out.
void nudgeStatus(EngineRig& rig) {
    std::vector<HostStatus> sent = rig.screen().statuses();
    HostStatus status;
    // The choice depends on the last status the screen received: available turns into required,
    // anything else, or no status at all, turns into available. Two nudges in a row therefore
    // still differ. The other fields keep their default values.
    status.update = !sent.empty() && sent.back().update == UpdateState::available ? UpdateState::required
                                                                                  : UpdateState::available;
    rig.engine->update(status);
    rig.run();
}

std::vector<HostStatus> statusesAfter(EngineRig& rig, std::size_t first) {
    std::vector<HostStatus> all = rig.screen().statuses();
    // The start is held to the size of the list, so a count larger than the list gives an empty
    // result instead of an iterator past the end.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
}

// Each test gets its own rig, not yet started, so that a test can install callbacks before calling
// start().
class HostStatusTest : public ::testing::Test {
protected:
    EngineRig rig;
};

// ---- Placement ------------------------------------------------------------------

struct PlacementCase {
    const char* name;
    DisplayRect main;
    DisplaySide wanted;
    std::int32_t x;
    std::int32_t y;
    // The whole log line expected, including the frame found once the placement is answered.
    const char* line;
};

class PlacementTest : public HostStatusTest, public ::testing::WithParamInterface<PlacementCase> {};

// Follows one placement from the wanted side to what the screen is told: the coordinates asked of
// the layout, the log line, and the side in the last status. All three must agree.
TEST_P(PlacementTest, PutsTheVirtualDisplayAgainstTheMainDisplayOnTheWantedSide) {
    const PlacementCase& c = GetParam();
    rig.start();
    // The main display's bounds and the wanted side must be in place before the display is shown,
    // since the placement is worked out from them when the display starts.
    rig.layout->setDisplay(EngineRig::mainDisplay, {c.main});
    rig.engine->setWantedSide(c.wanted);
    linkScreen(rig);
    showDisplay(rig);

    std::vector<Placement> placed = rig.layout->placements();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].display, ScriptedFrameSource::virtualDisplay);
    EXPECT_EQ(placed[0].x, c.x);
    EXPECT_EQ(placed[0].y, c.y);
    EXPECT_EQ(rig.lines("écran virtuel : "), std::vector<std::string>{c.line});
    ASSERT_FALSE(rig.screen().statuses().empty());
    EXPECT_EQ(rig.screen().statuses().back().displaySide, c.wanted);
    const std::string sideWord = c.wanted == DisplaySide::left ? "gauche" : "droite";
    // Exactly one such line is expected: the status that first carries the side logs it, and later
    // ones with the same side must not repeat it.
    EXPECT_EQ(rig.lines("session : l'écran étendu est à "),
              std::vector<std::string>{"session : l'écran étendu est à " + sideWord +
                                       " de l'écran principal, dit à l'écran"});
}

// On the right, x is the main display's x plus its width; on the left, it is the main display's x
// minus the 1366 of the virtual one. The cut comes after that sum: 100.7 - 1366 = -1265.3 gives
// -1265, where cutting 100.7 first would give -1266. Cutting toward zero also turns -50.2 into
// -50, where rounding down would give -51.
INSTANTIATE_TEST_SUITE_P(
    Sides, PlacementTest,
    ::testing::Values(
        PlacementCase{"right",
                      {0, 0, 1920, 1080},
                      DisplaySide::right,
                      1920,
                      0,
                      "écran virtuel : posé à droite de l'écran principal (accepté), cadre (1920, 0, 1366 × 1024)"},
        PlacementCase{"left",
                      {0, 0, 1920, 1080},
                      DisplaySide::left,
                      -1366,
                      0,
                      "écran virtuel : posé à gauche de l'écran principal (accepté), cadre (-1366, 0, 1366 × 1024)"},
        // Coordinates are cut toward zero, as 32-bit integers.
        PlacementCase{"rightOffset",
                      {100.7, -50.2, 1920, 1080},
                      DisplaySide::right,
                      2020,
                      -50,
                      "écran virtuel : posé à droite de l'écran principal (accepté), cadre (2020, -50, 1366 × 1024)"},
        PlacementCase{"leftOffset",
                      {100.7, -50.2, 1920, 1080},
                      DisplaySide::left,
                      -1265,
                      -50,
                      "écran virtuel : posé à gauche de l'écran principal (accepté), cadre (-1265, -50, 1366 × 1024)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostStatusTest, ARefusedPlacementStillCountsAndReportsTheSideActuallyFound) {
    rig.start();
    rig.layout->refusePlacement(true);
    rig.engine->setWantedSide(DisplaySide::left);
    linkScreen(rig);
    showDisplay(rig);

    // The line names the side that was asked, left, but the frame is the one read back from the
    // layout, still at x = 1920. The status is built from that frame and not from the wish.
    EXPECT_EQ(
        rig.lines("écran virtuel : "),
        std::vector<std::string>{
            "écran virtuel : posé à gauche de l'écran principal (refusé par macOS), cadre (1920, 0, 1366 × 1024)"});
    // Placed all the same: a side goes out, the one where the display stayed, right of the main one.
    EXPECT_EQ(rig.screen().statuses().back().displaySide, DisplaySide::right);
}

TEST_F(HostStatusTest, CoordinatesBeyondThirtyTwoBitsAreHeldAtTheLimit) {
    rig.start();
    // The right-hand x would be 3e9 + 1920, above the 2147483647 a 32-bit integer can hold, and y
    // is below the lowest one. Converting such a double directly would be undefined behavior in
    // C++, so the values must be limited before the conversion.
    rig.layout->setDisplay(EngineRig::mainDisplay, {{3e9, -3e9, 1920, 1080}});
    linkScreen(rig);
    showDisplay(rig);
    std::vector<Placement> placed = rig.layout->placements();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].x, 2147483647);
    // Written as a subtraction because 2147483648 does not fit in a 32-bit int literal.
    EXPECT_EQ(placed[0].y, -2147483647 - 1);
}

TEST_F(HostStatusTest, OnlyTheLatestOfTwoPlacementAttemptsCounts) {
    rig.start();
    linkScreen(rig);
    showDisplay(rig);
    rig.capture.clear();
    // Two side changes from the screen, read together: both placements are on
    // their way before either is answered.
    SessionRequest left;
    left.side = DisplaySide::left;
    SessionRequest right;
    right.side = DisplaySide::right;
    // There must be no run between the two sends, or the first placement could be answered before
    // the second is asked for and the test would no longer cover the overlap.
    rig.screen().send(left.wireMessage());
    rig.screen().send(right.wireMessage());
    rig.run();

    std::vector<Placement> placed = rig.layout->placements();
    // The first placement comes from the start of the display, the other two from the side
    // changes. Both changes reach the layout; what is dropped is the answer to the older one,
    // which is why a single line is logged below.
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[1].x, -1366);
    EXPECT_EQ(placed[2].x, 1920);
    EXPECT_EQ(rig.lines("écran virtuel : "),
              std::vector<std::string>{
                  "écran virtuel : posé à droite de l'écran principal (accepté), cadre (1920, 0, 1366 × 1024)"});
    EXPECT_EQ(rig.screen().statuses().back().displaySide, DisplaySide::right);
}

TEST_F(HostStatusTest, APlacementAnsweredAfterTheDisplayEndedIsDropped) {
    rig.start();
    linkScreen(rig);
    // Holding the start lets the test decide when it is answered, and so put the stop between that
    // answer and the placement's.
    rig.source->holdStarts = true;
    requestDisplay(rig);
    // The start is answered and the display stopped from the Mac before the
    // placement's main-thread half runs.
    rig.source->finishStart();
    rig.engine->stopDisplayFromMac();
    rig.run();

    // The placement itself was carried out by the layout. Only its answer comes too late, so it
    // leaves neither a log line nor a side in any status.
    EXPECT_EQ(rig.layout->placements().size(), 1u);
    EXPECT_EQ(rig.lines("session : affichage arrêté"),
              std::vector<std::string>{"session : affichage arrêté depuis le Mac"});
    EXPECT_TRUE(rig.lines("écran virtuel : ").empty());
    for (const HostStatus& status : rig.screen().statuses()) EXPECT_FALSE(status.displaySide.has_value());
}

TEST_F(HostStatusTest, MirroringPlacesNothingAndNeverReportsASideOrThePointer) {
    rig.start();
    linkScreen(rig);
    showDisplay(rig, DisplayModeRequest::mirror);
    // This point is on the main display. The tick that follows gives the engine a chance to look
    // at the pointer, so the false checked below is not merely due to the pointer never being
    // watched.
    rig.layout->setPointer(DisplayPoint{10, 10});
    rig.advance(100ms);

    EXPECT_TRUE(rig.layout->placements().empty());
    EXPECT_TRUE(rig.source->mirror());
    ASSERT_FALSE(rig.screen().statuses().empty());
    for (const HostStatus& status : rig.screen().statuses()) {
        EXPECT_FALSE(status.displaySide.has_value());
        EXPECT_FALSE(status.pointer);
    }
    EXPECT_EQ(rig.screen().statuses().back().displayMode, DisplayModeRequest::mirror);
}

// ---- The side rule ------------------------------------------------------------------

struct SideCase {
    const char* name;
    // The bounds come first, then whether the display is online, then whether it is mirrored. Left
    // out, the two flags mean online and not mirrored.
    FakeDisplayLayout::Display display;
    // Empty when the status must carry no side at all.
    std::optional<DisplaySide> side;
};

class SideRuleTest : public HostStatusTest, public ::testing::WithParamInterface<SideCase> {};

TEST_P(SideRuleTest, ComparesTheMidpointsOfAnOnlineUnmirroredDisplay) {
    rig.start();
    linkScreen(rig);
    showDisplay(rig);
    // This replaces the position that the start gave the virtual display. The nudge then forces a
    // new status out, whose side has to be worked out from the layout as it is now.
    rig.layout->setDisplay(ScriptedFrameSource::virtualDisplay, GetParam().display);
    nudgeStatus(rig);
    EXPECT_EQ(rig.screen().statuses().back().displaySide, GetParam().side);
}

// The main display spans x from 0 to 1920, so its midpoint is 960. A display 1920 wide placed at x
// = 0 has the same midpoint and counts as right; moved to x = -1 its midpoint is 959.5 - 0.5 =
// 959, which is left. An empty width gives no side, even at x = 1920.
INSTANTIATE_TEST_SUITE_P(Layouts, SideRuleTest,
                         ::testing::Values(SideCase{"right", {{1920, 0, 1366, 1024}}, DisplaySide::right},
                                           SideCase{"left", {{-1366, 0, 1366, 1024}}, DisplaySide::left},
                                           // Equal midpoints (the display below the main one) count as right.
                                           SideCase{"belowCountsRight", {{0, 1080, 1920, 1080}}, DisplaySide::right},
                                           SideCase{"slightlyLeft", {{-1, 1080, 1920, 1080}}, DisplaySide::left},
                                           SideCase{"offline", {{1920, 0, 1366, 1024}, false, false}, std::nullopt},
                                           SideCase{"mirrored", {{1920, 0, 1366, 1024}, true, true}, std::nullopt},
                                           SideCase{"emptyBounds", {{1920, 0, 0, 1024}}, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostStatusTest, NoSideBeforeThePlacementIsAnswered) {
    rig.start();
    linkScreen(rig);
    rig.source->holdStarts = true;
    requestDisplay(rig);
    // Counted while the start is still held, so that only the statuses caused by the start and by
    // its placement remain in the list.
    const std::size_t before = rig.screen().statuses().size();
    rig.source->finishStart();
    rig.run();

    // The status of the start goes before the placement is answered, without a
    // side; the placement's answer brings it.
    std::vector<HostStatus> sent = statusesAfter(rig, before);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].displaySide, std::nullopt);
    EXPECT_EQ(sent[1].displaySide, DisplaySide::right);
}

// ---- What the status carries -------------------------------------------------------

TEST_F(HostStatusTest, OutsideADisplayTheApplicationsModeAndSizeGoOut) {
    rig.start();
    linkScreen(rig);
    // This size must not be the one sent: without a request or a display, the size in the
    // application's own status, larger, wins. The next test sets up the same conflict with a
    // request pending and expects the opposite.
    rig.engine->choose(std::nullopt, DisplaySize::moreSpace);
    rig.engine->update(HostStatus(PermissionState::granted, PermissionState::denied, UpdateState::none,
                                  DisplayModeRequest::mirror, DisplaySize::larger));
    rig.run();

    HostStatus sent = rig.screen().statuses().back();
    EXPECT_EQ(sent.screenRecording, PermissionState::granted);
    EXPECT_EQ(sent.input, PermissionState::denied);
    EXPECT_EQ(sent.displayMode, DisplayModeRequest::mirror);
    EXPECT_EQ(sent.displaySize, DisplaySize::larger);
    EXPECT_FALSE(sent.displaySide.has_value());
}

TEST_F(HostStatusTest, WithARequestPendingItsModeAndTheChosenSizeGoOutOnEveryCall) {
    rig.start();
    linkScreen(rig);
    rig.engine->choose(std::nullopt, DisplaySize::moreSpace);
    // The mode and size given here conflict with the request's mirror and with the chosen
    // moreSpace, so the values checked below can only come from the request and the choice.
    rig.engine->update(HostStatus(PermissionState::unknown, PermissionState::unknown, UpdateState::none,
                                  DisplayModeRequest::extend, DisplaySize::larger));
    rig.run();
    const std::size_t before = rig.screen().statuses().size();
    refuseNextStart(rig);
    requestDisplay(rig, DisplayModeRequest::mirror);
    refuseNextStart(rig);
    requestDisplay(rig, DisplayModeRequest::mirror);

    std::vector<HostStatus> sent = statusesAfter(rig, before);
    // Sent on every call, changed or not.
    ASSERT_EQ(sent.size(), 2u);
    // An equal second status shows that, while a request is pending, statuses are not held back
    // for being unchanged, unlike an equal status coming from the application.
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_EQ(sent[0].displayMode, DisplayModeRequest::mirror);
    EXPECT_EQ(sent[0].displaySize, DisplaySize::moreSpace);
}

TEST_F(HostStatusTest, WithoutAConnectionTheSideIsStillNotedAndLogged) {
    rig.start();
    linkScreen(rig);
    showDisplay(rig);
    // The quit lets go of the connection; the display stays until the process ends.
    rig.engine->stopForQuit();
    rig.run();
    // Taken after the quit has run, so that a status sent on the way out is not mistaken for one
    // caused by the move.
    const std::size_t before = rig.screen().statuses().size();
    rig.capture.clear();

    // Display changes are still followed after the quit. The side is worked out and logged as
    // usual, though no status reaches the screen.
    rig.layout->moveByPerson(ScriptedFrameSource::virtualDisplay, -1366, 0);
    rig.run();
    EXPECT_EQ(rig.lines("session : l'écran étendu est à "),
              std::vector<std::string>{"session : l'écran étendu est à gauche de l'écran principal, dit à l'écran"});
    // Noted: the same side again is not told twice.
    rig.layout->moveByPerson(ScriptedFrameSource::virtualDisplay, -1366, 100);
    rig.run();
    EXPECT_EQ(rig.lines("session : l'écran étendu est à ").size(), 1u);
    EXPECT_EQ(rig.screen().statuses().size(), before);
}

// ---- Status from the application ---------------------------------------------------

TEST_F(HostStatusTest, AnEqualStatusFromTheApplicationSendsAndLogsNothing) {
    rig.start();
    linkScreen(rig);
    const HostStatus status(PermissionState::granted, PermissionState::granted, UpdateState::available, std::nullopt,
                            std::nullopt);
    rig.engine->update(status);
    rig.run();
    // The first update has been handled in full by now, so the counts and lines checked below
    // belong to the second, equal one.
    const std::size_t before = rig.screen().statuses().size();
    rig.capture.clear();

    rig.engine->update(status);
    rig.run();
    EXPECT_EQ(rig.screen().statuses().size(), before);
    EXPECT_TRUE(rig.capture.lines().empty());
}

TEST_F(HostStatusTest, InputWithdrawnSwitchesTheInjectorToInactiveAndSaysSo) {
    rig.start();
    linkScreen(rig);
    showDisplay(rig);
    HostStatus next(PermissionState::granted, PermissionState::granted, UpdateState::none, std::nullopt, std::nullopt);
    rig.engine->update(next);
    rig.run();
    rig.screenSays(touchBegan(1));
    // Live: the touch reaches the desktop.
    ASSERT_FALSE(rig.poster->events.empty());
    const std::size_t before = rig.screen().statuses().size();
    rig.capture.clear();

    // Only the input permission changes, which keeps the other fields from being the reason for
    // the new status.
    next.input = PermissionState::denied;
    rig.engine->update(next);
    rig.run();
    EXPECT_EQ(rig.lines("entrée : toucher"), std::vector<std::string>{"entrée : toucher denied, mode inactif"});
    std::vector<HostStatus> sent = statusesAfter(rig, before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].input, PermissionState::denied);
    // Inactive: the touch is counted and withheld, nothing reaches the desktop.
    std::size_t posts = rig.poster->events.size();
    // The same kind of touch reached the desktop a moment ago, so the unchanged number of posts is
    // due to the withdrawn permission alone.
    rig.screenSays(touchBegan(2));
    EXPECT_EQ(rig.poster->events.size(), posts);
    rig.advance(1s);
    // The two events are the touch posted while live and the one withheld since: the count runs on
    // across the change of mode.
    std::vector<std::string> summary = rig.lines("entrée : 2 événements reçus");
    ASSERT_EQ(summary.size(), 1u);
    // The leading space matters: without it, a count such as 10 would also match, because it ends
    // in 0.
    EXPECT_EQ(summary[0].find(" 0 retenus faute d'autorisation"), std::string::npos) << summary[0];

    next.input = PermissionState::granted;
    rig.engine->update(next);
    rig.run();
    // The last line is taken because the capture has not been cleared since the permission was
    // withdrawn, so the earlier line is still in it.
    EXPECT_EQ(rig.lines("entrée : toucher").back(),
              "entrée : toucher granted, mode actif (les événements seraient postés)");
    posts = rig.poster->events.size();
    rig.screenSays(touchBegan(3));
    EXPECT_GT(rig.poster->events.size(), posts);
}

// ---- The person moves the display; the pointer --------------------------------------

TEST_F(HostStatusTest, MovingTheDisplayInTheSettingsMakesThatSideTheWantedOne) {
    std::vector<DisplaySide> told;
    // Collects every call, so that the check below proves both the side and that it was told once.
    rig.engine->onSideChosen = [&told](DisplaySide side) { told.push_back(side); };
    rig.start();
    linkScreen(rig);
    showDisplay(rig);
    rig.capture.clear();

    rig.layout->moveByPerson(ScriptedFrameSource::virtualDisplay, -1366, 0);
    rig.run();

    EXPECT_EQ(told, std::vector<DisplaySide>{DisplaySide::left});
    // The order is part of the check: the side is first retained as the wanted one, then told to
    // the screen.
    EXPECT_EQ(rig.lines("session : "),
              (std::vector<std::string>{
                  "session : l'écran étendu a été déplacé à gauche dans les réglages de macOS, ce côté est retenu",
                  "session : l'écran étendu est à gauche de l'écran principal, dit à l'écran"}));
    EXPECT_EQ(rig.screen().statuses().back().displaySide, DisplaySide::left);

    // A change that leaves the side as told sends nothing more.
    const std::size_t before = rig.screen().statuses().size();
    // Only y changes, so the display stays on the left. The notice that a configuration begins
    // must not send a status either.
    rig.layout->moveByPerson(ScriptedFrameSource::virtualDisplay, -1366, 100);
    rig.layout->report(0, DisplayLayout::beginConfigurationFlag);
    rig.run();
    EXPECT_EQ(rig.screen().statuses().size(), before);

    // Retained: the next start places the display on the left.
    rig.capture.clear();
    // Changing the size during a display restarts it, and the restart places the display again.
    // The new placement goes left although no test step called setWantedSide.
    rig.engine->choose(std::nullopt, DisplaySize::larger);
    rig.run();
    EXPECT_EQ(rig.lines("écran virtuel : "),
              std::vector<std::string>{
                  "écran virtuel : posé à gauche de l'écran principal (accepté), cadre (-1366, 0, 1366 × 1024)"});
}

TEST_F(HostStatusTest, ThePointerEnteringAndLeavingTheExtendedDisplayIsTold) {
    rig.start();
    linkScreen(rig);
    showDisplay(rig);
    rig.capture.clear();
    const std::size_t before = rig.screen().statuses().size();

    // Watched on the tenth-second tick.
    rig.layout->setPointer(DisplayPoint{2000, 10});
    rig.advance(100ms);
    // A second tick with the pointer at the same place must send nothing.
    rig.advance(100ms);
    rig.layout->setPointer(std::nullopt); // no event could be made: nothing changes
    rig.advance(100ms);
    rig.layout->setPointer(DisplayPoint{1919, 10});
    rig.advance(100ms);

    std::vector<HostStatus> sent = statusesAfter(rig, before);
    // Four ticks give two statuses, one for entering and one for leaving. Only entering is logged,
    // hence the single line expected below.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].pointer);
    EXPECT_FALSE(sent[1].pointer);
    EXPECT_EQ(rig.lines("session : "),
              std::vector<std::string>{"session : le curseur du Mac entre sur l'écran étendu, dit à l'écran"});
}

TEST_F(HostStatusTest, ThePointerIsForgottenSilentlyOnceTheDisplayEnds) {
    rig.start();
    linkScreen(rig);
    showDisplay(rig);
    rig.layout->setPointer(DisplayPoint{2000, 10});
    rig.advance(100ms);
    ASSERT_TRUE(rig.screen().statuses().back().pointer);
    rig.engine->stopDisplayFromMac();
    rig.run();
    // The stop may send statuses of its own, so the count is taken after it. What follows then
    // shows that the tick alone sends nothing.
    const std::size_t before = rig.screen().statuses().size();

    rig.advance(100ms);
    EXPECT_EQ(rig.screen().statuses().size(), before);
    // The next status no longer has the pointer on the screen.
    nudgeStatus(rig);
    std::vector<HostStatus> sent = statusesAfter(rig, before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].pointer);
}

// ---- A mode or size chosen on the Mac ------------------------------------------------

TEST_F(HostStatusTest, ASizeChosenOutsideADisplayOnlyReachesTheMonitor) {
    rig.start();
    linkScreen(rig);
    refuseNextStart(rig); // keeps the request waiting
    requestDisplay(rig);
    const std::size_t before = rig.screen().statuses().size();

    rig.engine->choose(DisplayModeRequest::extend, DisplaySize::larger);
    rig.run();
    // The monitor has the new size at once, while the screen hears nothing until some other status
    // goes out. A mode that changes the pending request, in the next test, does reach the screen.
    EXPECT_EQ(rig.monitor->displaySize(), DisplaySize::larger);
    EXPECT_EQ(rig.screen().statuses().size(), before);
    // Taken all the same: the next status carries it.
    nudgeStatus(rig);
    EXPECT_EQ(rig.screen().statuses().back().displaySize, DisplaySize::larger);
}

TEST_F(HostStatusTest, AModeChosenOutsideADisplayChangesThePendingRequest) {
    rig.start();
    linkScreen(rig);
    refuseNextStart(rig); // nothing can start
    SessionRequest pending;
    // A size unlike the 640 × 480 of showDisplay makes it visible whether the fields of the
    // request survive the change of mode.
    pending.width = 1000;
    pending.height = 800;
    rig.screenSays(pending.wireMessage());
    rig.capture.clear();

    rig.engine->choose(DisplayModeRequest::mirror, std::nullopt);
    rig.run();
    EXPECT_EQ(rig.monitor->displayMode(), DisplayModeRequest::mirror);
    EXPECT_EQ(rig.lines("session : "),
              std::vector<std::string>{"session : mode mirror choisi sur le Mac pour la demande en attente"});
    EXPECT_EQ(rig.screen().statuses().back().displayMode, DisplayModeRequest::mirror);

    // Once the permission comes, the request starts mirrored, its other fields kept.
    rig.engine->update(
        HostStatus(PermissionState::granted, PermissionState::unknown, UpdateState::none, std::nullopt, std::nullopt));
    rig.run();
    // The refused attempt is recorded as a start too, so the first entry is the one that failed.
    // No stop comes between the two, as nothing was running. Granting the permission is enough to
    // start the pending request again.
    EXPECT_EQ(rig.source->operations(), (std::vector<std::string>{"start 1000x800", "start 1000x800 mirror"}));
}

TEST_F(HostStatusTest, AModeChosenDuringADisplayRestartsWithABareRequest) {
    rig.start();
    linkScreen(rig);
    showDisplay(rig);
    const std::size_t before = rig.screen().statuses().size();

    rig.engine->choose(DisplayModeRequest::mirror, DisplaySize::moreSpace);
    rig.run();

    EXPECT_EQ(rig.lines("session : changement"),
              std::vector<std::string>{"session : changement en cours de session, mode mirror, taille moreSpace"});
    // The running source has to stop before it starts again in the new mode. The size stays that
    // of the request that opened the display.
    EXPECT_EQ(rig.source->operations(), (std::vector<std::string>{"start 640x480", "stop", "start 640x480 mirror"}));
    EXPECT_DOUBLE_EQ(rig.source->pointScale(), 4.0 / 3.0);
    std::vector<HostStatus> sent = statusesAfter(rig, before);
    ASSERT_FALSE(sent.empty());
    // The first status after the choice must already carry the new mode and size together, so the
    // screen is never told of one without the other in between.
    EXPECT_EQ(sent[0].displayMode, DisplayModeRequest::mirror);
    EXPECT_EQ(sent[0].displaySize, DisplaySize::moreSpace);
}

// ---- The watch ends with the engine ----------------------------------------------------

TEST(HostStatusWatch, DroppingTheEngineEndsTheReconfigurationWatch) {
    // Kept outside the block so that the layout outlives the rig and can still be questioned once
    // the engine is gone.
    std::shared_ptr<FakeDisplayLayout> layout;
    std::weak_ptr<HostEngine> weak;
    {
        EngineRig rig;
        rig.start();
        linkScreen(rig);
        showDisplay(rig);
        ASSERT_EQ(rig.layout->registrations(), 1u);
        layout = rig.layout;
        weak = rig.engine;
    }
    // The layout is still alive here, so a watch that held a strong reference to the engine would
    // keep it from expiring.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(layout->registrations(), 0u);
    // A report now reaches no one.
    layout->moveByPerson(ScriptedFrameSource::virtualDisplay, -1366, 0);
}

} // namespace
} // namespace kestrion::test
