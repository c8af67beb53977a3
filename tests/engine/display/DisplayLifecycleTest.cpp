/*
 * Runs a host engine inside an EngineRig and checks how a display starts, restarts, fails and
 * ends, then what "Forget" does to keys and links. The usual path is start, link a screen, request
 * a display, let the source emit an image; the tests then read back the source's recorded
 * operations, the log lines, the published monitor state and what the screen received. Time moves
 * when a test calls advance, so delays are checked exactly. Faults such as a refused start, a held
 * start or a failing encoder are set on the rig before the step that meets them. Log lines are
 * compared word for word, so rewording one in the engine breaks tests here.
 */
#include "engine/display/support/DisplayScenes.h"

#include "Kestrion/pipeline/CaptureError.h"
#include "kit/ByeReason.h"
#include "kit/FrameReport.h"
#include "kit/ProtocolV1.h"
#include "kit/WifiKeyMessage.h"
#include "kit/WifiSetup.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

namespace kestrion::test {
namespace {

using namespace std::chrono_literals;

// One period of the search: its tick tries a waiting request again.
constexpr auto searchPeriod = 1s;

// The one start error in these tests that leaves the request waiting for another try. The other
// start errors end the request and send the screen a sessionEnd(failed).
const SourceError notAllowed{streamError::domain, streamError::notAllowed, "not allowed"};

// A started source is not enough for this: the first display of a link counts as shown once an
// image has come. During an accepted restart the session stays in this state, even before the new
// stream's first image.
bool shown(const EngineRig& rig) { return rig.state().is(SessionState::Case::inSession); }

// Whether the source runs a stream now: its latest operation is a start.
bool streaming(const ScriptedFrameSource& source) {
    // The empty check comes first because back() on an empty vector is undefined. The space in the
    // prefix matters little for "stop" but keeps the match on a start with its size: "start
    // 640x480 mirror" matches, "stopAndRelease" does not. A start still held counts too, as it is
    // recorded when issued.
    const std::vector<std::string> operations = source.operations();
    return !operations.empty() && operations.back().rfind("start ", 0) == 0;
}

// Bytes from a far end that never said hello.
void farEndSays(const EngineRig::Linked& linked, const WireMessage& message) {
    // Writes the frame straight into the screen's end of the pipe, so it also works on a link that
    // was opened without a hello. The message is not handled by this call alone: callers run the
    // rig afterwards.
    linked.pipe.screen->send(ProtocolV1::frame(message.rawType, message.flags, message.payload));
}

// GoogleTest builds a new fixture for each test, so no engine, log or recorded operation carries
// over from one test to the next.
class DisplayLifecycleTest : public ::testing::Test {
protected:
    // Started, a small screen linked and its display shown.
    void showScreen(DisplayModeRequest mode = DisplayModeRequest::extend) {
        // The order is needed: the display request travels over the link, and the link needs a
        // started engine. Tests call this inside ASSERT_NO_FATAL_FAILURE, because a fatal failure
        // in a helper leaves the helper alone and the test body would go on without a display.
        startWithRecording(rig);
        linked = linkScreen(rig);
        showDisplay(rig, mode);
    }

