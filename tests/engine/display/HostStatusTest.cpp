#include "engine/display/support/DisplayFixture.h"

#include "Kestrion/pipeline/InputInjector.h"

namespace kestrion::test {
namespace {

using Placement = FakeDisplayLayout::Placement;

class HostStatusTest : public DisplayFixture {};

// ---- Placement ------------------------------------------------------------------

struct PlacementCase {
    const char* name;
    DisplayRect main;
    DisplaySide wanted;
    std::int32_t x;
    std::int32_t y;
    const char* line;
};

class PlacementTest : public DisplayFixture, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(PlacementTest, PutsTheVirtualDisplayAgainstTheMainDisplayOnTheWantedSide) {
    const PlacementCase& c = GetParam();
    layout->setDisplay(mainDisplay, {c.main});
    engine->wantedSide = c.wanted;
    showDisplay();

    std::vector<Placement> placed = layout->placements();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].display, ScriptedFrameSource::virtualDisplay);
    EXPECT_EQ(placed[0].x, c.x);
    EXPECT_EQ(placed[0].y, c.y);
    EXPECT_EQ(lines("écran virtuel : "), std::vector<std::string>{c.line});
    EXPECT_EQ(engine->currentSide(), c.wanted);
    ASSERT_FALSE(link->statuses().empty());
    EXPECT_EQ(link->statuses().back().displaySide, c.wanted);
    const std::string sideWord = c.wanted == DisplaySide::left ? "gauche" : "droite";
    EXPECT_EQ(lines("session : l'écran étendu est à "),
              std::vector<std::string>{"session : l'écran étendu est à " + sideWord +
                                       " de l'écran principal, dit à l'écran"});
}

INSTANTIATE_TEST_SUITE_P(
    Sides, PlacementTest,
    ::testing::Values(
        PlacementCase{"right", {0, 0, 1920, 1080}, DisplaySide::right, 1920, 0,
                      "écran virtuel : posé à droite de l'écran principal (accepté), cadre (1920, 0, 1366 × 1024)"},
        PlacementCase{"left", {0, 0, 1920, 1080}, DisplaySide::left, -1366, 0,
                      "écran virtuel : posé à gauche de l'écran principal (accepté), cadre (-1366, 0, 1366 × 1024)"},
        // Coordinates are cut toward zero, as 32-bit integers.
        PlacementCase{"rightOffset", {100.7, -50.2, 1920, 1080}, DisplaySide::right, 2020, -50,
                      "écran virtuel : posé à droite de l'écran principal (accepté), cadre (2020, -50, 1366 × 1024)"},
        PlacementCase{"leftOffset", {100.7, -50.2, 1920, 1080}, DisplaySide::left, -1265, -50,
                      "écran virtuel : posé à gauche de l'écran principal (accepté), cadre (-1265, -50, 1366 × 1024)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostStatusTest, ARefusedPlacementStillCountsAndReportsTheSideActuallyFound) {
    layout->refusePlacement(true);
    engine->wantedSide = DisplaySide::left;
    showDisplay();

    EXPECT_EQ(lines("écran virtuel : "),
              std::vector<std::string>{
                  "écran virtuel : posé à gauche de l'écran principal (refusé par macOS), cadre (1920, 0, 1366 × 1024)"});
    EXPECT_TRUE(engine->sidePlaced);
    // The display stayed where it appeared, right of the main one.
    EXPECT_EQ(link->statuses().back().displaySide, DisplaySide::right);
}

TEST_F(HostStatusTest, CoordinatesBeyondThirtyTwoBitsAreHeldAtTheLimit) {
    layout->setDisplay(mainDisplay, {{3e9, -3e9, 1920, 1080}});
    showDisplay();
    std::vector<Placement> placed = layout->placements();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].x, 2147483647);
    EXPECT_EQ(placed[0].y, -2147483647 - 1);
}

