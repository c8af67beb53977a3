#include "engine/core/support/EngineFixture.h"

#include "Kestrion/engine/USBMux.h"
#include "platform/dispatch/MainExecutor.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <thread>

namespace kestrion::test {
namespace {

using namespace std::chrono_literals;
using Case = SessionState::Case;

class HostEngineTest : public EngineFixture {};

TEST_F(HostEngineTest, StartLogsInOrderAndEntersSearching) {
    MemoryPairingStore store;
    store.store(PairingStore::Key(32, 7), "ecran-1", "Salon");
    HostEngine::Options options;
    options.wifiBonjour = true;
    options.pairingStore = std::shared_ptr<PairingStore>(&store, [](PairingStore*) {});

    EXPECT_FALSE(engine->isRunning());
    start(options);

    EXPECT_TRUE(engine->isRunning());
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "Bonjour : une clé du Wi-Fi est gardée, la recherche des écrans commence",
                                   "entrée : au démarrage, toucher unknown, mode inactif",
                                   "moteur : démarrage, source « source d'essai », câble true, appareil tous, "
                                   "Wi-Fi direct non, Bonjour true",
                                   "état : stopped → searching",
                               }));
    EXPECT_EQ(cablesMade, 1);
    EXPECT_EQ(cableQueue, engineQueue);
    EXPECT_EQ(browsersMade, 1);
    EXPECT_EQ(layout->registrations(), 1u);
    EXPECT_EQ(monitor->state(), SessionState::searching());
    ASSERT_EQ(monitor->knownPeers().size(), 1u);
    EXPECT_EQ(monitor->knownPeers()[0].id, "ecran-1");
    EXPECT_EQ(engine->startedAt, dispatcher.clock().monotonicMicros());

    // A second start, from any state but stopped, does nothing and says nothing.
    capture.clear();
    start(options);
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(cablesMade, 1);
    EXPECT_EQ(layout->registrations(), 1u);
}

TEST_F(HostEngineTest, StartLineNamesTheTestSwitches) {
    struct Case {
        const char* what;
        HostEngine::Options options;
        std::string line;
    };
    HostEngine::Options direct = quiet();
    direct.onlyDeviceUDID = "00008103-001A";
    direct.wifiDirect = HostPortEndpoint{"10.0.0.2", 38471};
    const Case cases[] = {
        {"defaults of the options", quiet(),
         "moteur : démarrage, source « source d'essai », câble false, appareil tous, Wi-Fi direct non, Bonjour "
         "false"},
        {"test switches", direct,
         "moteur : démarrage, source « source d'essai », câble false, appareil 00008103-001A, Wi-Fi direct "
         "10.0.0.2:38471, Bonjour false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        capture.clear();
        start(c.options);
        EXPECT_EQ(linesStartingWith("moteur : démarrage"), std::vector<std::string>{c.line});
    }
}

TEST_F(HostEngineTest, StartTakesTheInputPermissionFromTheHostStatusItHolds) {
    struct Case {
        PermissionState input;
        bool follows;
        std::string line;
        bool granted;
    };
    const Case cases[] = {
        {PermissionState::granted, true, "entrée : au démarrage, toucher granted, mode actif (les événements seraient postés)", true},
        {PermissionState::denied, true, "entrée : au démarrage, toucher denied, mode inactif", false},
        // Written whatever the option; without it the gate stays closed.
        {PermissionState::granted, false, "entrée : au démarrage, toucher granted, mode inactif", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SetUp();
        HostStatus status;
        status.input = c.input;
        engine->update(status); // queued before the start, as the launcher does
        HostEngine::Options options = quiet();
        options.inputFollowsPermission = c.follows;
        capture.clear();
        start(options);
        EXPECT_EQ(linesStartingWith("entrée : au démarrage"), std::vector<std::string>{c.line});
        EXPECT_EQ(engine->inputGranted, c.granted);
    }
}

TEST_F(HostEngineTest, TransitionsLogAcceptedAndRefusedMovesOnly) {
    struct Step {
        SessionState to;
        std::optional<std::string> line;
        SessionState after;
    };
    const Step steps[] = {
        {SessionState::searching(), "état : stopped → searching", SessionState::searching()},
        {SessionState::searching(), std::nullopt, SessionState::searching()},
        {SessionState::inSession(LinkKind::cable), "état : transition refusée searching → inSession(cable)",
         SessionState::searching()},
        {SessionState::connecting(LinkKind::wifi), "état : searching → connecting(wifi)",
         SessionState::connecting(LinkKind::wifi)},
        {SessionState::connecting(LinkKind::cable), "état : transition refusée connecting(wifi) → connecting(cable)",
         SessionState::connecting(LinkKind::wifi)},
        {SessionState::lost(LossReason::refused), "état : connecting(wifi) → lost(refused)",
         SessionState::lost(LossReason::refused)},
    };
    std::vector<SessionState> published;
    auto subscription = monitor->statePublisher().subscribe([&](const SessionState& s) { published.push_back(s); });
    published.clear();
    std::vector<SessionState> expectedPublished;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.to.label());
        capture.clear();
        auto sinceBefore = engine->machine.since;
        dispatcher.clock().advance(1s);
        engine->transition(step.to);
        EXPECT_EQ(engine->machine.state, step.after);
        if (step.line) {
            EXPECT_EQ(capture.lines(), std::vector<std::string>{*step.line});
        } else {
            EXPECT_TRUE(capture.lines().empty());
        }
        bool moved = step.line && step.line->find("refusée") == std::string::npos;
        EXPECT_EQ(engine->machine.since == sinceBefore, !moved);
        if (moved) expectedPublished.push_back(step.after);
    }
    dispatcher.runUntilIdle();
    EXPECT_EQ(published, expectedPublished);
}

