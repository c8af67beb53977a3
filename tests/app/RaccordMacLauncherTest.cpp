// The bridge made from the real engine launcher: the launcher starts the engine
// on the manual dispatcher, and a gesture goes all the way to the engine and
// comes back through the session monitor.
#include "Kestrion/app/EngineLauncher.h"
#include "Kestrion/app/PresentationMac.h"
#include "Kestrion/app/RaccordMac.h"

#include "Kestrion/engine/MeasurementLog.h"
#include "kit/MemoryPairingStore.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/login/FakeLoginItem.h"
#include "platform/permissions/FakePermissionBackend.h"
#include "support/TestJournal.h"

#include <gtest/gtest.h>

namespace kestrion::test {
namespace {

TEST(RaccordMacLauncher, TheBridgeStartsTheEngineAndAGestureComesBackThroughTheMonitor) {
    // Declared first, so it is destroyed last and can still take the lines logged while the other
    // locals are torn down.
    MeasurementLog::LogCapture capture;
    ManualDispatcher dispatcher;
    MemoryDefaults defaults;
    auto backend = std::make_shared<FakePermissionBackend>();
    backend->captureAllowed = true;

    EngineLauncher::Environment env;
    env.main = &dispatcher.main();
    env.journal = &test::journal();
    env.defaults = &defaults;
    env.permissions.backend = backend;
    env.permissions.clock = &dispatcher.clock();
    // Timer, probe and engine work goes to queues of the one manual dispatcher, so nothing queued
    // runs until runUntilIdle is called.
    env.permissions.timerQueue = dispatcher.queue("main.timer");
    env.permissions.probeQueue = dispatcher.queue("kestrion.autorisations");
    env.engine.queue = dispatcher.queue("kestrion.moteur");
    env.engine.queues = &dispatcher;
    env.engine.clock = &dispatcher.clock();
    // The engine's waits return at once, so the test spends no real time in them.
    env.engine.sleep = [](std::chrono::nanoseconds) {};
    env.engine.makeCableDiscovery = [](std::shared_ptr<DispatchQueue>, std::optional<std::string>) {
        return std::shared_ptr<CableDiscovery>();
    };
    env.makePairingStore = [] { return std::make_shared<MemoryPairingStore>(); };
    env.modelPlaces = {};
    // The limit is ignored: the work runs inline and is reported as finished in time, so work that
    // never returned would hang the test.
    env.runWithLimit = [](std::function<void()> work, std::chrono::milliseconds) {
        work();
        return true;
    };
    auto launcher = EngineLauncher::create(env);

    auto presentation = std::make_shared<PresentationMac>();
    // The environment comes ready wired to the launcher. The two fields replaced below must be set
    // before create receives it: the defaults are the launcher's own store, and the login item is
    // a fake that leaves this machine's startup entries alone.
    auto e = RaccordMac::environnementDuLanceur(launcher, dispatcher.main());
    e.defaults = &defaults;
    e.ouverture = std::make_shared<FakeLoginItem>();
    auto bridge = RaccordMac::create(presentation, e);
    bridge->demarrer();
    dispatcher.runUntilIdle();

    EXPECT_TRUE(launcher->wifiEnabled());
    EXPECT_EQ(launcher->monitor()->state(), SessionState::searching());
    // The engine's start was only queued when the bridge refreshed; searching changes no summary.
    EXPECT_EQ(capture.linesStartingWith("interface : menu "),
              std::vector<std::string>{"interface : menu H1, fenêtre G5, signe repos (moteur stopped, appareil aucun, "
                                       "écran granted, toucher unknown)"});

    presentation->actions().changerTaille(AppareilPresente{"E1", "iPad", TypeAppareil::ipad}, TailleAffichage::larger);
    EXPECT_EQ(launcher->monitor()->displaySize(), DisplaySize::standard) << "queued, not run in the gesture";
    dispatcher.runUntilIdle();
    EXPECT_EQ(launcher->monitor()->displaySize(), DisplaySize::larger);
    // The size reaches the shared defaults as well as the monitor, stored as the text of the
    // value.
    EXPECT_EQ(defaults.string("display.size"), "larger");

    // The bridge goes before the launcher it was wired to. The last drain runs whatever the two
    // left queued while the dispatcher and the defaults still exist.
    bridge.reset();
    launcher.reset();
    dispatcher.runUntilIdle();
}

} // namespace
} // namespace kestrion::test
