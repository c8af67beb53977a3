// The launcher's start-up sequence, its restored choices, the hardware model's
// places and the application's end, over the engine on the manual dispatcher.
#include "Kestrion/app/EngineLauncher.h"

#include "Kestrion/engine/MeasurementLog.h"
#include "engine/support/EngineRig.h"
#include "kit/MemoryPairingStore.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/permissions/FakePermissionBackend.h"
#include "support/TestJournal.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <unistd.h>

namespace kestrion {
namespace {

using namespace std::chrono_literals;
using P = PermissionState;
using test::EngineRig;

std::string monitorState(const EngineLauncher& launcher) { return launcher.monitor()->state().label(); }

// Where each wanted line first stands in the log; lines.size() when missing.
std::size_t at(const EngineRig& rig, const std::string& prefix) {
    auto lines = rig.capture.lines();
    auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
    return static_cast<std::size_t>(it - lines.begin());
}

// Runs the launcher in two ways: over the rig's engine, where tests read the rig's monitor and
// log, or over an engine the launcher makes itself. Both use the rig's manual dispatcher by
// default, so work queued by start() waits for rig.run() and timers wait for rig.advance().
class LauncherStart : public ::testing::Test {
protected:
    // The launcher over `over`'s engine, which reports to the rig's monitor.
    EngineLauncher::Environment environment(EngineRig& over) {
        EngineLauncher::Environment env;
        env.main = &over.dispatcher.main();
        env.journal = &test::journal();
        env.defaults = &defaults;
        env.permissions.backend = backend;
        env.permissions.clock = &over.dispatcher.clock();
        env.permissions.timerQueue = over.dispatcher.queue("main.timer");
        env.permissions.probeQueue = over.dispatcher.queue("kestrion.autorisations");
        // The monitor offered by the launcher is ignored, because this engine was built with the
        // rig's own. The rig is held by reference and so has to outlive the launcher.
        env.makeEngine = [&over](std::shared_ptr<SessionMonitor>) { return over.engine; };
        env.makePairingStore = [] { return std::make_shared<MemoryPairingStore>(); };
        env.modelPlaces = {};
        env.runWithLimit = [](std::function<void()> work, std::chrono::milliseconds) {
            work();
            return true;
        };
        return env;
    }
    EngineLauncher::Environment environment() { return environment(rig); }

    // The launcher making its own engine over its own monitor, as the
    // application does, with nothing outside: no cable daemon, no browser
    // (no screen is paired).
    EngineLauncher::Environment ownEngine() {
        EngineLauncher::Environment env = environment();
        env.makeEngine = nullptr;
        env.engine.queue = rig.dispatcher.queue("launcher.moteur");
        env.engine.queues = &rig.dispatcher;
        env.engine.clock = &rig.dispatcher.clock();
        env.engine.sleep = [this](std::chrono::nanoseconds d) { sleeps.push_back(d); };
        env.engine.makeCableDiscovery = [](std::shared_ptr<DispatchQueue>, std::optional<std::string>) {
            return std::shared_ptr<CableDiscovery>();
        };
        return env;
    }