TEST_F(HostStatusTest, OnlyTheLatestOfTwoPlacementAttemptsCounts) {
    showDisplay();
    capture.clear();
    engine->wantedSide = DisplaySide::left;
    engine->placeSide();
    engine->placeSide();
    EXPECT_FALSE(engine->sidePlaced);
    dispatcher.runUntilIdle();

    EXPECT_EQ(layout->placements().size(), 3u);
    EXPECT_EQ(lines("écran virtuel : ").size(), 1u);
    EXPECT_TRUE(engine->sidePlaced);
}

TEST_F(HostStatusTest, APlacementAnsweredAfterTheDisplayEndedIsDropped) {
    showDisplay();
    capture.clear();
    engine->placeSide();
    engine->stopDisplayFromMacNow();
    dispatcher.runUntilIdle();
    EXPECT_TRUE(lines("écran virtuel : ").empty());
    EXPECT_FALSE(engine->sidePlaced);
}

TEST_F(HostStatusTest, MirroringPlacesNothingAndNeverReportsASideOrThePointer) {
    showDisplay(DisplayModeRequest::mirror);
    layout->setPointer(DisplayPoint{10, 10});
    engine->watchPointer();
    dispatcher.runUntilIdle();

    EXPECT_TRUE(layout->placements().empty());
    EXPECT_TRUE(source->mirror());
    for (const HostStatus& status : link->statuses()) {
        EXPECT_FALSE(status.displaySide.has_value());
        EXPECT_FALSE(status.pointer);
    }
    EXPECT_EQ(link->statuses().back().displayMode, DisplayModeRequest::mirror);
}

// ---- The side rule ------------------------------------------------------------------

struct SideCase {
    const char* name;
    FakeDisplayLayout::Display display;
    std::optional<DisplaySide> side;
};

class SideRuleTest : public DisplayFixture, public ::testing::WithParamInterface<SideCase> {};

TEST_P(SideRuleTest, ComparesTheMidpointsOfAnOnlineUnmirroredDisplay) {
    showDisplay();
    layout->setDisplay(ScriptedFrameSource::virtualDisplay, GetParam().display);
    EXPECT_EQ(engine->currentSide(), GetParam().side);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SideRuleTest,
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
    linkScreen();
    request();
    engine->sidePlaced = false;
    EXPECT_EQ(engine->currentSide(), std::nullopt);
    engine->sidePlaced = true;
    EXPECT_EQ(engine->currentSide(), DisplaySide::right);
    engine->pendingRequest->mode = DisplayModeRequest::mirror;
    EXPECT_EQ(engine->currentSide(), std::nullopt);
}

// ---- What the status carries -------------------------------------------------------

TEST_F(HostStatusTest, OutsideADisplayTheApplicationsModeAndSizeGoOut) {
    linkScreen();
    engine->hostStatus = HostStatus(PermissionState::granted, PermissionState::denied, UpdateState::none,
                                    DisplayModeRequest::mirror, DisplaySize::larger);
    engine->displaySize = DisplaySize::moreSpace;
    engine->sendHostStatus();
    engine->sendHostStatus();
    dispatcher.runUntilIdle();

    std::vector<HostStatus> sent = link->statuses();
    // Sent on every call, changed or not.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], sent[1]);
    EXPECT_EQ(sent[0].screenRecording, PermissionState::granted);
    EXPECT_EQ(sent[0].input, PermissionState::denied);
    EXPECT_EQ(sent[0].displayMode, DisplayModeRequest::mirror);
    EXPECT_EQ(sent[0].displaySize, DisplaySize::larger);
    EXPECT_FALSE(sent[0].displaySide.has_value());
}

TEST_F(HostStatusTest, WithARequestPendingItsModeAndTheChosenSizeGoOut) {
    linkScreen();
    engine->hostStatus.displayMode = DisplayModeRequest::extend;
    engine->hostStatus.displaySize = DisplaySize::larger;
    engine->displaySize = DisplaySize::moreSpace;
    SessionRequest pending;
    pending.mode = DisplayModeRequest::mirror;
    engine->pendingRequest = pending;
    engine->sendHostStatus();
    dispatcher.runUntilIdle();

    HostStatus sent = link->statuses().back();
    EXPECT_EQ(sent.displayMode, DisplayModeRequest::mirror);
    EXPECT_EQ(sent.displaySize, DisplaySize::moreSpace);
}

