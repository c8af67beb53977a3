#include "engine/display/support/DisplayFixture.h"

#include "Kestrion/pipeline/CaptureError.h"
#include "kit/MemoryPairingStore.h"

namespace kestrion::test {
namespace {

class DisplayLifecycleTest : public DisplayFixture {
protected:
    WireMessage sessionRequest(DisplayModeRequest mode) {
        SessionRequest r;
        r.mode = mode;
        return r.wireMessage();
    }
    std::size_t heldAssertions() const { return power->heldIds().size(); }
};

// ---- Start ---------------------------------------------------------------------

struct StartSizeCase {
    const char* name;
    std::int64_t screenWidth;
    std::int64_t screenHeight;
    std::optional<std::pair<std::int64_t, std::int64_t>> area;
    const char* start;
};

class StartSizeTest : public DisplayFixture, public ::testing::WithParamInterface<StartSizeCase> {};

TEST_P(StartSizeTest, TheAreaOrTheScreensLongSideFirstWithinLimits) {
    const StartSizeCase& c = GetParam();
    source->holdStarts = true; // nothing is encoded at these sizes
    linkScreen(c.screenWidth, c.screenHeight);
    engine->requestedArea = c.area;
    request();
    EXPECT_EQ(source->operations(), std::vector<std::string>{c.start});
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StartSizeTest,
    ::testing::Values(StartSizeCase{"portraitScreen", 2048, 2732, std::nullopt, "start 2732x2048"},
                      StartSizeCase{"clamped", 200, 5000, std::nullopt, "start 3840x320"},
                      StartSizeCase{"areaWins", 2048, 2732, std::pair<std::int64_t, std::int64_t>{1000, 800},
                                    "start 1000x800"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayLifecycleTest, NothingStartsUntilEverythingIsReady) {
    struct Case {
        const char* name;
        std::function<void(HostEngine&)> spoil;
    } cases[] = {
        {"noRequest", [](HostEngine& e) { e.pendingRequest.reset(); }},
        {"noConnection", [](HostEngine& e) { e.connection.reset(); }},
        {"noSource", [](HostEngine& e) { e.source.reset(); }},
        {"unknownScreen", [](HostEngine& e) { e.peerScreen.reset(); }},
        {"alreadyStarting", [](HostEngine& e) { e.starting = true; }},
        {"notLinked", [](HostEngine& e) { e.transition(SessionState::recovering(LossReason::silence)); }},
        {"inSessionWithoutRestart", [](HostEngine& e) { e.transition(SessionState::inSession(LinkKind::cable)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        linkScreen();
        engine->pendingRequest = SessionRequest{};
        c.spoil(*engine);
        engine->beginDisplayIfReady();
        dispatcher.runUntilIdle();
        EXPECT_TRUE(source->operations().empty());
        EXPECT_FALSE(engine->displaying);
        source = std::make_shared<ScriptedFrameSource>(layout);
    }
}

TEST_F(DisplayLifecycleTest, AStartedSourceHoldsTheDisplaysAwakeAndMakesTheEncoder) {
    std::vector<bool> told;
    engine->onCaptureAuthorization = [&told](bool ok) { told.push_back(ok); };
    engine->displaySize = DisplaySize::larger;
    linkScreen();
    request();

    EXPECT_TRUE(engine->displaying);
    EXPECT_FALSE(engine->starting);
    EXPECT_EQ(heldAssertions(), 1u);
    EXPECT_EQ(told, std::vector<bool>{true});
    EXPECT_DOUBLE_EQ(source->pointScale(), 0.75);
    EXPECT_FALSE(source->mirror());
    ASSERT_EQ(encodersMade.size(), 1u);
    EXPECT_EQ(encodersMade[0].width, 640);
    EXPECT_EQ(encodersMade[0].bits, 20'000'000);
    EXPECT_EQ(lines("encodeur : "),
              std::vector<std::string>{"encodeur : HEVC 640 × 480, 20 Mbit/s, 60 images/s attendues"});
    EXPECT_TRUE(monitor->displayRequested());
    EXPECT_EQ(monitor->displaySize(), DisplaySize::larger);
    EXPECT_EQ(monitor->displayFailure(), std::nullopt);
    ASSERT_FALSE(link->statuses().empty());
    EXPECT_EQ(link->statuses().back().displayMode, DisplayModeRequest::extend);
}

// ---- The chain of source operations ----------------------------------------------------

TEST_F(DisplayLifecycleTest, SourceOperationsRunInTheOrderIssuedOneAfterTheOther) {
    source->holdStarts = true;
    linkScreen();
    request();
    // The person gives up while the start is still under way.
    engine->stopDisplayFromMacNow();
    dispatcher.runUntilIdle();
    EXPECT_EQ(source->operations(), std::vector<std::string>{"start 640x480"});

    source->finishStart();
    dispatcher.runUntilIdle();
    EXPECT_EQ(source->operations(), (std::vector<std::string>{"start 640x480", "stopAndRelease"}));
    // The late start belongs to an ended display.
    EXPECT_FALSE(engine->displaying);
    EXPECT_TRUE(encodersMade.empty());
}

TEST_F(DisplayLifecycleTest, ARestartStopsThenStartsAndTheEndGivesTheDisplayBack) {
    showDisplay();
    engine->choose(std::nullopt, DisplaySize::moreSpace);
    dispatcher.runUntilIdle();
    EXPECT_TRUE(engine->machine.state.is(SessionState::Case::inSession));
    EXPECT_EQ(heldAssertions(), 1u); // held through the restart
    engine->stopDisplayFromMac();
    dispatcher.runUntilIdle();
    EXPECT_EQ(source->operations(),
              (std::vector<std::string>{"start 640x480", "stop", "start 640x480", "stopAndRelease"}));
    EXPECT_EQ(encodersMade.size(), 2u);
}

TEST_F(DisplayLifecycleTest, ASecondRequestDuringADisplayRestartsAndDropsTheOldStreamsImages) {
    showDisplay();
    FrameSource::FrameHandler oldStream = source->frameHandler();
    ASSERT_TRUE(oldStream);
    link->forget();

    engine->onMessage(rawValue(MessageType::sessionRequest), sessionRequest(DisplayModeRequest::mirror).payload,
                      engine->generation);
    dispatcher.runUntilIdle();
    EXPECT_EQ(source->operations(), (std::vector<std::string>{"start 640x480", "stop", "start 640x480 mirror"}));
    EXPECT_TRUE(engine->inputSuspended);

    oldStream(SourceFrame{std::make_shared<PixelBuffer>(640, 480), 99, 5000});
    dispatcher.runUntilIdle();
    EXPECT_TRUE(link->video().empty());

    source->emit(1, 6000);
    dispatcher.runUntilIdle();
    EXPECT_EQ(link->video(), (std::vector<std::string>{"config 640x480", "key 1"}));
    EXPECT_FALSE(engine->inputSuspended);
}

// ---- The first-image watchdog ------------------------------------------------------------

struct WatchdogCase {
    const char* name;
    bool holdStart;
    bool frame;
    PermissionState recording;
    bool asleep;
    std::optional<std::string> failure;
};

class WatchdogTest : public DisplayFixture, public ::testing::WithParamInterface<WatchdogCase> {};

TEST_P(WatchdogTest, FailsADisplayWithoutAnImageAfterFifteenSeconds) {
    const WatchdogCase& c = GetParam();
    source->holdStarts = c.holdStart;
    power->setAsleep([asleep = c.asleep] { return asleep; });
    linkScreen();
    request();
    engine->hostStatus.screenRecording = c.recording;
    if (c.frame) source->emit(1, 1000);
    dispatcher.advance(14999ms);
    EXPECT_TRUE(lines("affichage : ").empty());

    dispatcher.advance(1ms);
    if (!c.failure) {
        EXPECT_TRUE(lines("affichage : ").empty());
        EXPECT_TRUE(link->sessionEnds().empty());
        return;
    }
    EXPECT_EQ(lines("affichage : "),
              std::vector<std::string>{"affichage : ÉCHEC, " + *c.failure +
                                       " ; sessionEnd(failed) envoyé, l'écran virtuel est rendu"});
    EXPECT_EQ(link->sessionEnds(), std::vector<SessionEndReason>{SessionEndReason::failed});
    EXPECT_EQ(monitor->displayFailure(), c.failure);
    EXPECT_FALSE(engine->pendingRequest.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WatchdogTest,
    ::testing::Values(
        WatchdogCase{"startedNoImage", false, false, PermissionState::granted, false,
                     "aucune image 15 s après la demande (source démarrée, écrans du Mac endormis : false)"},
        WatchdogCase{"notStartedAsleep", true, false, PermissionState::granted, true,
                     "aucune image 15 s après la demande (source pas encore démarrée, écrans du Mac endormis : true)"},
        WatchdogCase{"imageCame", false, true, PermissionState::granted, false, std::nullopt},
        WatchdogCase{"noPermission", true, false, PermissionState::denied, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayLifecycleTest, TheWatchdogOfAnOlderAttemptDoesNothingAfterANewerStart) {
    linkScreen();
    request();
    dispatcher.advance(10s);
    engine->choose(std::nullopt, DisplaySize::larger); // a new start at 10 s
    dispatcher.runUntilIdle();
    dispatcher.advance(5s);
    EXPECT_TRUE(lines("affichage : ").empty());
    dispatcher.advance(10s);
    EXPECT_EQ(lines("affichage : ").size(), 1u);
}

// ---- Start failures -------------------------------------------------------------------------

struct RefusalCase {
    PermissionState recording;
    bool logged;
};

TEST_F(DisplayLifecycleTest, NoScreenRecordingLeavesTheRequestWaitingAndTellsTheOwner) {
    const RefusalCase cases[] = {{PermissionState::unknown, true},
                                 {PermissionState::granted, true},
                                 {PermissionState::denied, false},
                                 {PermissionState::revoked, false}};
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.recording)));
        SetUp();
        std::vector<bool> told;
        engine->onCaptureAuthorization = [&told](bool ok) { told.push_back(ok); };
        engine->hostStatus.screenRecording = c.recording;
        source->nextFailure = SourceError{streamError::domain, streamError::notAllowed, "not allowed"};
        linkScreen();
        capture.clear();
        request();

        EXPECT_EQ(lines("source : ").size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_EQ(lines("source : ")[0],
                      "source : l'enregistrement de l'écran n'est pas accordé, la demande d'affichage attend");
        }
        EXPECT_EQ(told, std::vector<bool>{false});
        EXPECT_TRUE(engine->pendingRequest.has_value());
        EXPECT_FALSE(engine->starting);
        EXPECT_TRUE(link->sessionEnds().empty());
        EXPECT_EQ(heldAssertions(), 0u);
        source = std::make_shared<ScriptedFrameSource>(layout);
    }
}

TEST_F(DisplayLifecycleTest, GrantingScreenRecordingLaterStartsTheWaitingRequest) {
    engine->hostStatus.screenRecording = PermissionState::denied;
    source->nextFailure = SourceError{streamError::domain, streamError::notAllowed, "not allowed"};
    linkScreen();
    request();
    ASSERT_FALSE(engine->displaying);

    HostStatus granted = engine->hostStatus;
    granted.screenRecording = PermissionState::granted;
    engine->update(granted);
    dispatcher.runUntilIdle();
    EXPECT_TRUE(engine->displaying);
    EXPECT_EQ(source->operations(), (std::vector<std::string>{"start 640x480", "start 640x480"}));
}

TEST_F(DisplayLifecycleTest, ARefusalDuringARestartReturnsTheSessionToLinked) {
    showDisplay();
    source->nextFailure = SourceError{streamError::domain, streamError::notAllowed, "not allowed"};
    engine->choose(std::nullopt, DisplaySize::larger);
    dispatcher.runUntilIdle();
    EXPECT_TRUE(engine->machine.state.is(SessionState::Case::linked));
    EXPECT_FALSE(engine->reconfiguring);
    EXPECT_TRUE(engine->pendingRequest.has_value());
    EXPECT_EQ(heldAssertions(), 0u);
}

TEST_F(DisplayLifecycleTest, ALockedSessionIsRefusedWithItsOwnLine) {
    source->nextFailure = sourceError(CaptureError::sessionLocked);
    linkScreen();
    request();
    EXPECT_EQ(lines("affichage : "),
              std::vector<std::string>{"affichage : REFUSÉ, la session du Mac est verrouillée ; rien n'est réveillé, "
                                       "aucun écran virtuel créé, sessionEnd(failed) envoyé"});
    EXPECT_EQ(link->sessionEnds(), std::vector<SessionEndReason>{SessionEndReason::failed});
    EXPECT_EQ(monitor->displayFailure(), std::nullopt);
    EXPECT_FALSE(monitor->displayRequested());
    EXPECT_FALSE(engine->pendingRequest.has_value());
    EXPECT_EQ(source->operations(), (std::vector<std::string>{"start 640x480", "stopAndRelease"}));
}

TEST_F(DisplayLifecycleTest, OtherStartFailuresAndEncoderFailuresFailTheDisplay) {
    struct Case {
        const char* name;
        std::optional<SourceError> startFailure;
        std::optional<std::int32_t> encoderFailure;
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
        SetUp();
        source->nextFailure = c.startFailure;
        encoderFailure = c.encoderFailure;
        linkScreen();
        request();
        EXPECT_EQ(lines("affichage : ").back(), std::string("affichage : ÉCHEC, ") + c.reason +
                                                    " ; sessionEnd(failed) envoyé, l'écran virtuel est rendu");
        EXPECT_EQ(link->sessionEnds(), std::vector<SessionEndReason>{SessionEndReason::failed});
        EXPECT_EQ(monitor->displayFailure(), std::optional<std::string>(c.reason));
        EXPECT_FALSE(engine->displaying);
        EXPECT_EQ(engine->encoder, nullptr);
        EXPECT_EQ(source->operations().back(), "stopAndRelease");
        EXPECT_EQ(heldAssertions(), 0u);
        source = std::make_shared<ScriptedFrameSource>(layout);
        encoderFailure.reset();
    }
}

// ---- The system stops the stream ----------------------------------------------------------

TEST_F(DisplayLifecycleTest, ThePersonStoppingTheShareEndsTheDisplayAsTheirChoice) {
    showDisplay();
    source->systemStop(streamError::userStopped);
    dispatcher.runUntilIdle();
    EXPECT_EQ(lines("source : "),
              std::vector<std::string>{"source : partage arrêté par la personne (\u22123817), fin de l'affichage"});
    EXPECT_EQ(link->sessionEnds(), std::vector<SessionEndReason>{SessionEndReason::user});
    EXPECT_EQ(monitor->displayFailure(), std::nullopt);
    EXPECT_TRUE(engine->machine.state.is(SessionState::Case::linked));
    EXPECT_EQ(source->operations().back(), "stopAndRelease");
}

TEST_F(DisplayLifecycleTest, ThreeSystemStopsInTenSecondsRestartTheFourthFails) {
    struct Case {
        const char* name;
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
        SetUp();
        showDisplay();
        int at = 0;
        for (int second : c.stopAtSeconds) {
            dispatcher.advance(std::chrono::seconds(second - at));
            at = second;
            ASSERT_TRUE(engine->displaying);
            source->emit(2, 2000); // keeps the watchdog quiet
            source->systemStop(streamError::connectionInterrupted);
            dispatcher.runUntilIdle();
        }
        EXPECT_EQ(lines("source : flux arrêté").size(), c.stopAtSeconds.size());
        EXPECT_EQ(lines("source : flux arrêté")[0],
                  "source : flux arrêté par macOS pendant l'affichage (-3805), redémarrage");
        if (c.fails) {
            EXPECT_EQ(lines("affichage : ").back(),
                      "affichage : ÉCHEC, source : trois redémarrages en dix secondes ; sessionEnd(failed) envoyé, "
                      "l'écran virtuel est rendu");
            EXPECT_FALSE(engine->displaying);
        } else {
            EXPECT_TRUE(lines("affichage : ").empty());
            EXPECT_TRUE(engine->displaying);
        }
        const std::vector<std::string> operations = source->operations();
        EXPECT_EQ(std::count(operations.begin(), operations.end(), "stop"),
                  static_cast<long>(c.fails ? c.stopAtSeconds.size() - 1 : c.stopAtSeconds.size()));
        engine.reset();
        source = std::make_shared<ScriptedFrameSource>(layout);
        capture.clear();
    }
}

TEST_F(DisplayLifecycleTest, AStopReportOfARestartedStreamIsDropped) {
    showDisplay();
    FrameSource::StopHandler oldStream = source->stopHandler();
    engine->choose(std::nullopt, DisplaySize::larger);
    dispatcher.runUntilIdle();
    capture.clear();
    oldStream(SourceError{streamError::domain, streamError::userStopped, "stopped"});
    dispatcher.runUntilIdle();
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_TRUE(engine->displaying);
}

// ---- Disconnect, quit, forget ----------------------------------------------------------------

TEST_F(DisplayLifecycleTest, DisconnectWithNothingToStopDoesNothing) {
    linkScreen();
    capture.clear();
    engine->stopDisplayFromMac();
    dispatcher.runUntilIdle();
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_TRUE(link->messages().empty());
    EXPECT_TRUE(source->operations().empty());
}

TEST_F(DisplayLifecycleTest, DisconnectEndsTheDisplayButKeepsTheLink) {
    showDisplay();
    engine->stopDisplayFromMac();
    dispatcher.runUntilIdle();
    EXPECT_EQ(lines("session : affichage"), std::vector<std::string>{"session : affichage arrêté depuis le Mac"});
    EXPECT_EQ(link->sessionEnds(), std::vector<SessionEndReason>{SessionEndReason::user});
    EXPECT_TRUE(engine->machine.state.is(SessionState::Case::linked));
    EXPECT_NE(engine->connection, nullptr);
    EXPECT_EQ(heldAssertions(), 0u);
    EXPECT_FALSE(monitor->displayRequested());
    EXPECT_EQ(engine->encoder, nullptr);
    EXPECT_FALSE(encoder->isValid());
    EXPECT_TRUE(engine->recentCaptures.empty());
    EXPECT_FALSE(engine->sentConfig.has_value());
    EXPECT_EQ(source->displayID(), std::nullopt);
}

TEST_F(DisplayLifecycleTest, QuitSaysByeAndWakesTheDisplaysOnlyWhenAVirtualOneWasShown) {
    for (DisplayModeRequest mode : {DisplayModeRequest::extend, DisplayModeRequest::mirror}) {
        SCOPED_TRACE(std::string(rawValue(mode)));
        SetUp();
        showDisplay(mode);
        const std::size_t activitiesBefore = power->calls().activityNames.size();
        engine->stopForQuit();
        EXPECT_EQ(link->messages(MessageType::bye).size(), 1u);
        EXPECT_TRUE(link->sessionEnds().empty());
        EXPECT_EQ(lines("moteur : fermeture").size(), 1u);
        EXPECT_EQ(power->calls().activityNames.size() - activitiesBefore,
                  mode == DisplayModeRequest::extend ? 1u : 0u);
        EXPECT_EQ(heldAssertions(), 0u);
        EXPECT_EQ(engine->connection, nullptr);
        engine.reset();
        source = std::make_shared<ScriptedFrameSource>(layout);
        capture.clear();
    }
}

class ForgetTest : public DisplayFixture {
protected:
    void SetUp() override {
        DisplayFixture::SetUp();
        store->store(PairingStore::Key(32, 7), "ecran-1", "Tablette");
        engine->options.pairingStore = store;
    }
    std::shared_ptr<MemoryPairingStore> store = std::make_shared<MemoryPairingStore>();
};

// A keychain that will not let go of a key.
class StubbornStore final : public PairingStore {
public:
    std::optional<Key> key(const std::string&) override { return Key(32, 1); }
    std::int32_t store(const Key&, const std::string&) override { return 0; }
    std::int32_t removeKey(const std::string&) override { return -25291; }
    std::map<std::string, Key> allKeys() override { return {{"ecran-1", Key(32, 1)}}; }
};

TEST_F(ForgetTest, ARefusingKeychainIsReportedAndNothingElseChanges) {
    engine->options.pairingStore = std::make_shared<StubbornStore>();
    linkScreen(480, 640, LinkKind::wifi);
    engine->expectedScreenID = "ecran-1";
    engine->busyUntil["ecran-1"] = dispatcher.clock().now();
    engine->forget("ecran-1");
    dispatcher.runUntilIdle();
    EXPECT_EQ(lines("jumelage : "),
              std::vector<std::string>{"jumelage : « Forget » pour ecran-1 : le trousseau a refusé (code -25291), la "
                                       "clé y est peut-être encore"});
    EXPECT_EQ(monitor->forgetFailure(), std::optional<std::string>("ecran-1"));
    EXPECT_NE(engine->connection, nullptr);
    EXPECT_EQ(engine->busyUntil.count("ecran-1"), 1u);
}

TEST_F(ForgetTest, ForgettingTheCabledScreenKeepsItsLink) {
    linkScreen(480, 640, LinkKind::cable);
    engine->tlsFailures["ecran-1"] = 2;
    engine->busyStep["ecran-1"] = 4;
    engine->forget("ecran-1");
    dispatcher.runUntilIdle();
    EXPECT_EQ(lines("jumelage : "), std::vector<std::string>{"jumelage : « Forget » pour ecran-1 : clé effacée"});
    EXPECT_FALSE(store->key("ecran-1").has_value());
    EXPECT_EQ(monitor->forgetFailure(), std::nullopt);
    EXPECT_TRUE(engine->tlsFailures.empty());
    EXPECT_TRUE(engine->busyStep.empty());
    EXPECT_NE(engine->connection, nullptr);
    EXPECT_TRUE(link->messages(MessageType::bye).empty());
}

TEST_F(ForgetTest, ForgettingTheWifiScreenBeingLinkedCutsIt) {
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
        SetUp();
        linkScreen(480, 640, LinkKind::wifi, /*started=*/true);
        if (c.helloArrived) {
            Hello hello(PeerRole::display, "1.0", "Tablette");
            hello.id = "ecran-1";
            link->receive(hello.wireMessage());
        } else {
            engine->expectedScreenID = "ecran-1";
        }
        dispatcher.runUntilIdle();
        ASSERT_EQ(engine->connection->peerHello().has_value(), c.helloArrived);
        engine->forget("ecran-1");
        dispatcher.runUntilIdle();
        EXPECT_EQ(lines("jumelage : ").back(), c.line);
        EXPECT_EQ(engine->connection, nullptr);
        EXPECT_TRUE(engine->machine.state.is(SessionState::Case::searching));
        capture.clear();
        engine.reset();
    }
}

TEST_F(ForgetTest, ForgettingAnotherWifiScreenKeepsTheLink) {
    linkScreen(480, 640, LinkKind::wifi);
    engine->expectedScreenID = "ecran-2";
    engine->forget("ecran-1");
    dispatcher.runUntilIdle();
    EXPECT_NE(engine->connection, nullptr);
    EXPECT_TRUE(lines("jumelage : ").size() == 1u);
}

TEST_F(ForgetTest, ForgettingTheLastKeyStopsBrowsing) {
    engine->options.wifiBonjour = true;
    engine->refreshKnownPeers();
    ASSERT_NE(engine->finder, nullptr);
    engine->forget("ecran-1");
    dispatcher.runUntilIdle();
    EXPECT_EQ(engine->finder, nullptr);
    EXPECT_EQ(lines("Bonjour : plus").size(), 1u);
    EXPECT_TRUE(monitor->knownPeers().empty());
}

TEST_F(ForgetTest, APendingKeyOfferForTheScreenIsDropped) {
    linkScreen();
    HostEngine::Offer offer;
    offer.screen.id = "ecran-1";
    engine->offer = offer;
    engine->wifiSetup = WifiSetup::waitingForScreen(offer.screen);
    engine->forget("ecran-1");
    dispatcher.runUntilIdle();
    EXPECT_FALSE(engine->offer.has_value());
    EXPECT_EQ(engine->wifiSetup, WifiSetup::idle());
    EXPECT_EQ(lines("Wi-Fi par le câble, état publié").size(), 1u);
}

} // namespace
} // namespace kestrion::test