TEST_F(HostEngineTest, TimersFireFirstAtOnceThenAtOneSecondAndATenth) {
    start(quiet());
    auto timers = engineQueue->timers();
    ASSERT_EQ(timers.size(), 3u);
    // search tick, one-second tick, tenth-second tick
    EXPECT_EQ(timers[0].first, 0ns);
    EXPECT_EQ(timers[0].interval, 1s);
    EXPECT_EQ(timers[1].first, 1s);
    EXPECT_EQ(timers[1].interval, 1s);
    EXPECT_EQ(timers[2].first, 100ms);
    EXPECT_EQ(timers[2].interval, 100ms);
    auto fires = [&] { return std::vector<int>{*timers[0].fires, *timers[1].fires, *timers[2].fires}; };

    EXPECT_EQ(fires(), (std::vector<int>{1, 0, 0}));
    dispatcher.advance(99ms);
    EXPECT_EQ(fires(), (std::vector<int>{1, 0, 0}));
    dispatcher.advance(1ms);
    EXPECT_EQ(fires(), (std::vector<int>{1, 0, 1}));
    dispatcher.advance(900ms);
    EXPECT_EQ(fires(), (std::vector<int>{2, 1, 10}));
    dispatcher.advance(2s);
    EXPECT_EQ(fires(), (std::vector<int>{4, 3, 30}));
}

TEST_F(HostEngineTest, DestroyingAStartedEngineLeavesNoTimerAndNoWatch) {
    start(quiet());
    auto timers = engineQueue->timers();
    ASSERT_EQ(layout->registrations(), 1u);
    std::weak_ptr<HostEngine> weak = engine;
    engine.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(layout->registrations(), 0u);
    layout->report(5, 0); // a late report reaches nobody
    dispatcher.advance(10s);
    for (auto& t : timers) EXPECT_LE(*t.fires, 1);
    EXPECT_EQ(dispatcher.pending(), 0u);
}