    EngineRig rig;
    MemoryDefaults defaults;
    std::shared_ptr<FakePermissionBackend> backend = std::make_shared<FakePermissionBackend>();
    // The waits of the launcher's own engine.
    std::vector<std::chrono::nanoseconds> sleeps;
};

TEST_F(LauncherStart, RestoresTheChoicesAndPushesThePermissionsBeforeTheEngineStarts) {
    defaults.set("display.size", std::string("larger"));
    defaults.set("display.side", std::string("left"));
    defaults.set(HostPermissions::inputAskedKey, true);
    backend->captureAllowed = true;
    backend->postAllowed = true;
    auto env = environment();
    env.makeSource = [this] { return std::shared_ptr<FrameSource>(rig.source); };
    auto launcher = EngineLauncher::create(env);
    EXPECT_FALSE(launcher->wifiEnabled());

    launcher->start();
    auto engine = launcher->engine();
    EXPECT_TRUE(launcher->wifiEnabled());
    EXPECT_TRUE(engine->onSizeChosen && engine->onSideChosen && engine->onCaptureAuthorization)
        << "the callbacks are in place before the start is queued";
    // start() returns with the engine's work still in the manual queue; this gap is what lets the
    // callbacks, the restored choices and the permissions be in place first.
    EXPECT_TRUE(rig.lines("moteur : démarrage").empty()) << "the start is only queued";

    rig.run();
    const auto lines = rig.capture.lines();
    const std::size_t size = at(rig, "moteur : taille retrouvée du dernier lancement : larger");
    const std::size_t side = at(rig, "moteur : côté retrouvé du dernier lancement : left");
    const std::size_t input = at(rig, "entrée : au démarrage, toucher granted, mode ");
    const std::size_t started = at(rig, "moteur : démarrage, source ");
    // at() gives lines.size() for a missing line, so this bound together with the chain size <
    // side < input < started proves that all four lines exist, not just that they are in order.
    ASSERT_LT(started, lines.size()) << ::testing::PrintToString(lines);
    EXPECT_LT(size, side);
    EXPECT_LT(side, input) << "the start reads the input state the launcher pushed";
    EXPECT_LT(input, started);
    EXPECT_NE(lines[started].find("Bonjour true"), std::string::npos) << lines[started];
    EXPECT_EQ(rig.monitor->displaySize(), DisplaySize::larger);
    EXPECT_EQ(rig.state(), SessionState::searching());

    // The restored side is where the first extended display goes.
    rig.link();
    SessionRequest request;
    request.width = 480;
    request.height = 320;
    // The request makes the engine place its first extended display: exactly one line must say it
    // went left, and the status sent back carries the restored size.
    rig.screenSays(request.wireMessage());
    EXPECT_EQ(rig.lines("écran virtuel : posé à gauche").size(), 1u);
    ASSERT_FALSE(rig.screen().statuses().empty());
    EXPECT_EQ(rig.screen().statuses().back().displaySize, DisplaySize::larger);

    // The permission timer runs: input withdrawn is seen within a second.
    backend->postAllowed = false;
    // Moving the manual clock by one second fires the permission timer with no real wait. Input
    // had been granted, so its loss reads as revoked.
    rig.advance(1s);
    EXPECT_EQ(launcher->permissions()->input().value(), P::revoked);
}

// Made by the launcher itself, the engine reports to the launcher's monitor.
TEST_F(LauncherStart, ItsOwnEngineReportsToItsMonitor) {
    defaults.set("display.size", std::string("larger"));
    auto launcher = EngineLauncher::create(ownEngine());
    launcher->start();
    EXPECT_EQ(monitorState(*launcher), "stopped") << "the start is only queued";
    rig.run();
    EXPECT_EQ(launcher->monitor()->displaySize(), DisplaySize::larger);
    EXPECT_EQ(monitorState(*launcher), "searching");
    EXPECT_EQ(rig.state(), SessionState::stopped()) << "the rig's own engine is left alone";
}

TEST_F(LauncherStart, OnlyTheExactNamesOfASizeOrASideAreRestored) {
    struct Case {
        std::optional<std::string> size, side;
    };
    // The rows miss the stored names by case, by using another word, by being empty or by a
    // leading space; the last stores nothing. The others must end like that last one: standard
    // size, right side.
    const Case cases[] = {
        {std::string("Larger"), std::string("Left")},
        {std::string("large"), std::string("gauche")},
        {std::string(""), std::string(" right")},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size.value_or("(none)"));
        // A new rig and store for each row, so neither log lines nor a stored choice from one row
        // can affect the next.
        EngineRig fresh;
        MemoryDefaults stored;
        if (c.size) stored.set("display.size", *c.size);
        if (c.side) stored.set("display.side", *c.side);
        auto env = environment(fresh);
        env.defaults = &stored;
        env.makeSource = [&fresh] { return std::shared_ptr<FrameSource>(fresh.source); };
        auto launcher = EngineLauncher::create(env);
        launcher->start();
        fresh.run();
        EXPECT_TRUE(fresh.lines("moteur : taille retrouvée").empty());
        EXPECT_TRUE(fresh.lines("moteur : côté retrouvé").empty());
        EXPECT_EQ(fresh.monitor->displaySize(), DisplaySize::standard);
        EXPECT_TRUE(stored.string("installation.id")) << "made on the first start";
        // Nothing restored: the first extended display takes the right side.
        fresh.link();
        SessionRequest request;
        request.width = 480;
        request.height = 320;
        fresh.screenSays(request.wireMessage());
        EXPECT_EQ(fresh.lines("écran virtuel : posé à droite").size(), 1u);
        launcher->willTerminate();
        fresh.run();
    }
}

TEST_F(LauncherStart, TheOptionsAreTheApplicationsAndReadNothingFromOutside) {
    ::setenv("USBMUXD_SOCKET_ADDRESS", "UNIX:/nowhere", 1);
    auto launcher = EngineLauncher::create(environment());
    // The options are taken while USBMUXD_SOCKET_ADDRESS is still set, so a launcher that let it
    // change them could be caught below. The variable is then removed so that it does not reach
    // later tests.
    const HostEngine::Options o = launcher->options();
    ::unsetenv("USBMUXD_SOCKET_ADDRESS");
    HostEngine::Options expected;
    expected.wifiBonjour = true;
    expected.displayOnRequest = true;
    expected.inputFollowsPermission = true;
    EXPECT_EQ(o.onlyDeviceUDID, expected.onlyDeviceUDID);
    EXPECT_TRUE(o.cableEnabled);
    EXPECT_FALSE(o.wifiDirect || o.wifiDirectScreenID || o.wifiFake || o.cableDirect);
    EXPECT_TRUE(o.wifiBonjour);
    EXPECT_EQ(o.cableDirectDelay, 0);
    EXPECT_EQ(o.bitsPerSecond, 20'000'000);
    EXPECT_FALSE(o.inputLive || o.inputRequestAfterFirstFrame || o.keyboardEnabled || o.wrongPairingKey);
    EXPECT_TRUE(o.displayOnRequest);
    EXPECT_TRUE(o.inputFollowsPermission);
    // Asking for the options is enough to have an installation id made and stored, since start()
    // is never called here.
    EXPECT_EQ(o.identity.id, defaults.string("installation.id"));
    EXPECT_EQ(o.identity.model, std::nullopt) << "no place reads here";
    EXPECT_TRUE(o.pairingStore);
}

// Writes each row's files, builds a new launcher and reads the model back. The first place with a
// usable name wins; the second is used when the first is missing or empty.
TEST(LauncherModel, TheModelComesFromTheFirmwareThenTheDeviceTree) {
    auto folder = std::filesystem::temp_directory_path() / ("kestrion-model-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto dmi = folder / "product_name";
    const auto tree = folder / "model";
    struct Case {
        const char* what;
        std::optional<std::string> dmi, tree;
        std::optional<std::string> model;
    };
    // Device-tree texts end with a NUL, so those rows give the length explicitly to keep it:
    // "board\0" with 6 is five letters and the NUL. The expected names have neither that NUL nor
    // the newline that ends the DMI name.
    const Case cases[] = {
        {"an x86 machine", std::string("OptiPlex 7090\n"), std::nullopt, std::string("OptiPlex 7090")},
        {"an ARM board: no DMI", std::nullopt, std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31),
         std::string("Raspberry Pi 4 Model B Rev 1.4")},
        {"an empty DMI name falls through", std::string(), std::string("Pine64 PinePhone\0", 17),
         std::string("Pine64 PinePhone")},
        {"both", std::string("OptiPlex 7090\n"), std::string("board\0", 6), std::string("OptiPlex 7090")},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    ManualDispatcher dispatcher;
    MemoryDefaults defaults;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous row's files, as a missing place is part of what is tested; remove()
        // just returns false when there is no file.
        std::filesystem::remove(dmi);
        std::filesystem::remove(tree);
        if (c.dmi) std::ofstream(dmi, std::ios::binary) << *c.dmi;
        if (c.tree) std::ofstream(tree, std::ios::binary) << *c.tree;
        EngineLauncher::Environment env;
        env.main = &dispatcher.main();
        env.journal = &test::journal();
        env.defaults = &defaults;
        env.permissions.backend = std::make_shared<FakePermissionBackend>();
        env.modelPlaces = {dmi, tree};
        auto launcher = EngineLauncher::create(env);
        EXPECT_EQ(launcher->hardwareModel(), c.model);
        EXPECT_EQ(launcher->identity().model, c.model);
    }
    std::filesystem::remove_all(folder);
}

TEST_F(LauncherStart, TheApplicationsEndStopsARunningEngineOnce) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    // Declared before the launcher so that it outlives it; argc and argv are in turn declared
    // before the application, which keeps referring to them.
    QCoreApplication application(argc, argv);
    auto launcher = EngineLauncher::create(environment());
    launcher->start();
    rig.run();
    ASSERT_EQ(rig.state(), SessionState::searching());