TEST_F(HostStatusTest, WithoutAConnectionTheSideIsStillNotedAndLogged) {
    showDisplay();
    capture.clear();
    engine->sentSide.reset();
    engine->connection.reset();
    engine->sendHostStatus();
    EXPECT_EQ(engine->sentSide, DisplaySide::right);
    EXPECT_EQ(lines("session : l'écran étendu est à ").size(), 1u);
}

// ---- Status from the application ---------------------------------------------------

TEST_F(HostStatusTest, AnEqualStatusFromTheApplicationSendsAndLogsNothing) {
    linkScreen();
    engine->options.inputFollowsPermission = true;
    capture.clear();
    engine->update(engine->hostStatus);
    dispatcher.runUntilIdle();
    EXPECT_TRUE(link->statuses().empty());
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(HostStatusTest, InputWithdrawnSwitchesTheInjectorToInactiveAndSaysSo) {
    linkScreen();
    engine->options.inputFollowsPermission = true;
    engine->hostStatus.input = PermissionState::granted;
    engine->inputGranted = true;
    engine->injector = std::make_unique<InputInjector>(InputInjector::Mode::live, InputInjector::Environment{});

    HostStatus next = engine->hostStatus;
    next.input = PermissionState::denied;
    engine->update(next);
    dispatcher.runUntilIdle();

    EXPECT_EQ(engine->injector->mode(), InputInjector::Mode::inactive);
    EXPECT_FALSE(engine->inputGranted);
    EXPECT_EQ(lines("entrée : "), std::vector<std::string>{"entrée : toucher denied, mode inactif"});
    ASSERT_EQ(link->statuses().size(), 1u);
    EXPECT_EQ(link->statuses()[0].input, PermissionState::denied);

    next.input = PermissionState::granted;
    engine->update(next);
    dispatcher.runUntilIdle();
    EXPECT_EQ(engine->injector->mode(), InputInjector::Mode::live);
    EXPECT_EQ(lines("entrée : ").back(), "entrée : toucher granted, mode actif (les événements seraient postés)");
}

// ---- The person moves the display; the pointer --------------------------------------

TEST_F(HostStatusTest, MovingTheDisplayInTheSettingsMakesThatSideTheWantedOne) {
    std::vector<DisplaySide> told;
    engine->onSideChosen = [&told](DisplaySide side) { told.push_back(side); };
    showDisplay();
    capture.clear();

    layout->moveByPerson(ScriptedFrameSource::virtualDisplay, -1366, 0);
    dispatcher.runUntilIdle();

    EXPECT_EQ(engine->wantedSide, DisplaySide::left);
    EXPECT_EQ(told, std::vector<DisplaySide>{DisplaySide::left});
    EXPECT_EQ(lines("session : "),
              (std::vector<std::string>{
                  "session : l'écran étendu a été déplacé à gauche dans les réglages de macOS, ce côté est retenu",
                  "session : l'écran étendu est à gauche de l'écran principal, dit à l'écran"}));
    EXPECT_EQ(link->statuses().back().displaySide, DisplaySide::left);

    // A change that leaves the side as told sends nothing more.
    const std::size_t before = link->statuses().size();
    layout->moveByPerson(ScriptedFrameSource::virtualDisplay, -1366, 100);
    layout->report(0, DisplayLayout::beginConfigurationFlag);
    dispatcher.runUntilIdle();
    EXPECT_EQ(link->statuses().size(), before);
}

TEST_F(HostStatusTest, ThePointerEnteringAndLeavingTheExtendedDisplayIsTold) {
    showDisplay();
    capture.clear();
    link->forget();

    layout->setPointer(DisplayPoint{2000, 10});
    engine->watchPointer();
    engine->watchPointer();
    layout->setPointer(std::nullopt); // no event could be made: nothing changes
    engine->watchPointer();
    layout->setPointer(DisplayPoint{1919, 10});
    engine->watchPointer();
    dispatcher.runUntilIdle();

    std::vector<HostStatus> sent = link->statuses();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].pointer);
    EXPECT_FALSE(sent[1].pointer);
    EXPECT_EQ(lines("session : "),
              std::vector<std::string>{"session : le curseur du Mac entre sur l'écran étendu, dit à l'écran"});
}