TEST_F(HostEngineTest, ResetLinkStateDropsTheLinkAndTheDisplayInOrder) {
    start(quiet());
    auto link = connect(LinkKind::cable);
    auto encoder = std::make_shared<RecordingEncoder>();
    engine->encoder = encoder;
    engine->pendingRequest = SessionRequest{};
    engine->starting = engine->displaying = true;
    engine->peerScreen = ScreenDescription{2048, 2732, 2};
    engine->requestedArea = std::pair<std::int64_t, std::int64_t>{1000, 800};
    engine->sentConfig = VideoConfig{};
    engine->firstFrameReported = engine->resendNeeded = true;
    engine->lastFrame = SourceFrame{};
    engine->inputSummaryAt = dispatcher.clock().now();
    engine->recentCaptures[1] = 10;
    awake->hold();
    const auto generation = engine->generation;
    const auto token = engine->displayToken;

    std::vector<std::string> published;
    auto s1 = monitor->displayFailurePublisher().subscribe([&](auto&) { published.push_back("displayFailure"); });
    auto s2 = monitor->displayRequestedPublisher().subscribe([&](auto&) { published.push_back("displayRequested"); });
    auto s3 = monitor->peerPublisher().subscribe([&](auto&) { published.push_back("peer"); });
    published.clear();
    capture.clear();

    engine->resetLinkState();

    EXPECT_EQ(capture.lines(), std::vector<std::string>{"écrans du Mac : veille de nouveau permise"});
    EXPECT_FALSE(awake->isHeld());
    EXPECT_EQ(engine->generation, generation + 1);
    EXPECT_EQ(engine->displayToken, token + 1);
    EXPECT_FALSE(engine->connection);
    EXPECT_FALSE(engine->pendingRequest || engine->starting || engine->displaying);
    EXPECT_FALSE(engine->peerScreen || engine->requestedArea || engine->sentConfig || engine->lastFrame);
    EXPECT_FALSE(engine->firstFrameReported || engine->resendNeeded || engine->inputSummaryAt);
    EXPECT_TRUE(engine->recentCaptures.empty());
    EXPECT_TRUE(encoder->invalidated);
    EXPECT_FALSE(engine->encoder);
    EXPECT_EQ(engine->machine.state, SessionState::searching()) << "callers transition themselves";

    dispatcher.runUntilIdle();
    EXPECT_EQ(published, (std::vector<std::string>{"displayFailure", "displayRequested", "peer"}));
    // The bye goes out although the engine let go of the connection at once.
    auto byes = link->byes();
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_EQ(byes[0].payload, std::vector<std::uint8_t>{1});
    // Capture stops; the virtual display stays.
    EXPECT_EQ(source->operations(), std::vector<std::string>{"stop"});
}

TEST_F(HostEngineTest, ResetLinkStateWithNothingStillMovesTheCountersAndPublishes) {
    int publications = 0;
    auto s1 = monitor->displayFailurePublisher().subscribe([&](auto&) { ++publications; });
    auto s2 = monitor->displayRequestedPublisher().subscribe([&](auto&) { ++publications; });
    auto s3 = monitor->peerPublisher().subscribe([&](auto&) { ++publications; });
    publications = 0;
    engine->resetLinkState();
    dispatcher.runUntilIdle();
    EXPECT_EQ(engine->generation, 1);
    EXPECT_EQ(engine->displayToken, 1);
    EXPECT_EQ(publications, 3);
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(HostEngineTest, LateCallbacksAreDroppedAfterTheirGenerationOrTokenChanged) {
    using G = HostEngine::Guard;
    std::vector<std::string> ran;
    auto make = [&](G guard, std::string name) {
        return engine->guarded<int>(guard, [&ran, name](HostEngine&, int n) {
            ran.push_back(name + " " + std::to_string(n));
        });
    };
    auto link = make(G::generation, "link");
    auto display = make(G::displayToken, "display");
    auto both = make(G::both, "both");
    std::thread([&] { link(1), display(1), both(1); }).join();
    dispatcher.runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"link 1", "display 1", "both 1"}));

    // Delivered from another thread, but handled only after the display ended.
    ran.clear();
    std::thread([&] { link(2), display(2), both(2); }).join();
    engine->displayToken += 1;
    dispatcher.runUntilIdle();
    EXPECT_EQ(ran, std::vector<std::string>{"link 2"});

    // A reset of the link state drops them all, even with a new link already up.
    ran.clear();
    auto link3 = make(G::generation, "link");
    link3(3);
    engine->resetLinkState();
    connect(LinkKind::cable);
    dispatcher.runUntilIdle();
    EXPECT_TRUE(ran.empty());

    // Made for the current link: still served.
    auto link4 = make(G::generation, "link");
    link4(4);
    dispatcher.runUntilIdle();
    EXPECT_EQ(ran, std::vector<std::string>{"link 4"});

    // The engine gone: nothing runs, nothing breaks.
    ran.clear();
    auto link5 = make(G::generation, "link");
    engine.reset();
    link5(5);
    dispatcher.runUntilIdle();
    EXPECT_TRUE(ran.empty());
}