    // quit() does nothing when no event loop runs, so it is posted as a zero timer that fires once
    // exec() has started.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    application.exec();
    // The whole list is compared, so a second wait from stopping the engine twice would make it
    // differ from the single 200 ms entry.
    EXPECT_EQ(rig.sleeps, std::vector<std::chrono::nanoseconds>{200ms}) << "the quit ran on the will-terminate notice";
}

TEST_F(LauncherStart, ABlockedEngineQueueHoldsTheEndForTheLimitOnly) {
    auto env = ownEngine();
    // Removes the inline version, so the launcher's own limited wait is tested, with 50 ms to keep
    // the test short.
    env.runWithLimit = nullptr;
    env.quitLimit = 50ms;
    // A real engine queue, held by a task that waits for the test.
    auto queue = SerialQueue::create("kestrion.moteur");
    env.engine.queue = queue;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Queued before the launcher exists, so the closing work lands behind it on this serial queue
    // and cannot run until release is set. A shared_future is copyable, so the task holds its own
    // copy.
    queue->async([released] { released.wait(); });
    auto launcher = EngineLauncher::create(env);

    EXPECT_FALSE(launcher->willTerminate());
    EXPECT_EQ(rig.lines("moteur : la file du moteur ne répond pas, fermeture sans attendre le bye").size(), 1u);
    release.set_value();
    // Returns once the blocking task and whatever was queued ahead of this call have run, so no
    // late closing work is left when the next launcher uses the queue. It must follow set_value(),
    // or it would wait forever.
    queue->sync([] {});

    // Unblocked, the same end finishes (a stopped engine: nothing to do).
    env.quitLimit = EngineLauncher::quitLimit;
    // The new launcher reuses env, and so the same queue, now with the normal limit; true means
    // the closing work ran in time.
    EXPECT_TRUE(EngineLauncher::create(env)->willTerminate());
}

} // namespace
} // namespace kestrion
