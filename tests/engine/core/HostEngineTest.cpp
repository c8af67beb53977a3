/*
 * Drives a HostEngine through its life: start, link, display, images, loss, and quit. In nearly
 * all tests the rig supplies a manual clock and queue, a scripted image source and a fake screen,
 * so work posted to the engine waits until the rig runs or advances. A test brings the engine to a
 * state, clears the captured log or publications, makes one thing happen, then compares log lines,
 * published values and what the screen received. The last test instead runs a real engine on real
 * threads and counts them before and after.
 */
#include "engine/support/SmallDisplay.h"
#include "engine/support/EngineRig.h"

#include "Kestrion/engine/USBMux.h"
#include "kit/InputEvent.h"
#include "kit/SessionEnd.h"
#include "kit/WifiKeyMessage.h"
#include "platform/dispatch/MainExecutor.h"
#include "support/TestJournal.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <thread>

namespace kestrion::test {
namespace {

using namespace std::chrono_literals;
using Case = SessionState::Case;

// The null result lets a test switch the cable on without a real discovery behind it.
std::shared_ptr<CableDiscovery> noCable(std::shared_ptr<DispatchQueue>, std::optional<std::string>) { return nullptr; }

// The message type comes out of the encoding, so the event is encoded before the message can be
// built. The sequence number is the one part a caller chooses.
WireMessage touch(std::uint32_t sequence) {
    InputEvent::Encoded encoded = InputEvent(TouchInput{TouchPhase::began, 0, 0.5f, 0.5f}).encode({sequence, 0});
    return WireMessage(encoded.type, 0, encoded.payload);
}

TEST(HostEngineTest, StartLogsInOrderAndEntersSearching) {
    EngineRig rig;
    // The key is stored before the start, because the start reads the store and begins browsing
    // when it finds one.
    rig.store->store(PairingStore::Key(32, 7), "ecran-1", "Salon");
    std::shared_ptr<DispatchQueue> cableQueue;
    // Wraps noCable to keep hold of the queue the engine passes, which is compared with the
    // engine's own queue below.
    rig.makeCable = [&](std::shared_ptr<DispatchQueue> q, std::optional<std::string> only) {
        cableQueue = q;
        return noCable(std::move(q), std::move(only));
    };
    HostEngine::Options options = rig.options();
    options.cableEnabled = true;
    options.wifiBonjour = true;

    EXPECT_FALSE(running(rig));
    rig.start(options);

    EXPECT_TRUE(running(rig));
    // The whole log is compared, not a selection, so an extra line or a changed order fails too.
    // The known screens are read before the start line is written, which is why the Bonjour line
    // comes first.
    EXPECT_EQ(rig.capture.lines(), (std::vector<std::string>{
                                       "Bonjour : une clé du Wi-Fi est gardée, la recherche des écrans commence",
                                       "entrée : au démarrage, toucher unknown, mode inactif",
                                       "moteur : démarrage, source « source d'essai », câble true, appareil tous, "
                                       "Wi-Fi direct non, Bonjour true",
                                       "état : stopped → searching",
                                   }));
    EXPECT_EQ(rig.cablesMade, 1);
    EXPECT_EQ(cableQueue, rig.engineQueue);
    EXPECT_EQ(rig.browsersMade, 1);
    // The engine registers once for layout reports; the destruction test below checks that this
    // registration goes away with it.
    EXPECT_EQ(rig.layout->registrations(), 1u);
    EXPECT_EQ(rig.state(), SessionState::searching());
    ASSERT_EQ(rig.monitor->knownPeers().size(), 1u);
    EXPECT_EQ(rig.monitor->knownPeers()[0].id, "ecran-1");

    // A second start, from any state but stopped, does nothing and says nothing.
    rig.capture.clear();
    rig.start(options);
    EXPECT_TRUE(rig.capture.lines().empty());
    EXPECT_EQ(rig.cablesMade, 1);
    EXPECT_EQ(rig.browsersMade, 1);
    EXPECT_EQ(rig.layout->registrations(), 1u);
}

// The first image's line counts from the engine's start and from the link's opening.
TEST(HostEngineTest, TheFirstImageIsTimedFromTheStartAndFromTheLink) {
    EngineRig rig;
    rig.start();
    rig.advance(2s);
    displayOn(rig);
    rig.advance(500ms);
    captureImage(rig, 1);
    rig.advance(500ms);
    rig.capture.clear();
    // The engine starts at 0 s, the link opens at 2 s, the image is captured at 2.5 s and reported
    // shown at 3 s. That gives 3000 ms from the start and 1000 ms from the link; the time of
    // capture plays no part in either figure.
    reportShown(rig, 1);
    EXPECT_EQ(rig.lines("première image"),
              std::vector<std::string>{"première image : n° 1 remise à la couche vidéo de l'écran 3000.0 ms après le "
                                       "démarrage du moteur, 1000.0 ms après l'ouverture du lien (décalage d'horloge "
                                       "estimé avec un aller-retour de 0 µs)"});
}

TEST(HostEngineTest, StartLineNamesTheTestSwitches) {
    struct Case {
        const char* what;
        bool direct;
        std::string line;
    };
    // Unset switches are named as well: without a device identifier the line says tous, and
    // without a direct address it says non.
    const Case cases[] = {
        {"defaults of the options", false,
         "moteur : démarrage, source « source d'essai », câble false, appareil tous, Wi-Fi direct non, Bonjour "
         "false"},
        {"test switches", true,
         "moteur : démarrage, source « source d'essai », câble false, appareil 00008103-001A, Wi-Fi direct "
         "10.0.0.2:38471, Bonjour false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig;
        HostEngine::Options options = rig.options();
        if (c.direct) {
            options.onlyDeviceUDID = "00008103-001A";
            options.wifiDirect = HostPortEndpoint{"10.0.0.2", 38471};
        }
        rig.start(options);
        EXPECT_EQ(rig.lines("moteur : démarrage"), std::vector<std::string>{c.line});
    }
}

// The start line's mode is the gate the first display's input goes through.
TEST(HostEngineTest, StartTakesTheInputPermissionFromTheHostStatusItHolds) {
    struct Case {
        PermissionState input;
        bool follows;
        std::string line;
    };
    const Case cases[] = {
        {PermissionState::granted, true,
         "entrée : au démarrage, toucher granted, mode actif (les événements seraient postés)"},
        {PermissionState::denied, true, "entrée : au démarrage, toucher denied, mode inactif"},
        // Written whatever the option; without it the gate stays closed.
        {PermissionState::granted, false, "entrée : au démarrage, toucher granted, mode inactif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EngineRig rig;
        HostStatus status;
        status.input = c.input;
        // The queue keeps the order of calls, so the engine already holds this status when the
        // start reads the input permission.
        rig.engine->update(status); // queued before the start, as the launcher does
        HostEngine::Options options = rig.options();
        options.inputFollowsPermission = c.follows;
        rig.start(options);
        EXPECT_EQ(rig.lines("entrée : au démarrage"), std::vector<std::string>{c.line});
    }
}

// Every move the engine makes is logged and published, in order.
TEST(HostEngineTest, StateMovesAreLoggedAndPublishedInOrder) {
    EngineRig rig;
    std::vector<SessionState> published;
    auto subscription = rig.monitor->statePublisher().subscribe([&](const SessionState& s) { published.push_back(s); });
    // Drops anything delivered on subscribing, so that the list begins with the first move made by
    // the test.
    published.clear();

    rig.start();
    auto linked = displayOn(rig);
    captureImage(rig, 1);
    // The user's end closes the session but not the link, so the engine goes back to linked. The
    // loss comes with the closed pipe on the next line.
    rig.screenSays(SessionEnd{SessionEndReason::user}.wireMessage());
    linked.pipe.screen->close();
    rig.run();

    // The start gives searching, displayOn gives connecting then linked, the first image gives
    // inSession, the screen's end gives linked again, and the closed pipe gives recovering.
    const std::vector<SessionState> moves = {
        SessionState::searching(),
        SessionState::connecting(LinkKind::cable),
        SessionState::linked(LinkKind::cable),
        SessionState::inSession(LinkKind::cable),
        SessionState::linked(LinkKind::cable),
        SessionState::recovering(LossReason::closed),
    };
    EXPECT_EQ(published, moves);
    std::vector<std::string> lines;
    // The expected lines are built from the same list of moves, each starting where the one before
    // ended, so the log and the publications are held to one sequence.
    SessionState from = SessionState::stopped();
    for (const SessionState& to : moves) {
        lines.push_back("état : " + from.label() + " → " + to.label());
        from = to;
    }
    EXPECT_EQ(rig.lines("état : "), lines);
}

// A link handed over while the engine rests after a loss is refused by the
// state rule: the state stays, only the refusal is said.
TEST(HostEngineTest, AMoveTheRuleRefusesIsLoggedAndChangesNothing) {
    EngineRig rig;
    HostEngine::Options options = rig.options();
    options.displayOnRequest = false;
    rig.start(options);
    // 21 s without a link are enough for the search to end in lost(timeout), the state this test
    // needs before it hands a link over.
    rig.advance(21s);
    ASSERT_EQ(rig.state(), SessionState::lost(LossReason::timeout));
    std::vector<SessionState> published;
    auto subscription = rig.monitor->statePublisher().subscribe([&](const SessionState& s) { published.push_back(s); });
    published.clear();
    rig.capture.clear();

    rig.link(LinkKind::cable, std::nullopt);

    auto lines = rig.lines("état : ");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "état : transition refusée lost(timeout) → connecting(cable)");
    // Later steps of the same link may be refused in turn, so more than one line is accepted as
    // long as each is a refusal.
    for (const auto& line : lines) EXPECT_NE(line.find("refusée"), std::string::npos) << line;
    EXPECT_EQ(rig.state(), SessionState::lost(LossReason::timeout));
    EXPECT_TRUE(published.empty());
}

TEST(HostEngineTest, TimersFireFirstAtOnceThenAtOneSecondAndATenth) {
    EngineRig rig;
    rig.start();
    auto timers = rig.engineQueue->timers();
    ASSERT_EQ(timers.size(), 3u);
    // search tick, one-second tick, tenth-second tick
    EXPECT_EQ(timers[0].first, 0ns);
    EXPECT_EQ(timers[0].interval, 1s);
    EXPECT_EQ(timers[1].first, 1s);
    EXPECT_EQ(timers[1].interval, 1s);
    EXPECT_EQ(timers[2].first, 100ms);
    EXPECT_EQ(timers[2].interval, 100ms);
    // The counters are read through their pointers at each call, so the lambda gives the present
    // counts and not those at the time the timers were listed.
    auto fires = [&] { return std::vector<int>{*timers[0].fires, *timers[1].fires, *timers[2].fires}; };

    EXPECT_EQ(fires(), (std::vector<int>{1, 0, 0}));
    rig.advance(99ms);
    EXPECT_EQ(fires(), (std::vector<int>{1, 0, 0}));
    rig.advance(1ms);
    EXPECT_EQ(fires(), (std::vector<int>{1, 0, 1}));
    rig.advance(900ms);
    // The clock now reads 99 + 1 + 900 = 1000 ms. The search tick has fired at 0 and 1 s, the
    // one-second tick once, and the tenth-second tick ten times.
    EXPECT_EQ(fires(), (std::vector<int>{2, 1, 10}));
    rig.advance(2s);
    EXPECT_EQ(fires(), (std::vector<int>{4, 3, 30}));
}

TEST(HostEngineTest, DestroyingAStartedEngineLeavesNoTimerAndNoWatch) {
    EngineRig rig;
    rig.start();
    // The list is taken while the engine exists, so the counters can still be read after it is
    // gone.
    auto timers = rig.engineQueue->timers();
    ASSERT_EQ(rig.layout->registrations(), 1u);
    std::weak_ptr<HostEngine> weak = rig.engine;
    rig.engine.reset();
    // No timer handler or layout registration may hold a strong reference to the engine, or it
    // would survive this reset.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(rig.layout->registrations(), 0u);
    rig.layout->report(5, 0); // a late report reaches nobody
    rig.advance(10s);
    // The search tick had already fired once at the start, hence 1 and not 0. Ten more seconds
    // would have added many firings to a timer still running.
    for (auto& t : timers) EXPECT_LE(*t.fires, 1);
    EXPECT_EQ(rig.dispatcher.pending(), 0u);
}

// A lost link takes its display with it: the keep-awake, the monitor's view of
// the screen, the encoder and the capture go, the virtual display stays.
TEST(HostEngineTest, ALostLinkTakesItsDisplayAlongInOrder) {
    EngineRig rig;
    rig.start();
    auto linked = displayOn(rig);
    captureImage(rig, 1);
    ASSERT_EQ(rig.state(), SessionState::inSession(LinkKind::cable));
    ASSERT_TRUE(rig.awake->isHeld());
    // Keeps the encoder within reach after the engine has let go of it, so that its end can be
    // checked.
    auto encoder = rig.encoder;

    std::vector<std::string> published;
    auto s1 = rig.monitor->displayFailurePublisher().subscribe([&](auto&) { published.push_back("displayFailure"); });
    auto s2 = rig.monitor->displayRequestedPublisher().subscribe(
        [&](auto&) { published.push_back("displayRequested"); });
    auto s3 = rig.monitor->peerPublisher().subscribe([&](auto&) { published.push_back("peer"); });
    published.clear();
    rig.capture.clear();

    linked.pipe.screen->close();
    rig.run();

    EXPECT_EQ(rig.lines("écrans du Mac"), std::vector<std::string>{"écrans du Mac : veille de nouveau permise"});
    EXPECT_FALSE(rig.awake->isHeld());
    // The order is part of the check: the failure and the request are cleared before the peer.
    EXPECT_EQ(published, (std::vector<std::string>{"displayFailure", "displayRequested", "peer"}));
    EXPECT_FALSE(rig.monitor->peer());
    EXPECT_FALSE(rig.monitor->displayRequested());
    EXPECT_FALSE(encoder->isValid());
    // Capture stops; the virtual display stays.
    EXPECT_EQ(rig.source->operations(), (std::vector<std::string>{"start 480x320", "stop"}));
    EXPECT_EQ(rig.state(), SessionState::recovering(LossReason::closed));
}

// Nothing of the lost link's display reaches the next one: no display without
// a new request, no resend of the old image, no input summary, no report of
// an old image counted, and a fresh configuration for the new screen.
TEST(HostEngineTest, TheNextLinkStartsWithNothingOfTheLostOne) {
    EngineRig rig;
    rig.start();
    auto first = displayOn(rig);
    captureImage(rig, 1);
    rig.screenSays(touch(1));
    // The first link is left with as much unfinished business as possible: a touch received, a key
    // frame asked for, and an image held back by a full pipe.
    rig.encoder->requestKeyFrame();
    first.pipe.host->setPendingBytes(linkFull);
    captureImage(rig, 2); // skipped: waits to be sent again
    first.pipe.screen->close();
    rig.run();
    rig.capture.clear();
    // The count is taken after the loss, so the stop made by the loss itself is not mistaken for
    // work done for the second link.
    const auto operations = rig.source->operations().size();

    auto second = rig.link(LinkKind::cable, screenHello("B"));
    // Two seconds let the periodic ticks run, so a leftover image would have its chance to go out,
    // yet stay short of the three seconds after which a missing request is acted upon.
    rig.advance(2s);
    EXPECT_EQ(rig.source->operations().size(), operations) << "no display without a request";
    // The rig's screen is now that of the second link, so its list starts empty whatever the first
    // one received.
    EXPECT_TRUE(rig.screen().video().empty()) << "the old image is not sent again";
    for (const auto& line : rig.lines("entrée : "))
        EXPECT_EQ(line.find("événements reçus"), std::string::npos) << "the old input is not summed up: " << line;
    reportShown(rig, 1);
    EXPECT_TRUE(rig.lines("première image").empty()) << "an old image's report counts for nothing";

    rig.screenSays(smallRequest().wireMessage());
    captureImage(rig, 3);
    // The new screen has none of the earlier stream, so a configuration and a key frame must come
    // before anything else it could decode.
    EXPECT_EQ(rig.screen().video(), (std::vector<std::string>{"config 480x320", "key 3"}));
    reportShown(rig, 3);
    EXPECT_EQ(rig.lines("première image : n° 3").size(), 1u) << "the first image of this link";
}

// Forgetting the Wi-Fi screen in session ends its link: the bye reaches the
// screen although the engine let go of the connection at once.
TEST(HostEngineTest, AnEndedLinkSaysByeAfterTheEngineLetGo) {
    EngineRig rig;
    HostEngine::Options options = rig.options();
    options.wifiBonjour = true;
    // The key must be in the store before the start, for the engine to know this screen.
    rig.pair("A");
    rig.start(options);
    auto linked = rig.link(LinkKind::wifi, screenHello("A"), rig.pair("A"), "A");
    ASSERT_EQ(rig.state(), SessionState::linked(LinkKind::wifi));

    rig.engine->forget("A");
    rig.run();

    EXPECT_TRUE(rig.logged("jumelage : session en cours avec cet écran coupée"));
    ASSERT_EQ(rig.screen().losses.size(), 1u);
    EXPECT_EQ(rig.screen().losses[0].second, "bye 1");
    // A link ended on purpose leads straight to searching. A pipe closed by the screen leads to
    // recovering instead, as in the loss tests above.
    EXPECT_EQ(rig.state(), SessionState::searching());
}

TEST(HostEngineTest, ALinkLostBeforeItsHelloStillClearsTheMonitorAndSaysNothingOfADisplay) {
    EngineRig rig;
    rig.start();
    auto linked = rig.link(LinkKind::cable, std::nullopt);
    // One counter serves the three publishers, since this test asks how many values come out and
    // not in which order.
    int publications = 0;
    auto s1 = rig.monitor->displayFailurePublisher().subscribe([&](auto&) { ++publications; });
    auto s2 = rig.monitor->displayRequestedPublisher().subscribe([&](auto&) { ++publications; });
    auto s3 = rig.monitor->peerPublisher().subscribe([&](auto&) { ++publications; });
    publications = 0;
    rig.capture.clear();

    linked.pipe.screen->close();
    rig.run();

    // The three values are published even though no hello had set them, so an observer need not
    // know how far the link had come.
    EXPECT_EQ(publications, 3);
    EXPECT_TRUE(rig.lines("écrans du Mac").empty());
    // The source is told to stop although it was never started, so stopping must be harmless for a
    // source at rest.
    EXPECT_EQ(rig.source->operations(), std::vector<std::string>{"stop"});
}

// Late callbacks: an image handler of an ended display, or of a lost link,
// delivers nothing, even from another thread and with a new display running.
TEST(HostEngineTest, LateImagesOfAnEndedDisplayOrALostLinkAreDropped) {
    EngineRig rig;
    rig.start();
    auto first = displayOn(rig);
    captureImage(rig, 1);
    // This copy of the handler belongs to the first display and is called after that display has
    // ended, as a capture thread running late would do.
    auto ended = rig.source->frameHandler();
    ASSERT_TRUE(ended);
    rig.engine->stopDisplayFromMac();
    rig.run();
    // Taken after the stop, so the comparison below sees nothing but what the late image might
    // add.
    const auto video = rig.screen().video();

    // Joining first means the handler has returned, and has queued whatever it was going to queue,
    // before the engine queue runs.
    std::thread([&] { ended(smallImage(2, rig.dispatcher.clock().monotonicMicros())); }).join();
    rig.run();
    EXPECT_EQ(rig.screen().video(), video) << "the display ended";

    // A new display on the same link; then the link goes and another comes.
    rig.screenSays(smallRequest().wireMessage());
    // This handler belongs to the second display on the first link, so it outlives both its
    // display and its link.
    auto lost = rig.source->frameHandler();
    first.pipe.screen->close();
    rig.run();
    displayOn(rig);
    auto current = rig.source->frameHandler();
    std::thread([&] { lost(smallImage(3, rig.dispatcher.clock().monotonicMicros())); }).join();
    rig.run();
    EXPECT_TRUE(rig.screen().video().empty()) << "the link it was made for is gone";

    // Made for the display now running: still served.
    current(smallImage(4, rig.dispatcher.clock().monotonicMicros()));
    rig.run();
    // Number 4 is the first image this link's screen gets, hence the configuration ahead of it.
    // Image 3 was dropped and leaves no trace.
    EXPECT_EQ(rig.screen().video(), (std::vector<std::string>{"config 480x320", "key 4"}));

    // The engine gone: nothing runs, nothing breaks.
    rig.engine.reset();
    // The source may keep its handler longer than the engine lives, so a call must find the engine
    // gone without touching it.
    current(smallImage(5, rig.dispatcher.clock().monotonicMicros()));
    rig.run();
    EXPECT_EQ(rig.screen().video().size(), 2u);
}

// The check for a request after the hello belongs to its link: a link lost
// before it and another come meanwhile wait for their own three seconds.
TEST(HostEngineTest, TheRequestCheckOfALostLinkIsDropped) {
    EngineRig rig;
    rig.start();
    auto first = rig.link();
    rig.advance(1s);
    first.pipe.screen->close();
    rig.run();
    rig.advance(1s);
    // The first link opened at 0 s, so its check falls due at 3 s; this one opens at 2 s and its
    // check falls due at 5 s. The two looks at the log below are made at 3.5 s and at 5 s.
    rig.link();
    const std::string line = "session : aucune demande d'affichage après le retour du lien, la source rend son écran";
    rig.advance(1500ms); // past the first link's three seconds
    EXPECT_FALSE(rig.logged(line));
    rig.advance(1500ms);
    EXPECT_TRUE(rig.logged(line));
}

TEST(HostEngineTest, StopForQuitSaysByeAtOnceWakesTheDisplaysAndWaits) {
    EngineRig rig;
    rig.start();
    auto linked = displayOn(rig, LinkKind::wifi);
    ASSERT_EQ(rig.source->displayID(), ScriptedFrameSource::virtualDisplay);
    ASSERT_TRUE(rig.awake->isHeld());
    rig.capture.clear();

    // Called from outside the engine queue, and the checks up to the recorded pause are made
    // before the rig runs again. Work merely posted for later would not show in them.
    rig.engine->stopForQuit();

    // All of it happened before stopForQuit returned, without driving the queue.
    EXPECT_TRUE(linked.pipe.host->isClosed());
    auto lines = rig.capture.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "moteur : fermeture de l'app, bye envoyé à l'écran");
    EXPECT_EQ(rig.power->calls().activityNames.size(), 1u) << "the displays are woken";
    EXPECT_FALSE(rig.awake->isHeld());
    EXPECT_EQ(lines.back(), "écrans du Mac : veille de nouveau permise");
    EXPECT_EQ(rig.sleeps, std::vector<std::chrono::nanoseconds>{200ms});

    // The screen's side does need the queue to run: only then has it read the bye and recorded the
    // end of its link.
    rig.run();
    ASSERT_EQ(rig.screen().losses.size(), 1u);
    EXPECT_EQ(rig.screen().losses[0].second, "bye 1");
    // The state is left as it was.
    EXPECT_TRUE(running(rig));
    EXPECT_EQ(rig.state(), SessionState::linked(LinkKind::wifi));
}

TEST(HostEngineTest, StopForQuitWakesTheDisplaysOnlyWhenAVirtualOneIsShown) {
    struct Case {
        const char* what;
        std::optional<DisplayModeRequest> display; // none: no link at all
        bool wakes;
    };
    const Case cases[] = {
        {"an extended display", DisplayModeRequest::extend, true},
        {"mirroring shows the main display itself", DisplayModeRequest::mirror, false},
        {"no link", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig;
        rig.start();
        if (c.display) displayOn(rig, LinkKind::cable, *c.display);
        rig.engine->stopForQuit();
        // The wake and the bye are decided apart: mirroring says bye but wakes nothing, while
        // without a link neither happens.
        EXPECT_EQ(rig.power->calls().activityNames.size(), c.wakes ? 1u : 0u);
        EXPECT_EQ(rig.lines("moteur : fermeture").size(), c.display ? 1u : 0u) << "a bye line only with a link";
    }
}

TEST(HostEngineTest, StopForQuitFromTheEngineQueueRunsInPlace) {
    EngineRig rig;
    rig.start();
    rig.link();
    bool returned = false;
    // The call comes from a task already on the engine queue. Waiting there for another task on
    // the same queue would never end, so the work must run directly.
    rig.engine->enqueue([&] {
        rig.engine->stopForQuit();
        returned = true;
    });
    rig.run();
    EXPECT_TRUE(returned);
    ASSERT_EQ(rig.screen().losses.size(), 1u);
    EXPECT_EQ(rig.screen().losses[0].second, "bye 1");
    // The pause is made on this path too, once.
    EXPECT_EQ(rig.sleeps.size(), 1u);
}

TEST(HostEngineTest, KnownScreensAreReadOnlyWhenWifiIsAllowed) {
    // Neither Bonjour nor a direct address: the store is not read.
    EngineRig rig;
    rig.store->store(PairingStore::Key(32, 1), "ecran-1", "Salon");
    // Planting an entry the store does not hold tells a list left alone from one that was read
    // again: a reading would have replaced ancien with ecran-1.
    rig.monitor->updateKnownPeers({KnownPeer{"ancien", "", std::nullopt}});
    rig.start();
    ASSERT_EQ(rig.monitor->knownPeers().size(), 1u);
    EXPECT_EQ(rig.monitor->knownPeers()[0].id, "ancien");
    EXPECT_EQ(rig.browsersMade, 0);
}

TEST(HostEngineTest, BrowsingStartsOnceAKeyIsKept) {
    // Bonjour on, nothing paired: no browsing, an empty list.
    EngineRig rig;
    // Here the planted entry has to vanish: with Bonjour on, the start reads the store, finds it
    // empty and publishes an empty list.
    rig.monitor->updateKnownPeers({KnownPeer{"x", "", std::nullopt}});
    HostEngine::Options options = rig.options();
    options.wifiBonjour = true;
    rig.start(options);
    EXPECT_TRUE(rig.monitor->knownPeers().empty());
    EXPECT_EQ(rig.browsersMade, 0);

    // A key appears: the next reading of the store (a forget reads it again)
    // starts browsing, once.
    rig.store->store(PairingStore::Key(32, 2), "ecran-2", "Bureau");
    rig.capture.clear();
    // Forgetting an unknown screen removes nothing but still reads the store again. The second
    // call finds browsing already under way and must not start another browser.
    rig.engine->forget("inconnu");
    rig.engine->forget("inconnu");
    rig.run();
    EXPECT_EQ(rig.browsersMade, 1);
    EXPECT_EQ(rig.lines("Bonjour"),
              std::vector<std::string>{"Bonjour : une clé du Wi-Fi est gardée, la recherche des écrans commence"});
    ASSERT_EQ(rig.monitor->knownPeers().size(), 1u);
    EXPECT_EQ(rig.monitor->knownPeers()[0].id, "ecran-2");
}

TEST(HostEngineTest, AcknowledgingTheWifiSetupEndOnlyClearsAFinishedHandOver) {
    using Step = WifiKeyMessage::Step;
    struct Case {
        const char* what;
        bool offered;
        std::optional<WifiKeyMessage> answer;
        WifiSetup::Case before;
        bool cleared;
    };
    // Stored and refused are final answers, so the person's acknowledgement clears them. Without
    // an answer, or with pending, the hand-over is still going on and must survive the call.
    const Case cases[] = {
        {"stored on both sides", true, WifiKeyMessage(Step::stored), WifiSetup::Case::ready, true},
        {"refused by the screen", true, WifiKeyMessage(Step::refused, std::nullopt, std::string("busy")),
         WifiSetup::Case::refused, true},
        {"no answer yet", true, std::nullopt, WifiSetup::Case::inProgress, false},
        {"the screen waits for its person", true, WifiKeyMessage(Step::pending), WifiSetup::Case::waitingForScreen,
         false},
        {"nothing offered", false, std::nullopt, WifiSetup::Case::idle, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineRig rig;
        HostEngine::Options options = rig.options();
        options.wifiBonjour = true;
        rig.start(options);
        displayOn(rig);
        captureImage(rig, 1);
        if (c.offered) rig.engine->openWifiByCable("A");
        rig.run();
        if (c.answer) rig.screenSays(c.answer->wireMessage());
        const WifiSetup before = rig.monitor->wifiSetup();
        // Makes sure the hand-over really reached the step under test; otherwise an unchanged
        // state could pass for the right reason refused.
        ASSERT_TRUE(before.is(c.before)) << before.label();
        rig.capture.clear();

        rig.engine->acknowledgeWifiSetupEnd();
        rig.run();

        if (c.cleared) {
            EXPECT_EQ(rig.capture.lines(),
                      std::vector<std::string>{"Wi-Fi par le câble, état publié : " + before.label() + " → idle"});
            EXPECT_EQ(rig.monitor->wifiSetup(), WifiSetup::idle());
        } else {
            // Silence is required as well: no published change means no line in the log, including
            // when the state was idle from the start.
            EXPECT_TRUE(rig.capture.lines().empty());
            EXPECT_EQ(rig.monitor->wifiSetup(), before);
        }
    }
}

// A screen resting after an attempt is tried again at once on searchNow; the
// length of its rests keeps growing from where it was.
TEST(HostEngineTest, SearchNowWithoutCableStillEmptiesTheRests) {
    EngineRig rig;
    HostEngine::Options options = rig.options();
    options.wifiBonjour = true;
    // The announced screen must be a paired one for the engine to ask for its address.
    rig.pair("ecran-1");
    rig.start(options);
    rig.announce({announced("Salon", "ecran-1")});
    rig.advance(1s);
    ASSERT_EQ(rig.resolver->requests.size(), 1u);
    // A public address is not accepted for a screen, so the attempt ends here and the screen is
    // put to rest, first for 5 s.
    const ResolvedService outside = address({8, 8, 8, 8}, "ecran.example");
    rig.resolver->answer(0, outside);
    rig.run();
    auto rests = rig.lines("Wi-Fi : l'annonce mène");
    ASSERT_EQ(rests.size(), 1u);
    EXPECT_NE(rests[0].find("prochain essai dans 5 s"), std::string::npos) << rests[0];
    // One second is well inside the 5 s rest, so the search tick that falls in it must not ask
    // again.
    rig.advance(1s);
    EXPECT_EQ(rig.resolver->requests.size(), 1u) << "the screen rests";

    // The clock does not move between here and the second request, so equal times show that
    // searchNow asks in place of waiting for the next tick.
    const auto now = rig.dispatcher.clock().elapsed();
    rig.engine->searchNow();
    rig.run();
    ASSERT_EQ(rig.resolver->requests.size(), 2u);
    EXPECT_EQ(rig.resolver->requests[1].at, now);
    rig.resolver->answer(1, outside);
    rig.run();
    rests = rig.lines("Wi-Fi : l'annonce mène");
    ASSERT_EQ(rests.size(), 2u);
    // The rest goes from 5 s to 10 s. Had searchNow also reset the step, the second refusal would
    // have announced 5 s again.
    EXPECT_NE(rests[1].find("prochain essai dans 10 s"), std::string::npos) << "the rest step is kept: " << rests[1];
}

// The owner's operations run on the engine queue, in the order called.
TEST(HostEngineTest, OwnerOperationsAreQueuedNotRunInPlace) {
    EngineRig rig;
    rig.start();
    displayOn(rig);
    rig.run();
    ASSERT_EQ(rig.lines("écran virtuel : posé à droite").size(), 1u);
    rig.capture.clear();

    rig.engine->setWantedSide(DisplaySide::left);
    rig.engine->choose(std::nullopt, DisplaySize::larger);
    // Both calls have returned and nothing is logged yet, so a caller must not expect their effect
    // before the queue has run.
    EXPECT_TRUE(rig.capture.lines().empty());
    rig.run();

    EXPECT_EQ(rig.lines("session : changement"),
              std::vector<std::string>{"session : changement en cours de session, mode extend, taille larger"});
    // A single placement, on the left, shows that the side was handled before the size. In the
    // reverse order the restarted display would first have been placed on the right.
    EXPECT_EQ(rig.lines("écran virtuel : posé à").size(), 1u);
    EXPECT_EQ(rig.lines("écran virtuel : posé à gauche").size(), 1u) << "the side was set before the restart";
    ASSERT_FALSE(rig.screen().statuses().empty());
    // The chosen size also goes back to the screen in the host status.
    EXPECT_EQ(rig.screen().statuses().back().displaySize, DisplaySize::larger);
}

// On Linux each thread of the process has an entry in /proc/self/task, beside the two dot entries
// skipped here. If the folder cannot be opened the count is 0.
std::size_t threadCount() {
    std::size_t n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++n;
        closedir(dir);
    }
    return n;
}

TEST(HostEngineThreads, ARealEngineStartedAndDroppedLeavesNoThreadBehind) {
    // Made before the first count, so that its thread is in both figures and not taken for one
    // left behind.
    test::journal(); // the log's own queue lives for the process
    // The path is set before the engine exists, so the real discovery finds no daemon there,
    // whatever runs on the machine. It is shared by the whole process and is put back once the
    // engine is gone.
    USBMux::setSocketPath("/nonexistent/kestrion-test-usbmuxd");
    const std::size_t before = threadCount();
    {
        RunLoopExecutor main;
        ManualDispatcher spare; // only for the keep-awake wait queue
        HostEngine::Environment env;
        env.main = &main;
        env.log = &test::journal();
        // The fake power and the empty sleep keep the real displays out of the test, while the
        // engine's own queue and the discovery stay real.
        env.displayAwake = std::make_shared<DisplayAwakeAssertion>(std::make_shared<FakeDisplayPower>(),
                                                                   spare.queue("awake.wait"), spare.clock(),
                                                                   &test::journal(), [](std::chrono::nanoseconds) {});
        auto engine = HostEngine::create(std::make_shared<SessionMonitor>(), env);
        HostEngine::Options options; // cable on: the real discovery and its listen thread
        auto source = std::make_shared<ScriptedFrameSource>(std::make_shared<FakeDisplayLayout>());
        // The task holds its own reference, so the engine cannot vanish before it has started. The
        // start runs on the engine queue, like the rest of its work.
        engine->enqueue([engine, options, source] { engine->start(options, source); });
        bool running = false;
        // The queue is served in order, so this waits for the start above before it reads the
        // state. The result is asserted because running would otherwise keep its initial false
        // without the block having run.
        ASSERT_TRUE(engine->engineQueue()->sync([&] { running = engine->isRunning(); }));
        EXPECT_TRUE(running);
        // Proves that threads were really started; without it the final comparison could pass with
        // nothing to clean up.
        EXPECT_GT(threadCount(), before);
        engine.reset();
        // Runs what the engine had posted to the main executor while that executor and the other
        // locals still exist.
        main.drain();
    }
    USBMux::setSocketPath(USBMux::defaultSocketPath);
    // A queue dropped by its own last task lets its thread end by itself: wait
    // for the system to reap it, boundedly.
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (threadCount() != before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // The wait ends either on an equal count or after 2 s, and this check tells the two apart.
    EXPECT_EQ(threadCount(), before);
}

} // namespace
} // namespace kestrion::test