TEST_F(HostEngineTest, StopForQuitSaysByeAtOnceWakesTheDisplaysAndWaits) {
    start(quiet());
    auto link = connect(LinkKind::wifi);
    source->setDisplay(7); // a virtual display is shown; the main display is 1
    awake->hold();
    capture.clear();

    engine->stopForQuit();

    // All of it happened before stopForQuit returned, without driving the queue.
    ASSERT_EQ(link->byes().size(), 1u);
    EXPECT_EQ(link->byes()[0].payload, std::vector<std::uint8_t>{1});
    EXPECT_FALSE(engine->connection);
    auto lines = capture.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "moteur : fermeture de l'app, bye envoyé à l'écran");
    EXPECT_EQ(power->calls().activityNames.size(), 1u) << "the displays are woken";
    EXPECT_FALSE(awake->isHeld());
    EXPECT_EQ(lines.back(), "écrans du Mac : veille de nouveau permise");
    EXPECT_EQ(sleeps, std::vector<std::chrono::nanoseconds>{200ms});
    // The state is left as it was.
    EXPECT_TRUE(engine->isRunning());
}

TEST_F(HostEngineTest, StopForQuitDuringAMirrorDisplayDoesNotWakeTheDisplays) {
    start(quiet());
    source->setDisplay(1); // mirroring shows the main display itself
    engine->stopForQuit();
    EXPECT_TRUE(power->calls().activityNames.empty());
    EXPECT_TRUE(linesStartingWith("moteur : fermeture").empty()) << "no connection, no bye line";
}

TEST_F(HostEngineTest, StopForQuitFromTheEngineQueueRunsInPlace) {
    start(quiet());
    auto link = connect(LinkKind::cable);
    bool returned = false;
    engine->enqueue([&] {
        engine->stopForQuit();
        returned = true;
    });
    dispatcher.runUntilIdle();
    EXPECT_TRUE(returned);
    EXPECT_EQ(link->byes().size(), 1u);
    EXPECT_EQ(sleeps.size(), 1u);
}

TEST_F(HostEngineTest, KnownScreensAreReadOnlyWhenWifiIsAllowedAndBrowsingStartsOnce) {
    MemoryPairingStore store;
    auto shared = std::shared_ptr<PairingStore>(&store, [](PairingStore*) {});
    int publications = 0;
    auto subscription = monitor->knownPeersPublisher().subscribe([&](auto&) { ++publications; });
    publications = 0;

    // Neither Bonjour nor a direct address: the store is not read.
    engine->options = quiet();
    engine->options.pairingStore = shared;
    engine->knownCache = {KnownPeer{"ancien", "", std::nullopt}};
    store.store(PairingStore::Key(32, 1), "ecran-1", "Salon");
    engine->refreshKnownPeers();
    dispatcher.runUntilIdle();
    EXPECT_EQ(engine->knownCache.size(), 1u);
    EXPECT_EQ(engine->knownCache[0].id, "ancien");
    EXPECT_EQ(browsersMade, 0);

    // Bonjour on, nothing paired: no finder, an empty list.
    store.removeKey("ecran-1");
    engine->options.wifiBonjour = true;
    monitor->updateKnownPeers({KnownPeer{"x", "", std::nullopt}});
    engine->refreshKnownPeers();
    dispatcher.runUntilIdle();
    EXPECT_TRUE(engine->knownCache.empty());
    EXPECT_TRUE(monitor->knownPeers().empty());
    EXPECT_FALSE(engine->finder);

    // A key appears: the next refresh starts browsing, once.
    store.store(PairingStore::Key(32, 2), "ecran-2", "Bureau");
    capture.clear();
    engine->refreshKnownPeers();
    engine->refreshKnownPeers();
    dispatcher.runUntilIdle();
    EXPECT_TRUE(engine->finder);
    EXPECT_EQ(browsersMade, 1);
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"Bonjour : une clé du Wi-Fi est gardée, la recherche des écrans commence"});
    ASSERT_EQ(monitor->knownPeers().size(), 1u);
    EXPECT_EQ(monitor->knownPeers()[0].id, "ecran-2");
}