    // Built with its default options; a test that needs others, such as a different pairing store,
    // makes its own rig and passes options at the start.
    EngineRig rig;
    // Filled by showScreen. Tests of this fixture that link their screen by hand leave it empty,
    // so its pipe must not be used there.
    EngineRig::Linked linked;
};

// ---- Start ---------------------------------------------------------------------

struct StartSizeCase {
    // Becomes the last part of the test's name, so it has to be unique in the list and made of
    // letters, digits or underscores.
    const char* name;
    std::int64_t screenWidth;
    std::int64_t screenHeight;
    // The size asked for in the request, width first. Without a value the request carries no size
    // and the screen's own size decides.
    std::optional<std::pair<std::int64_t, std::int64_t>> area;
    // The whole operation expected from the source, its size written as width x height.
    const char* start;
};

// Has no rig of its own: the test body makes one, since holdStarts must be set before the engine
// is started.
class StartSizeTest : public ::testing::TestWithParam<StartSizeCase> {};

// The operation is recorded as soon as the start is issued, so the size can be checked while the
// start is still held.
TEST_P(StartSizeTest, TheAreaOrTheScreensLongSideFirstWithinLimits) {
    const StartSizeCase& c = GetParam();
    EngineRig rig;
    rig.source->holdStarts = true; // nothing is encoded at these sizes
    startWithRecording(rig);
    linkScreen(rig, c.screenWidth, c.screenHeight);
    SessionRequest request;
    if (c.area) {
        request.width = c.area->first;
        request.height = c.area->second;
    }
    // The request is sent as built here, because the size fields have to travel with it.
    rig.screenSays(request.wireMessage());
    EXPECT_EQ(rig.source->operations(), std::vector<std::string>{c.start});
}

// With no area the long side becomes the width: 2048x2732 starts as 2732x2048. Limits then apply
// per side: 200x5000 turns into 5000x200 and is brought to 3840x320. An area is treated
// differently: 100x800 has a width below the limit, and the whole area is dropped for the screen's
// size instead of being raised to the limit.
INSTANTIATE_TEST_SUITE_P(
    DisplayLifecycle, StartSizeTest,
    ::testing::Values(StartSizeCase{"portraitScreen", 2048, 2732, std::nullopt, "start 2732x2048"},
                      StartSizeCase{"clamped", 200, 5000, std::nullopt, "start 3840x320"},
                      StartSizeCase{"areaWins", 2048, 2732, std::pair<std::int64_t, std::int64_t>{1000, 800},
                                    "start 1000x800"},
                      StartSizeCase{"areaOutOfLimits", 2048, 2732, std::pair<std::int64_t, std::int64_t>{100, 800},
                                    "start 2732x2048"}),
    [](const auto& info) { return std::string(info.param.name); });

// A request that waits because screen recording was refused at its start.
EngineRig::Linked requestWaitingForRecording(EngineRig& rig) {
    // The refusal is known before the engine starts, and nextFailure is set before the request so
    // that this request's start meets it. It is used up by that one start, so a later try can
    // succeed. On return the source has recorded one start and no encoder exists.
    reportScreenRecording(rig, PermissionState::denied);
    rig.source->nextFailure = notAllowed;
    rig.start();
    EngineRig::Linked linked = linkScreen(rig);
    requestDisplay(rig);
    return linked;
}

// Each row brings about one situation, then everything that could wake a waiting request happens:
// a search tick and a permission report. The recorded starts must still be the ones listed, so a
// request that should be gone, or one already served, is caught if it starts the source again.
TEST(DisplayLifecycleReadiness, NothingStartsUntilEverythingIsReady) {
    struct Case {
        const char* name;
        // Receives a rig that is not started yet, so a row can set the source up before it starts
        // the engine.
        std::function<void(EngineRig&)> bringAbout;
        // The source's starts, those before the situation included, and the encoders made.
        std::vector<std::string> starts;
        // An encoder is made when a start succeeds, so a refused start leaves this at 0 although
        // the start itself is listed.
        std::size_t encoders;
        bool shown;
    } cases[] = {
        {"noRequestYet",
         [](EngineRig& rig) {
             startWithRecording(rig);
             linkScreen(rig);
         },
         {},
         0,
         false},
        {"linkClosedByTheScreen",
         [](EngineRig& rig) {
             // The request is waiting when the link ends, and it must go with the link: the one
             // start listed is the refused one, and the tick and the grant add none.
             requestWaitingForRecording(rig);
             rig.screen().connection->stopNow(ByeReason::stopped);
             rig.run();
         },
         {"start 640x480"},
         0,
         false},
        {"linkLost",
         [](EngineRig& rig) {
             // The same as above, but the screen's end of the pipe just closes and no bye is sent
             // first.
             EngineRig::Linked linked = requestWaitingForRecording(rig);
             linked.pipe.screen->close();
             rig.run();
         },
         {"start 640x480"},
         0,
         false},
        {"startedWithoutSource",
         [](EngineRig& rig) {
             // With no source given to the engine the request has nothing to start, so the rig's
             // own source must record no operation.
             startWithRecording(rig, rig.options(), /*withSource=*/false);
             linkScreen(rig);
             requestDisplay(rig);
         },
         {},
         0,
         false},
        {"requestBeforeAnyHello",
         [](EngineRig& rig) {
             startWithRecording(rig);
             // The link carries no hello, so the engine knows neither the screen nor its size when
             // the request arrives.
             farEndSays(rig.link(LinkKind::cable, std::nullopt), displayRequest());
             rig.run();
         },
         {},
         0,
         false},
        {"areaBeforeAnyHello",
         [](EngineRig& rig) {
             // This request brings its own size, so a start would be possible without the hello's.
             // It must be ignored all the same: the hello is a condition by itself, not just where
             // the size comes from.
             startWithRecording(rig);
             SessionRequest request;
             request.width = 1000;
             request.height = 800;
             farEndSays(rig.link(LinkKind::cable, std::nullopt), request.wireMessage());
             rig.run();
         },
         {},
         0,
         false},
        {"startUnderWay",
         [](EngineRig& rig) {
             // The tick and the grant reach the engine while this start is unanswered. They must
             // not queue another one behind it.
             rig.source->holdStarts = true;
             startWithRecording(rig);
             linkScreen(rig);
             requestDisplay(rig);
         },
         {"start 640x480"},
         1,
         false},
        {"startedNoImageYet",
         [](EngineRig& rig) {
             // The source has started and the encoder exists, but no image is emitted, so the
             // session does not count as shown.
             startWithRecording(rig);
             linkScreen(rig);
             requestDisplay(rig);
         },
         {"start 640x480"},
         1,
         false},
        {"displayShown",
         [](EngineRig& rig) {
             startWithRecording(rig);
             linkScreen(rig);
             showDisplay(rig);
         },
         {"start 640x480"},
         1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A rig per row keeps one situation's starts and encoders out of the next row's counts.
        EngineRig rig;
        c.bringAbout(rig);
        // What starts a waiting display comes by: the search tick and the permission.
        rig.advance(searchPeriod);
        reportScreenRecording(rig, PermissionState::granted);
        // A start held until now ends; a second one queued behind it would show.
        if (rig.source->holdStarts) {
            // The hold is lifted before the start is finished. In the other order a second start
            // queued behind it would be held in turn and its effects would not show.
            rig.source->holdStarts = false;
            rig.source->finishStart();
            rig.run();
        }
        EXPECT_EQ(starts(*rig.source), c.starts);
        EXPECT_EQ(rig.encodersMade.size(), c.encoders);
        EXPECT_EQ(shown(rig), c.shown);
    }
}

// Checks everything a successful start brings: displays held awake, the owner told, the scale
// handed to the source, the encoder made, and the state published to the monitor and to the
// screen.
TEST_F(DisplayLifecycleTest, AStartedSourceHoldsTheDisplaysAwakeAndMakesTheEncoder) {
    std::vector<bool> told;
    rig.engine->onCaptureAuthorization = [&told](bool ok) { told.push_back(ok); };
    startWithRecording(rig);
    // Chosen before any display exists, so it costs no restart: the first start already uses it.
    // The larger size reaches the source as a scale of 0.75 while the encoder still gets the full
    // 640 pixels.
    rig.engine->choose(std::nullopt, DisplaySize::larger);
    rig.run();
    linkScreen(rig);
    requestDisplay(rig);

    EXPECT_EQ(heldAssertions(rig), 1u);
    EXPECT_EQ(told, std::vector<bool>{true});
    EXPECT_DOUBLE_EQ(rig.source->pointScale(), 0.75);
    EXPECT_FALSE(rig.source->mirror());
    ASSERT_EQ(rig.encodersMade.size(), 1u);
    EXPECT_EQ(rig.encodersMade[0].width, 640);
    EXPECT_EQ(rig.encodersMade[0].bits, 20'000'000);
    EXPECT_EQ(rig.lines("encodeur : "),
              std::vector<std::string>{"encodeur : HEVC 640 × 480, 20 Mbit/s, 60 images/s attendues"});
    EXPECT_TRUE(rig.monitor->displayRequested());
    EXPECT_EQ(rig.monitor->displaySize(), DisplaySize::larger);
    EXPECT_EQ(rig.monitor->displayFailure(), std::nullopt);
    ASSERT_FALSE(rig.screen().statuses().empty());
    // The screen learns the mode from its latest status; no image is needed for that, as none was
    // emitted here.
    EXPECT_EQ(rig.screen().statuses().back().displayMode, DisplayModeRequest::extend);
}

// ---- The chain of source operations ----------------------------------------------------

TEST_F(DisplayLifecycleTest, SourceOperationsRunInTheOrderIssuedOneAfterTheOther) {
    // Holding the start makes the order visible. The stop is issued while the start is unanswered
    // and has to wait for it, so the list still shows one operation until finishStart.
    rig.source->holdStarts = true;
    startWithRecording(rig);
    linkScreen(rig);
    requestDisplay(rig);
    // The person gives up while the start is still under way.
    rig.engine->stopDisplayFromMac();
    rig.run();
    EXPECT_EQ(rig.source->operations(), std::vector<std::string>{"start 640x480"});

    // Now the queued release runs. The start did succeed, but its display had ended before, so its
    // answer must neither make an encoder nor hold the displays awake.
    rig.source->finishStart();
    rig.run();
    EXPECT_EQ(rig.source->operations(), (std::vector<std::string>{"start 640x480", "stopAndRelease"}));
    // The late start belongs to an ended display.
    EXPECT_TRUE(rig.encodersMade.empty());
    EXPECT_EQ(heldAssertions(rig), 0u);
    EXPECT_TRUE(rig.state().is(SessionState::Case::linked));
}

// A restart uses "stop", which is followed by a new start; the end uses "stopAndRelease". The size
// choice changes the scale and not the pixels, so both starts read 640x480. Each of the two starts
// makes its own encoder.
TEST_F(DisplayLifecycleTest, ARestartStopsThenStartsAndTheEndGivesTheDisplayBack) {
    ASSERT_NO_FATAL_FAILURE(showScreen());
    rig.engine->choose(std::nullopt, DisplaySize::moreSpace);
    rig.run();
    // No image was emitted since the restart: an accepted restart does not take the session back
    // to linked.
    EXPECT_TRUE(shown(rig));
    EXPECT_EQ(heldAssertions(rig), 1u); // held through the restart
    rig.engine->stopDisplayFromMac();
    rig.run();
    EXPECT_EQ(rig.source->operations(),
              (std::vector<std::string>{"start 640x480", "stop", "start 640x480", "stopAndRelease"}));
    EXPECT_EQ(rig.encodersMade.size(), 2u);
}

TEST_F(DisplayLifecycleTest, ASecondRequestDuringADisplayRestartsAndDropsTheOldStreamsImages) {
    ASSERT_NO_FATAL_FAILURE(showScreen());
    // Keeps the first stream's handler, so the test can deliver an image through it after that
    // stream has been replaced.
    FrameSource::FrameHandler oldStream = rig.source->frameHandler();
    ASSERT_TRUE(oldStream);
    // Forgets the video of the first display, so what is checked below was sent after the restart.
    rig.screen().received.clear();

    requestDisplay(rig, DisplayModeRequest::mirror);
    EXPECT_EQ(rig.source->operations(), (std::vector<std::string>{"start 640x480", "stop", "start 640x480 mirror"}));

    // An image of the stopped stream. Passing it on would give the screen a picture in the old
    // mode, and would also open the way for touches too early.
    oldStream(SourceFrame{std::make_shared<PixelBuffer>(640, 480), 99, 5000});
    rig.run();
    // Touches wait for the new stream's first image.
    rig.screenSays(touchBegan(1));
    // Gives the engine time to write its count of touches to the log; the lines are checked after
    // this wait and not right after the touch.
    rig.advance(2s);
    EXPECT_TRUE(rig.screen().video().empty());
    EXPECT_EQ(rig.lines("entrée : ignorée"),
              std::vector<std::string>{"entrée : ignorée hors affichage (1 événements)"});
    EXPECT_TRUE(rig.lines("entrée : 1 événements reçus").empty());

    // The first image of the new stream. The new encoder's configuration must go out before the
    // key image, though the size is the same as before.
    rig.source->emit(1, 6000);
    rig.run();
    EXPECT_EQ(rig.screen().video(), (std::vector<std::string>{"config 640x480", "key 1"}));
    rig.screenSays(touchBegan(2));
    rig.advance(2s);
    EXPECT_EQ(rig.lines("entrée : 1 événements reçus").size(), 1u);
    // Still the one line from before the image: the second touch was accepted and not also counted
    // as ignored.
    EXPECT_EQ(rig.lines("entrée : ignorée").size(), 1u);
}

TEST_F(DisplayLifecycleTest, ChangesSentWhileTheSourceStartsCostOneRestart) {
    ASSERT_NO_FATAL_FAILURE(showScreen());
    // Set after the display is shown, so it is the restart's start that hangs and not the first
    // one.
    rig.source->holdStarts = true;
    requestDisplay(rig, DisplayModeRequest::mirror);
    // A screen that keeps changing its mind while the source starts queues nothing more.
    for (int i = 0; i < 100; ++i) requestDisplay(rig, i % 2 ? DisplayModeRequest::mirror : DisplayModeRequest::extend);
    EXPECT_EQ(rig.source->operations(), (std::vector<std::string>{"start 640x480", "stop", "start 640x480 mirror"}));

    // Once the start answers, the latest change is made, once.
    rig.source->holdStarts = false;
    rig.source->finishStart();
    rig.run();
    EXPECT_EQ(rig.source->operations(), (std::vector<std::string>{"start 640x480", "stop", "start 640x480 mirror",
                                                                  "stop", "start 640x480 mirror"}));
    rig.source->emit(1, 7000);
    rig.run();
    EXPECT_TRUE(shown(rig));
    EXPECT_TRUE(rig.source->mirror());
}

// ---- The first-image watchdog ------------------------------------------------------------

struct WatchdogCase {
    const char* name;
    // When true the source records the start but gives no answer during the test.
    bool holdStart;
    bool frame;
    // Reported after the request, so the start is already under way when the engine hears of it.
    PermissionState recording;
    bool asleep;
    // The reason expected in the log line and on the monitor. No value means that the watchdog
    // must stay quiet.
    std::optional<std::string> failure;
};

class WatchdogTest : public ::testing::TestWithParam<WatchdogCase> {};

// The delay is checked to the millisecond: nothing at 14999 ms, the failure at 15000 ms. It runs
// from the request and not from the source's answer, so a start that hangs is caught as well.
TEST_P(WatchdogTest, FailsADisplayWithoutAnImageAfterFifteenSeconds) {
    const WatchdogCase& c = GetParam();
    EngineRig rig;
    rig.source->holdStarts = c.holdStart;
    rig.power->setAsleep([asleep = c.asleep] { return asleep; });
    startWithRecording(rig);
    linkScreen(rig);
    requestDisplay(rig);
    reportScreenRecording(rig, c.recording);
    if (c.frame) {
        rig.source->emit(1, 1000);
        rig.run();
    }
    rig.advance(14999ms);
    EXPECT_TRUE(rig.lines("affichage : ").empty());

    rig.advance(1ms);
    if (!c.failure) {
        EXPECT_TRUE(rig.lines("affichage : ").empty());
        EXPECT_TRUE(rig.screen().sessionEnds().empty());
    } else {
        EXPECT_EQ(rig.lines("affichage : "),
                  std::vector<std::string>{"affichage : ÉCHEC, " + *c.failure +
                                           " ; sessionEnd(failed) envoyé, l'écran virtuel est rendu"});
        EXPECT_EQ(rig.screen().sessionEnds(), std::vector<SessionEndReason>{SessionEndReason::failed});
        EXPECT_EQ(rig.monitor->displayFailure(), c.failure);
        // The request went with the display: the search does not start it again.
        rig.advance(searchPeriod);
        EXPECT_FALSE(rig.monitor->displayRequested());
        EXPECT_EQ(starts(*rig.source).size(), 1u);
    }
}

// The reason tells whether the source had answered its start and whether the Mac's displays slept,
// so the two failing rows differ in both. The other two stay quiet for different reasons: in one
// an image came, in the other screen recording is denied and the wait is for the person.
INSTANTIATE_TEST_SUITE_P(
    DisplayLifecycle, WatchdogTest,
    ::testing::Values(
        WatchdogCase{"startedNoImage", false, false, PermissionState::granted, false,
                     "aucune image 15 s après la demande (source démarrée, écrans du Mac endormis : false)"},
        WatchdogCase{"notStartedAsleep", true, false, PermissionState::granted, true,
                     "aucune image 15 s après la demande (source pas encore démarrée, écrans du Mac endormis : true)"},
        WatchdogCase{"imageCame", false, true, PermissionState::granted, false, std::nullopt},
        WatchdogCase{"noPermission", true, false, PermissionState::denied, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The first watchdog would fire at 15 s and the one of the new start at 25 s. At 15 s nothing may
// be logged, although no image has come, because that watchdog belongs to the replaced attempt. At
// 25 s exactly one failure is logged, which also shows that the older one did not fire late.
TEST_F(DisplayLifecycleTest, TheWatchdogOfAnOlderAttemptDoesNothingAfterANewerStart) {
    startWithRecording(rig);
    linkScreen(rig);
    requestDisplay(rig);
    rig.advance(10s);
    rig.engine->choose(std::nullopt, DisplaySize::larger); // a new start at 10 s
    rig.run();
    rig.advance(5s);
    EXPECT_TRUE(rig.lines("affichage : ").empty());
    rig.advance(10s);
    EXPECT_EQ(rig.lines("affichage : ").size(), 1u);
}

// ---- Start failures -------------------------------------------------------------------------

TEST(DisplayLifecycleRefusal, NoScreenRecordingLeavesTheRequestWaitingAndTellsTheOwner) {
    struct Case {
        PermissionState recording;
        // Whether the refusal is written to the log. When the permission is already known as
        // denied or revoked the line is left out, but the owner is told in all four cases.
        bool logged;
    } cases[] = {{PermissionState::unknown, true},
                 {PermissionState::granted, true},
                 {PermissionState::denied, false},
                 {PermissionState::revoked, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.recording)));
        EngineRig rig;
        std::vector<bool> told;
        rig.engine->onCaptureAuthorization = [&told](bool ok) { told.push_back(ok); };
        reportScreenRecording(rig, c.recording);
        rig.source->nextFailure = notAllowed;
        rig.start();
        linkScreen(rig);
        // Drops the lines of the start and the link, so the count below covers the request alone.
        rig.capture.clear();
        requestDisplay(rig);

        EXPECT_EQ(rig.lines("source : ").size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_EQ(rig.lines("source : ")[0],
                      "source : l'enregistrement de l'écran n'est pas accordé, la demande d'affichage attend");
        }
        // Told once per refused start, before the next tick has tried again.
        EXPECT_EQ(told, std::vector<bool>{false});
        EXPECT_TRUE(rig.screen().sessionEnds().empty());
        EXPECT_EQ(heldAssertions(rig), 0u);
        EXPECT_TRUE(rig.encodersMade.empty());
        // The request waits, no start under way: the next search tick tries again.
        EXPECT_TRUE(rig.monitor->displayRequested());
        // nextFailure was used up by the first start, so this try is not refused. The screen got
        // no sessionEnd, so it does not have to ask again.
        rig.advance(searchPeriod);
        EXPECT_EQ(starts(*rig.source), (std::vector<std::string>{"start 640x480", "start 640x480"}));
    }
}

// No time is advanced after the grant: the permission report starts the request itself, without
// waiting for the next search tick. No "stop" stands between the two starts, as the refused one
// left nothing running.
TEST_F(DisplayLifecycleTest, GrantingScreenRecordingLaterStartsTheWaitingRequest) {
    requestWaitingForRecording(rig);
    ASSERT_TRUE(rig.encodersMade.empty());

    reportScreenRecording(rig, PermissionState::granted);
    EXPECT_EQ(rig.encodersMade.size(), 1u);
    EXPECT_EQ(heldAssertions(rig), 1u);
    EXPECT_EQ(rig.source->operations(), (std::vector<std::string>{"start 640x480", "start 640x480"}));
}

// The old stream is already stopped when the new start is refused, so nothing is left to show and
// the session cannot stay in the display state. The request survives, unlike after a failure.
TEST_F(DisplayLifecycleTest, ARefusalDuringARestartReturnsTheSessionToLinked) {
    ASSERT_NO_FATAL_FAILURE(showScreen());
    rig.source->nextFailure = notAllowed;
    rig.engine->choose(std::nullopt, DisplaySize::larger);
    rig.run();
    EXPECT_TRUE(rig.state().is(SessionState::Case::linked));
    EXPECT_EQ(heldAssertions(rig), 0u);
    EXPECT_TRUE(rig.monitor->displayRequested());

    // The request still waits and starts again as a first display of the link.
    rig.advance(searchPeriod);
    // The first display, the refused restart and the try made by the tick. An image is needed
    // after that one: the session is back to a first display and no longer in a restart.
    EXPECT_EQ(starts(*rig.source), (std::vector<std::string>{"start 640x480", "start 640x480", "start 640x480"}));
    rig.source->emit(2, 3000);
    rig.run();
    EXPECT_TRUE(shown(rig));
}

// A locked session is a third outcome beside waiting and failing. The screen gets
// sessionEnd(failed) and the request is dropped, but the monitor publishes no failure.
TEST_F(DisplayLifecycleTest, ALockedSessionIsRefusedWithItsOwnLine) {
    rig.source->nextFailure = sourceError(CaptureError::sessionLocked);
    startWithRecording(rig);
    linkScreen(rig);
    requestDisplay(rig);
    EXPECT_EQ(rig.lines("affichage : "),
              std::vector<std::string>{"affichage : REFUSÉ, la session du Mac est verrouillée ; rien n'est réveillé, "
                                       "aucun écran virtuel créé, sessionEnd(failed) envoyé"});
    EXPECT_EQ(rig.screen().sessionEnds(), std::vector<SessionEndReason>{SessionEndReason::failed});
    EXPECT_EQ(rig.monitor->displayFailure(), std::nullopt);
    EXPECT_FALSE(rig.monitor->displayRequested());
    // The release is issued even though the start was refused.
    EXPECT_EQ(rig.source->operations(), (std::vector<std::string>{"start 640x480", "stopAndRelease"}));
    // The request went with the refusal.
    rig.advance(searchPeriod);
    EXPECT_EQ(rig.source->operations(), (std::vector<std::string>{"start 640x480", "stopAndRelease"}));
}

// The rows fail at two different points: the source's start, or the making of the encoder after a
// start that worked. Both must end the same way, with the display given back, the request's end
// sent to the screen and the link kept.
TEST(DisplayLifecycleFailure, OtherStartFailuresAndEncoderFailuresFailTheDisplay) {
    struct Case {
        const char* name;
        std::optional<SourceError> startFailure;
        std::optional<std::int32_t> encoderFailure;
        // For a start failure this ends with the error's own text; for the encoder it ends with
        // the status code given above, as in create(-12902).
        const char* reason;
    } cases[] = {
        {"notOffered", sourceError(CaptureError::virtualDisplayNotOffered), std::nullopt,
         "la source ne démarre pas : virtualDisplayNotOffered"},
        {"streamFailed", SourceError{streamError::domain, streamError::failedToStart, "le flux ne démarre pas"},
         std::nullopt, "la source ne démarre pas : le flux ne démarre pas"},
        {"encoder", std::nullopt, -12902, "encodeur : échec de la création : create(-12902)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.source->nextFailure = c.startFailure;
        rig.encoderFailure = c.encoderFailure;
        startWithRecording(rig);
        linkScreen(rig);
        requestDisplay(rig);
        // An image that comes after the failure must not reach the screen: no video at all is
        // expected below.
        rig.source->emit(1, 1000);
        rig.run();
        ASSERT_FALSE(rig.lines("affichage : ").empty());
        EXPECT_EQ(rig.lines("affichage : ").back(), std::string("affichage : ÉCHEC, ") + c.reason +
                                                        " ; sessionEnd(failed) envoyé, l'écran virtuel est rendu");
        EXPECT_EQ(rig.screen().sessionEnds(), std::vector<SessionEndReason>{SessionEndReason::failed});
        EXPECT_EQ(rig.monitor->displayFailure(), std::optional<std::string>(c.reason));
        EXPECT_TRUE(rig.state().is(SessionState::Case::linked));
        EXPECT_TRUE(rig.screen().video().empty());
        EXPECT_EQ(rig.source->operations().back(), "stopAndRelease");
        EXPECT_EQ(heldAssertions(rig), 0u);
    }
}

// ---- The system stops the stream ----------------------------------------------------------

TEST_F(DisplayLifecycleTest, ThePersonStoppingTheShareEndsTheDisplayAsTheirChoice) {
    // The same kind of stop report as an interrupted stream, told apart by its code alone: this
    // one ends the display without a restart and without a published failure.
    ASSERT_NO_FATAL_FAILURE(showScreen());
    rig.source->systemStop(streamError::userStopped);
    rig.run();
    // The escape is the true minus sign, U+2212; it takes exactly four hexadecimal digits, so 3817
    // stays text. The restart line for other codes uses a plain hyphen, as in (-3805), so the two
    // cannot share one pattern.
    EXPECT_EQ(rig.lines("source : "),
              std::vector<std::string>{"source : partage arrêté par la personne (\u22123817), fin de l'affichage"});
    EXPECT_EQ(rig.screen().sessionEnds(), std::vector<SessionEndReason>{SessionEndReason::user});
    EXPECT_EQ(rig.monitor->displayFailure(), std::nullopt);
    EXPECT_TRUE(rig.state().is(SessionState::Case::linked));
    EXPECT_EQ(rig.source->operations().back(), "stopAndRelease");
}

// A stop is answered with a restart unless three earlier ones fall within the last ten seconds.
// With stops at 0, 1, 2 and 9 the fourth still counts all three and fails. At 10 the first is
// exactly ten seconds old and no longer counts, which leaves two. At 0, 4, 8 and 12 the first has
// also left the window.
TEST(DisplayLifecycleStops, ThreeSystemStopsInTenSecondsRestartTheFourthFails) {
    struct Case {
        const char* name;
        // Seconds since the display was shown, in rising order, because the loop advances by the
        // difference to the one before.
        std::vector<int> stopAtSeconds;
        bool fails;
    } cases[] = {
        {"fourInThreeSeconds", {0, 1, 2, 3}, true},
        {"threeInTenSeconds", {0, 1, 2}, false},
        {"spreadOut", {0, 4, 8, 12}, false},
        // A stop ten seconds after another no longer counts it.
        {"tenSecondsExactly", {0, 1, 2, 10}, false},
        {"justUnderTen", {0, 1, 2, 9}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        startWithRecording(rig);
        linkScreen(rig);
        ASSERT_NO_FATAL_FAILURE(showDisplay(rig));
        int at = 0;
        for (int second : c.stopAtSeconds) {
            // For 0, 4, 8, 12 this advances by 0, 4, 4 and 4 seconds.
            rig.advance(std::chrono::seconds(second - at));
            at = second;
            // Shows that the previous stop was answered with a restart; without a running stream
            // the next stop would test nothing.
            ASSERT_TRUE(streaming(*rig.source));
            rig.source->emit(2, 2000); // keeps the watchdog quiet
            rig.source->systemStop(streamError::connectionInterrupted);
            rig.run();
        }
        // The stop that makes the display fail writes this line too, so the count equals the
        // number of stops in both outcomes.
        EXPECT_EQ(rig.lines("source : flux arrêté").size(), c.stopAtSeconds.size());
        EXPECT_EQ(rig.lines("source : flux arrêté")[0],
                  "source : flux arrêté par macOS pendant l'affichage (-3805), redémarrage");
        if (c.fails) {
            EXPECT_EQ(rig.lines("affichage : ").back(),
                      "affichage : ÉCHEC, source : trois redémarrages en dix secondes ; sessionEnd(failed) envoyé, "
                      "l'écran virtuel est rendu");
            EXPECT_TRUE(rig.state().is(SessionState::Case::linked));
            EXPECT_EQ(rig.source->operations().back(), "stopAndRelease");
        } else {
            EXPECT_TRUE(rig.lines("affichage : ").empty());
            EXPECT_TRUE(shown(rig));
            EXPECT_TRUE(streaming(*rig.source));
        }
        const std::vector<std::string> operations = rig.source->operations();
        // Counts the exact word, so "stopAndRelease" is left out. Four stops that end in a failure
        // give three "stop" entries, one per restart, and the fourth is answered by the release.
        EXPECT_EQ(std::count(operations.begin(), operations.end(), "stop"),
                  static_cast<long>(c.fails ? c.stopAtSeconds.size() - 1 : c.stopAtSeconds.size()));
    }
}

// The old handler reports the code that would end a live display as the person's choice. Coming
// from a replaced stream, it must leave no log line, send no sessionEnd and not touch the new
// stream.
TEST_F(DisplayLifecycleTest, AStopReportOfARestartedStreamIsDropped) {
    ASSERT_NO_FATAL_FAILURE(showScreen());
    FrameSource::StopHandler oldStream = rig.source->stopHandler();
    rig.engine->choose(std::nullopt, DisplaySize::larger);
    rig.run();
    rig.capture.clear();
    oldStream(SourceError{streamError::domain, streamError::userStopped, "stopped"});
    rig.run();
    EXPECT_TRUE(rig.capture.lines().empty());
    EXPECT_TRUE(shown(rig));
    EXPECT_TRUE(streaming(*rig.source));
    EXPECT_TRUE(rig.screen().sessionEnds().empty());
}

// ---- Disconnect, quit ----------------------------------------------------------------

TEST_F(DisplayLifecycleTest, DisconnectWithNothingToStopDoesNothing) {
    startWithRecording(rig);
    linkScreen(rig);
    rig.capture.clear();
    rig.screen().received.clear();
    rig.engine->stopDisplayFromMac();
    rig.run();
    EXPECT_TRUE(rig.capture.lines().empty());
    EXPECT_TRUE(rig.screen().received.empty());
    EXPECT_TRUE(rig.source->operations().empty());
}

TEST_F(DisplayLifecycleTest, DisconnectEndsTheDisplayButKeepsTheLink) {
    ASSERT_NO_FATAL_FAILURE(showScreen());
    rig.engine->stopDisplayFromMac();
    rig.run();
    EXPECT_EQ(rig.lines("session : affichage"), std::vector<std::string>{"session : affichage arrêté depuis le Mac"});
    // The same reason as when the person stops the share, so the screen does not see a failure.
    EXPECT_EQ(rig.screen().sessionEnds(), std::vector<SessionEndReason>{SessionEndReason::user});
    EXPECT_TRUE(rig.state().is(SessionState::Case::linked));
    // Ending the display and ending the link are separate: the pipe stays open and the screen
    // records no loss, so a new request can follow on the same link.
    EXPECT_FALSE(linked.pipe.host->isClosed());
    EXPECT_TRUE(rig.screen().losses.empty());
    EXPECT_EQ(heldAssertions(rig), 0u);
    EXPECT_FALSE(rig.monitor->displayRequested());
    // The encoder is shut down with the display, and the source no longer names a display.
    EXPECT_FALSE(rig.encoder->isValid());
    EXPECT_EQ(rig.source->displayID(), std::nullopt);
    EXPECT_EQ(rig.source->operations().back(), "stopAndRelease");
}

// The same report is sent twice. The first meets no display and must be ignored; the second, after
// the new display's first image, must be measured. One line at the end shows that the measurement
// was set up anew.
TEST_F(DisplayLifecycleTest, ADisplayShownAgainAfterADisconnectStartsAfresh) {
    ASSERT_NO_FATAL_FAILURE(showScreen());
    rig.advance(1s); // pings answered: the screen's clock is known
    rig.engine->stopDisplayFromMac();
    rig.run();
    rig.screen().received.clear();

    // A late report of the ended display's image is not measured.
    rig.screenSays(FrameReport{1, 2000, 3000}.wireMessage());
    EXPECT_TRUE(rig.lines("première image").empty());

    // The new display sends its configuration again, and its first image is measured.
    ASSERT_NO_FATAL_FAILURE(showDisplay(rig));
    // The configuration was already sent once on this link, but the screen needs it again for the
    // new encoder's images.
    EXPECT_EQ(rig.screen().video(), (std::vector<std::string>{"config 640x480", "key 1"}));
    rig.screenSays(FrameReport{1, 2000, 3000}.wireMessage());
    EXPECT_EQ(rig.lines("première image").size(), 1u);
}

TEST(DisplayLifecycleQuit, QuitSaysByeAndWakesTheDisplaysOnlyWhenAVirtualOneWasShown) {
    for (DisplayModeRequest mode : {DisplayModeRequest::extend, DisplayModeRequest::mirror}) {
        SCOPED_TRACE(std::string(rawValue(mode)));
        EngineRig rig;
        startWithRecording(rig);
        EngineRig::Linked linked = linkScreen(rig);
        ASSERT_NO_FATAL_FAILURE(showDisplay(rig, mode));
        // Showing the display may already have declared activities, so the quit is judged by the
        // difference and not by the total.
        const std::size_t activitiesBefore = rig.power->calls().activityNames.size();
        rig.engine->stopForQuit();
        rig.run();
        EXPECT_EQ(rig.screen().losses,
                  (std::vector<std::pair<LossReason, std::string>>{
                      {LossReason::stopped, "bye " + std::to_string(rawValue(ByeReason::stopped))}}));
        // A quit speaks to the screen through the bye alone, which ends the link; a disconnect
        // does the reverse, with a sessionEnd and the link kept.
        EXPECT_TRUE(rig.screen().sessionEnds().empty());
        EXPECT_EQ(rig.lines("moteur : fermeture").size(), 1u);
        EXPECT_EQ(rig.power->calls().activityNames.size() - activitiesBefore,
                  mode == DisplayModeRequest::extend ? 1u : 0u);
        EXPECT_EQ(heldAssertions(rig), 0u);
        EXPECT_TRUE(linked.pipe.host->isClosed());
    }
}

// ---- Forget ----------------------------------------------------------------------------

// A keychain that will not let go of a key.
class StubbornStore final : public PairingStore {
public:
    // Gives a key for whatever id is asked, so the screen still looks paired after a refused
    // removal.
    std::optional<Key> key(const std::string&) override { return Key(32, 1); }
    std::int32_t store(const Key&, const std::string&) override { return 0; }
    // A status other than zero means the key was not removed. The engine is expected to show this
    // number in its log line.
    std::int32_t removeKey(const std::string&) override { return -25291; }
    std::map<std::string, Key> allKeys() override { return {{"ecran-1", Key(32, 1)}}; }
};

// Used for all Wi-Fi links opened in these tests; its bytes differ from those of the stubborn
// store.
const PairingStore::Key wifiKey(32, 7);

// A Wi-Fi link to screen `id`, its hello accepted.
EngineRig::Linked linkWifi(EngineRig& rig, const std::string& id) {
    // The checks in these two helpers are EXPECT and not ASSERT, because a fatal assertion cannot
    // be used in a function that returns a value. A failure shows the state's label and the test
    // goes on.
    EngineRig::Linked linked = rig.link(LinkKind::wifi, screenOf(480, 640, id), wifiKey, id);
    EXPECT_TRUE(rig.state().is(SessionState::Case::linked)) << rig.state().label();
    return linked;
}

// A Wi-Fi link to screen `id` whose far end has not said hello yet.
EngineRig::Linked callWifi(EngineRig& rig, const std::string& id) {
    // Without a hello the session stays in connecting, the state in which a busy answer or a cut
    // call is tested.
    EngineRig::Linked linked = rig.link(LinkKind::wifi, std::nullopt, wifiKey, id);
    EXPECT_TRUE(rig.state().is(SessionState::Case::connecting)) << rig.state().label();
    return linked;
}

// The called screen answers that it serves another link.
void screenIsBusy(EngineRig& rig, const EngineRig::Linked& linked) {
    // Sent without a hello before it, as a screen that is already taken would answer the call.
    farEndSays(linked, wireMessage(ByeReason::busy));
    rig.run();
}

// Takes the wait as it is printed, such as "5 s". The screen's name is fixed, so tests that use
// this must call ecran-1.
std::string busyLine(const std::string& rest) {
    return "Wi-Fi : l'écran ecran-1 est occupé par un autre lien, prochain essai dans " + rest;
}

TEST(DisplayLifecycleForget, ARefusingKeychainIsReportedAndNothingElseChanges) {
    EngineRig rig;
    HostEngine::Options options = rig.options();
    // The store has to be replaced before the engine starts, since it is handed over with the
    // options.
    options.pairingStore = std::make_shared<StubbornStore>();
    startWithRecording(rig, options);
    screenIsBusy(rig, callWifi(rig, "ecran-1"));
    ASSERT_EQ(rig.lines("Wi-Fi : l'écran ecran-1 est occupé"), std::vector<std::string>{busyLine("5 s")});
    // A new call is opened by hand, without waiting for the 5 s to pass.
    EngineRig::Linked linked = callWifi(rig, "ecran-1");

    // Called while the second call is open, so a removal that was treated as done would cut it and
    // reset the rests.
    rig.engine->forget("ecran-1");
    rig.run();
    EXPECT_EQ(rig.lines("jumelage : "),
              std::vector<std::string>{"jumelage : « Forget » pour ecran-1 : le trousseau a refusé (code -25291), la "
                                       "clé y est peut-être encore"});
    EXPECT_EQ(rig.monitor->forgetFailure(), std::optional<std::string>("ecran-1"));
    // The call goes on, and the screen's rest was kept: the next one is twice as long.
    EXPECT_FALSE(linked.pipe.host->isClosed());
    EXPECT_TRUE(rig.state().is(SessionState::Case::connecting)) << rig.state().label();
    screenIsBusy(rig, linked);
    EXPECT_EQ(rig.lines("Wi-Fi : l'écran ecran-1 est occupé").back(), busyLine("10 s"));
}

TEST(DisplayLifecycleForget, ForgettingTheCabledScreenKeepsItsLink) {
    EngineRig rig;
    rig.pair("ecran-1");
    startWithRecording(rig);
    // The link bears the same id as the forgotten key, so keeping it shows that the kind of link
    // decides: the Wi-Fi link to a forgotten screen is cut.
    EngineRig::Linked linked = linkScreen(rig, 480, 640, LinkKind::cable, "ecran-1");
    rig.engine->forget("ecran-1");
    rig.run();
    EXPECT_EQ(rig.lines("jumelage : "), std::vector<std::string>{"jumelage : « Forget » pour ecran-1 : clé effacée"});
    EXPECT_FALSE(rig.store->key("ecran-1").has_value());
    EXPECT_EQ(rig.monitor->forgetFailure(), std::nullopt);
    EXPECT_FALSE(linked.pipe.host->isClosed());
    EXPECT_TRUE(rig.screen().losses.empty());
    EXPECT_TRUE(rig.state().is(SessionState::Case::linked));
}

// Without a "Forget" the second busy answer doubles the rest, from 5 s to 10 s. After one, the
// count kept for the screen is gone with its key and the rest is 5 s again.
TEST(DisplayLifecycleForget, AForgottenScreensRestsStartOver) {
    struct Case {
        const char* name;
        bool forgotten;
        const char* secondRest;
    } cases[] = {{"forgotten", true, "5 s"}, {"kept", false, "10 s"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.pair("ecran-1");
        startWithRecording(rig);
        screenIsBusy(rig, callWifi(rig, "ecran-1"));
        if (c.forgotten) {
            rig.engine->forget("ecran-1");
            rig.run();
        }
        screenIsBusy(rig, callWifi(rig, "ecran-1"));
        EXPECT_EQ(rig.lines("Wi-Fi : l'écran ecran-1 est occupé").back(), busyLine(c.secondRest));
    }
}

// Both stages of a Wi-Fi link must be cut, each with its own line: a session whose hello was
// accepted, and a call that is still waiting for it.
TEST(DisplayLifecycleForget, ForgettingTheWifiScreenBeingLinkedCutsIt) {
    struct Case {
        const char* name;
        bool helloArrived;
        const char* line;
    } cases[] = {
        {"helloArrived", true, "jumelage : session en cours avec cet écran coupée"},
        {"calling", false, "jumelage : connexion en cours vers cet écran coupée"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig rig;
        rig.pair("ecran-1");
        startWithRecording(rig);
        std::optional<Hello> hello;
        // Left empty for the calling row, so the link then stays in connecting.
        if (c.helloArrived) hello = screenOf(480, 640, "ecran-1");
        EngineRig::Linked linked = rig.link(LinkKind::wifi, hello, wifiKey, "ecran-1");
        ASSERT_TRUE(rig.state().is(c.helloArrived ? SessionState::Case::linked : SessionState::Case::connecting))
            << rig.state().label();
        rig.engine->forget("ecran-1");
        rig.run();
        ASSERT_FALSE(rig.lines("jumelage : ").empty());
        // Reads the last line, since the removal of the key may be logged before the cut.
        EXPECT_EQ(rig.lines("jumelage : ").back(), c.line);
        EXPECT_TRUE(linked.pipe.host->isClosed());
        EXPECT_TRUE(rig.state().is(SessionState::Case::searching)) << rig.state().label();
    }
}

// The open link is on Wi-Fi as well, but to ecran-2. The key of ecran-1 is erased and the id that
// differs protects the link.
TEST(DisplayLifecycleForget, ForgettingAnotherWifiScreenKeepsTheLink) {
    EngineRig rig;
    rig.pair("ecran-1");
    startWithRecording(rig);
    EngineRig::Linked linked = linkWifi(rig, "ecran-2");
    rig.engine->forget("ecran-1");
    rig.run();
    EXPECT_FALSE(linked.pipe.host->isClosed());
    EXPECT_TRUE(rig.state().is(SessionState::Case::linked));
    EXPECT_EQ(rig.lines("jumelage : "), std::vector<std::string>{"jumelage : « Forget » pour ecran-1 : clé effacée"});
}

TEST(DisplayLifecycleForget, ForgettingTheLastKeyStopsBrowsing) {
    EngineRig rig;
    rig.pair("ecran-1");
    HostEngine::Options options = rig.options();
    // Browsing has to be asked for in the options; with a key stored beforehand the engine makes
    // its one browser at the start.
    options.wifiBonjour = true;
    startWithRecording(rig, options);
    ASSERT_EQ(rig.browsersMade, 1);
    ASSERT_EQ(rig.monitor->knownPeers().size(), 1u);
    rig.engine->forget("ecran-1");
    rig.run();
    EXPECT_EQ(rig.lines("Bonjour : plus"),
              std::vector<std::string>{"Bonjour : plus aucune clé du Wi-Fi gardée, la recherche des écrans s'arrête"});
    EXPECT_TRUE(rig.monitor->knownPeers().empty());
}

// No key is paired beforehand, so a key found in the store at the end could have come only from
// the offer made by cable.
TEST(DisplayLifecycleForget, APendingKeyOfferForTheScreenIsDropped) {
    EngineRig rig;
    HostEngine::Options options = rig.options();
    options.wifiBonjour = true;
    startWithRecording(rig, options);
    linkScreen(rig, 480, 640, LinkKind::cable, "ecran-1");
    ASSERT_NO_FATAL_FAILURE(showDisplay(rig));
    rig.engine->openWifiByCable("ecran-1");
    rig.run();
    // The screen says that it is still waiting for an answer, which puts the offer in
    // waitingForScreen. That is the state in which "Forget" must withdraw it.
    rig.screenSays(WifiKeyMessage(WifiKeyMessage::Step::pending).wireMessage());
    ASSERT_TRUE(rig.monitor->wifiSetup().is(WifiSetup::Case::waitingForScreen)) << rig.monitor->wifiSetup().label();

    rig.engine->forget("ecran-1");
    rig.run();
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::idle());
    EXPECT_EQ(rig.lines("Wi-Fi par le câble, état publié").back(),
              "Wi-Fi par le câble, état publié : waitingForScreen → idle");
    // The screen's late answer finds no offer: nothing is stored.
    rig.screenSays(WifiKeyMessage(WifiKeyMessage::Step::stored).wireMessage());
    EXPECT_FALSE(rig.store->key("ecran-1").has_value());
    EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::idle());
}

} // namespace
} // namespace kestrion::test