TEST_F(HostStatusTest, ThePointerIsForgottenSilentlyOnceTheDisplayEnds) {
    showDisplay();
    layout->setPointer(DisplayPoint{2000, 10});
    engine->watchPointer();
    ASSERT_TRUE(engine->pointerInside);
    engine->stopDisplayFromMacNow();
    link->forget();
    engine->watchPointer();
    dispatcher.runUntilIdle();
    EXPECT_FALSE(engine->pointerInside);
    EXPECT_TRUE(link->statuses().empty());
}

// ---- A mode or size chosen on the Mac ------------------------------------------------

TEST_F(HostStatusTest, ASizeChosenOutsideADisplayOnlyReachesTheMonitor) {
    linkScreen();
    SessionRequest pending;
    engine->pendingRequest = pending;
    engine->hostStatus.screenRecording = PermissionState::denied; // keeps the request waiting
    engine->choose(DisplayModeRequest::extend, DisplaySize::larger);
    dispatcher.runUntilIdle();

    EXPECT_EQ(engine->displaySize, DisplaySize::larger);
    EXPECT_EQ(monitor->displaySize(), DisplaySize::larger);
    EXPECT_TRUE(link->statuses().empty());
}

TEST_F(HostStatusTest, AModeChosenOutsideADisplayChangesThePendingRequest) {
    linkScreen();
    engine->connection.reset(); // nothing can start
    SessionRequest pending;
    pending.width = 1000;
    pending.height = 800;
    engine->pendingRequest = pending;
    engine->choose(DisplayModeRequest::mirror, std::nullopt);
    dispatcher.runUntilIdle();

    EXPECT_EQ(engine->pendingRequest->mode, DisplayModeRequest::mirror);
    EXPECT_EQ(engine->pendingRequest->width, 1000); // its other fields stay
    EXPECT_EQ(monitor->displayMode(), DisplayModeRequest::mirror);
    EXPECT_EQ(lines("session : "),
              std::vector<std::string>{"session : mode mirror choisi sur le Mac pour la demande en attente"});
}

TEST_F(HostStatusTest, AModeChosenDuringADisplayRestartsWithABareRequest) {
    showDisplay();
    engine->pendingRequest->side = DisplaySide::left;
    engine->pendingRequest->width = 1000;
    link->forget();

    engine->choose(DisplayModeRequest::mirror, DisplaySize::moreSpace);
    dispatcher.runUntilIdle();

    SessionRequest bare;
    bare.mode = DisplayModeRequest::mirror;
    EXPECT_EQ(engine->pendingRequest, bare);
    EXPECT_EQ(lines("session : changement"),
              std::vector<std::string>{"session : changement en cours de session, mode mirror, taille moreSpace"});
    EXPECT_EQ(source->operations(), (std::vector<std::string>{"start 640x480", "stop", "start 640x480 mirror"}));
    EXPECT_DOUBLE_EQ(source->pointScale(), 4.0 / 3.0);
    ASSERT_FALSE(link->statuses().empty());
    EXPECT_EQ(link->statuses()[0].displayMode, DisplayModeRequest::mirror);
    EXPECT_EQ(link->statuses()[0].displaySize, DisplaySize::moreSpace);
}

// ---- The watch ends with the engine ----------------------------------------------------

TEST_F(HostStatusTest, DroppingTheEngineEndsTheReconfigurationWatch) {
    showDisplay();
    ASSERT_EQ(layout->registrations(), 1u);
    std::weak_ptr<HostEngine> weak = engine;
    engine.reset();
    dispatcher.runUntilIdle();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(layout->registrations(), 0u);
    layout->moveByPerson(ScriptedFrameSource::virtualDisplay, -1366, 0);
    dispatcher.runUntilIdle();
}

} // namespace
} // namespace kestrion::test