TEST_F(HostEngineTest, AcknowledgingTheWifiSetupEndOnlyClearsAFinishedHandOver) {
    PeerInfo screen{"ecran-1", "Salon", DeviceType::ipad, std::nullopt, "1.0"};
    struct Case {
        WifiSetup setup;
        bool cleared;
    };
    const Case cases[] = {
        {WifiSetup::ready(screen), true},
        {WifiSetup::refused(screen, WifiSetupRefusal::busy), true},
        {WifiSetup::failed(screen), true},
        {WifiSetup::inProgress(screen), false},
        {WifiSetup::waitingForScreen(screen), false},
        {WifiSetup::replaceRequested(screen), false},
        {WifiSetup::storedHere(screen), false},
        {WifiSetup::idle(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setup.label());
        engine->wifiSetup = c.setup;
        capture.clear();
        engine->acknowledgeWifiSetupEnd();
        dispatcher.runUntilIdle();
        EXPECT_EQ(engine->wifiSetup, c.cleared ? WifiSetup::idle() : c.setup);
        if (c.cleared) {
            EXPECT_EQ(capture.lines(), std::vector<std::string>{"Wi-Fi par le câble, état publié : " +
                                                                c.setup.label() + " → idle"});
            EXPECT_EQ(monitor->wifiSetup(), WifiSetup::idle());
        } else {
            EXPECT_TRUE(capture.lines().empty());
        }
    }
}

TEST_F(HostEngineTest, SearchNowWithoutCableStillEmptiesTheRests) {
    start(quiet());
    engine->busyUntil["ecran-1"] = dispatcher.clock().now() + 30s;
    engine->busyStep["ecran-1"] = 20;
    engine->searchNow();
    dispatcher.runUntilIdle();
    EXPECT_TRUE(engine->busyUntil.empty());
    EXPECT_EQ(engine->busyStep.size(), 1u) << "the rest step is kept";
}

TEST_F(HostEngineTest, OwnerOperationsAreQueuedNotRunInPlace) {
    engine->setWantedSide(DisplaySide::left);
    engine->choose(std::nullopt, DisplaySize::larger);
    EXPECT_EQ(engine->wantedSide, DisplaySide::right);
    EXPECT_EQ(engine->displaySize, DisplaySize::standard);
    dispatcher.runUntilIdle();
    EXPECT_EQ(engine->wantedSide, DisplaySide::left);
    EXPECT_EQ(engine->displaySize, DisplaySize::larger);
}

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
    MeasurementLog::shared(); // the log's own queue lives for the process
    USBMux::setSocketPath("/nonexistent/kestrion-test-usbmuxd");
    const std::size_t before = threadCount();
    {
        RunLoopExecutor main;
        ManualDispatcher spare; // only for the keep-awake wait queue
        HostEngine::Environment env;
        env.main = &main;
        env.displayAwake = std::make_shared<DisplayAwakeAssertion>(
            std::make_shared<FakeDisplayPower>(), spare.queue("awake.wait"), spare.clock(),
            &MeasurementLog::shared(), [](std::chrono::nanoseconds) {});
        auto engine = HostEngine::create(std::make_shared<SessionMonitor>(), env);
        HostEngine::Options options; // cable on: the real discovery and its listen thread
        auto source = std::make_shared<RecordingFrameSource>();
        engine->enqueue([engine, options, source] { engine->start(options, source); });
        bool running = false;
        ASSERT_TRUE(engine->engineQueue()->sync([&] { running = engine->isRunning(); }));
        EXPECT_TRUE(running);
        EXPECT_GT(threadCount(), before);
        engine.reset();
        main.drain();
    }
    USBMux::setSocketPath(USBMux::defaultSocketPath);
    // A queue dropped by its own last task lets its thread end by itself: wait
    // for the system to reap it, boundedly.
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (threadCount() != before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(threadCount(), before);
}

} // namespace
} // namespace kestrion::test
