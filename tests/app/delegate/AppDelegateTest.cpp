// The delegate's launch: the single-instance rule stops everything else; without
// another copy the interface starts before the engine's start is queued.
#include "Kestrion/app/AppDelegate.h"

#include "Kestrion/app/PresentationMac.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "Kestrion/interface/InterfaceMac.h"
#include "kit/MemoryPairingStore.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/login/FakeLoginItem.h"
#include "platform/update/UpdaterConfiguration.h"
#include "platform/permissions/FakePermissionBackend.h"
#include "support/TestJournal.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrion {
namespace {

// Each test gets a temporary folder, a manual dispatcher and an environment of fakes, then builds
// its own AppDelegate as a local. The environment points back into the fixture, which outlives
// that local, so the closures and raw pointers stay valid until the delegate is gone.
class Launch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication takes argc by reference and keeps using argv, so these are static like the
        // application itself, which the tests of the suite share.
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        static QApplication application(argc, argv);
        QCoreApplication::setApplicationVersion("0.1.0 (1)");
    }

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrion-delegate-XXXXXX").string();
        // mkdtemp writes the chosen name over the XXXXXX in place, hence the writable local
        // string.
        folder = ::mkdtemp(pattern.data());
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    AppDelegate::Environment environment() {
        AppDelegate::Environment env;
        env.lockFile = folder / InstanceLock::fileName;
        env.terminate = [this] { ++terminations; };
        env.ouverture = login;
        env.navigateur = opener;
        env.mesure = telemetry;
        // Records the order of the launch from inside it: the version and the bridge are read at
        // the moment measurement starts, which checks made after the launch could not tell.
        env.demarrerMesure = [this](bool ouvert, bool plantage) {
            steps.push_back(std::string("mesure ") + (ouvert ? "true" : "false") + " " + (plantage ? "true" : "false"));
            versionAtMeasurement = delegate_ ? delegate_->presentation()->reglages().version() : "?";
            bridgeAtMeasurement = delegate_ && delegate_->raccord();
        };
        // Read at call time, so a test may set sink before the launch; left null, it stands for no
        // analytics.
        env.puitsAmplitude = [this] { return sink; };
        // The handler is kept rather than called, so a test can answer when it likes, even after
        // the delegate is destroyed.
        env.collecter = [this](std::shared_ptr<AmplitudeSink> given,
                               std::function<void(const std::string&, const std::optional<std::string>&)> handler) {
            steps.push_back(std::string("collect ") + (given == sink ? "the sink" : "another"));
            collect = std::move(handler);
        };
        env.makeMisesAJour = [this] {
            MisesAJour::Environnement e{dispatcher.main(),      dispatcher, defaults, dispatcher.clock(),
                                        UpdaterConfiguration{}, nullptr,    nullptr};
            return std::make_shared<MisesAJour>(std::move(e));
        };
        auto& l = env.launcher;
        l.main = &dispatcher.main();
        l.journal = &test::journal();
        l.defaults = &defaults;
        l.permissions.backend = std::make_shared<FakePermissionBackend>();
        l.permissions.clock = &dispatcher.clock();
        l.permissions.timerQueue = dispatcher.queue("main.timer");
        l.permissions.probeQueue = dispatcher.queue("kestrion.autorisations");
        l.engine.queue = dispatcher.queue("kestrion.moteur");
        l.engine.queues = &dispatcher;
        l.engine.clock = &dispatcher.clock();
        l.engine.sleep = [](std::chrono::nanoseconds) {};
        l.engine.makeCableDiscovery = [](std::shared_ptr<DispatchQueue>, std::optional<std::string>) {
            return std::shared_ptr<CableDiscovery>();
        };
        l.makePairingStore = [] { return std::make_shared<MemoryPairingStore>(); };
        l.modelPlaces = {};
        // Runs the work inline and reports that it finished, so the limit cannot expire in these
        // tests.
        l.runWithLimit = [](std::function<void()> work, std::chrono::milliseconds) {
            work();
            return true;
        };
        return env;
    }

    std::filesystem::path folder;
    MeasurementLog::LogCapture capture;
    ManualDispatcher dispatcher;
    MemoryDefaults defaults;
    int terminations = 0;
    // Set by a test once its delegate exists; while null, the measurement closure records "?" and
    // no bridge.
    AppDelegate* delegate_ = nullptr;
    std::vector<std::string> steps;
    std::string versionAtMeasurement;
    // Starts true so that a later false proves the measurement closure ran and wrote it.
    bool bridgeAtMeasurement = true;
    std::shared_ptr<AmplitudeSink> sink;
    std::function<void(const std::string&, const std::optional<std::string>&)> collect;
    std::shared_ptr<FakeLoginItem> login = std::make_shared<FakeLoginItem>();
    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    struct Telemetry final : TelemetryReporter {
        void update(const SessionState& state, PermissionState, PermissionState, bool, bool) override {
            states.push_back(state.label());
        }
        std::vector<std::string> states;
    };
    std::shared_ptr<Telemetry> telemetry = std::make_shared<Telemetry>();
};

TEST_F(Launch, AnotherCopyRunningStopsTheLaunchBeforeAnythingStarts) {
    // The other copy: a process holding the lock until the test lets it go.
    int held[2], release[2];
    // held carries the child's answer to the test, and release keeps the child blocked, with its
    // lock, until the test writes a byte.
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t other = ::fork();
    ASSERT_GE(other, 0);
    // A real second process is needed because the message must name another pid. The child leaves
    // with _exit so that it runs none of the test program's exit handlers.
    if (other == 0) {
        auto lock = InstanceLock::take(folder / InstanceLock::fileName);
        char c = std::holds_alternative<std::unique_ptr<InstanceLock>>(lock) ? 'y' : 'n';
        (void)!::write(held[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char answer = 0;
    // Blocks until the child has tried the lock, so the launch below cannot get to it first.
    ASSERT_EQ(::read(held[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    AppDelegate delegate(environment());
    delegate.applicationDidFinishLaunching();
    dispatcher.runUntilIdle();

    EXPECT_EQ(terminations, 1);
    // The child was forked without an exec, so it runs the same executable as the test and its
    // path can be computed from this process's own pid.
    const std::string expected = "app : une autre copie de Kestrion tourne déjà (pid " + std::to_string(other) + ", " +
                                 InstanceLock::executablePath(::getpid()) + ") ; celle-ci se ferme";
    EXPECT_EQ(capture.linesStartingWith("app : une autre copie"), std::vector<std::string>{expected});
    EXPECT_EQ(delegate.presentation()->reglages().version(), "") << "the interface never started";
    EXPECT_EQ(delegate.moteur()->monitor()->state().label(), "stopped") << "the engine never started";
    EXPECT_FALSE(delegate.moteur()->wifiEnabled());
    EXPECT_FALSE(delegate.raccord()) << "no bridge";
    EXPECT_TRUE(steps.empty()) << "no measurement";
    EXPECT_FALSE(delegate.misesAJour()->demarre()) << "no updates";
    EXPECT_TRUE(login->calls.empty());

    ASSERT_EQ(::write(release[1], "x", 1), 1);
    ::waitpid(other, nullptr, 0);
}

TEST_F(Launch, AloneTheInterfaceStartsThenTheBridgeWhichStartsTheEngine) {
    AppDelegate delegate(environment());
    // Needed before the launch, since the measurement closure reads the version through it.
    delegate_ = &delegate;
    delegate.applicationDidFinishLaunching();
    // Without an analytics sink, no identifiers are collected.
    EXPECT_EQ(steps, std::vector<std::string>{"mesure false false"});
    EXPECT_EQ(versionAtMeasurement, "0.1.0 (1)") << "the interface started before measurement";
    EXPECT_FALSE(bridgeAtMeasurement) << "the bridge comes after measurement";
    EXPECT_EQ(terminations, 0);
    EXPECT_EQ(delegate.presentation()->reglages().version(), "0.1.0 (1)");
    ASSERT_TRUE(delegate.raccord());
    // Nothing has been drained yet, so this was set during the launch itself. The "searching"
    // state is checked after the drain because the engine's start is only queued.
    EXPECT_TRUE(delegate.moteur()->wifiEnabled()) << "the bridge's start started the launcher";
    dispatcher.runUntilIdle();
    EXPECT_EQ(delegate.moteur()->monitor()->state().label(), "searching");
    ASSERT_FALSE(telemetry->states.empty());
    EXPECT_EQ(telemetry->states.back(), "searching") << "the bridge follows the monitor";
    EXPECT_TRUE(capture.linesStartingWith("app : une autre copie").empty());
    EXPECT_FALSE(delegate.presentation()->reglages().identifiantDiagnostic());

    // The lock stays for the life of the delegate: a second one in another process would see it.
    pid_t probe = ::fork();
    ASSERT_GE(probe, 0);
    if (probe == 0) {
        // The child exits with 0 only if the lock is refused and the holder's pid is its parent's,
        // that is, the test process with the live delegate.
        auto again = InstanceLock::take(folder / InstanceLock::fileName);
        auto* other = std::get_if<InstanceLock::HeldElsewhere>(&again);
        ::_exit(other && other->pid == ::getppid() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(probe, &status, 0);
    // WEXITSTATUS means something only after a normal exit, so a child killed by a signal fails
    // here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Launch, OpenedAtLoginWithTheAnalyticsSinkTheIdentifiersReachTheSettings) {
    AmplitudeSink::Environment sinkEnvironment;
    sinkEnvironment.eventsHost = "127.0.0.1";
    sinkEnvironment.eventsURL = "https://127.0.0.1/2/httpapi";
    sinkEnvironment.storageFolder = folder / "analytics";
    sinkEnvironment.worker = dispatcher.queue("kestrion.amplitude");
    sinkEnvironment.clock = const_cast<Clock*>(static_cast<const Clock*>(&dispatcher.clock()));
    sink = std::make_shared<AmplitudeSink>("test-key", std::move(sinkEnvironment));
    auto env = environment();
    env.ouvertALaConnexion = true;
    {
        // The inner block ends the delegate's life while collect, held by the fixture, survives
        // it; the answer given after the block depends on that.
        AppDelegate delegate(env);
        delegate_ = &delegate;
        delegate.applicationDidFinishLaunching();
        EXPECT_EQ(steps, (std::vector<std::string>{"mesure true false", "collect the sink"}));
        ASSERT_TRUE(collect);
        // The first answer has no crash identifier and the second brings one, so the final pair
        // shows that a later answer updates the settings.
        collect("DEVICE-1", std::nullopt);
        collect("DEVICE-1", std::string("CRASH-1"));
        auto id = delegate.presentation()->reglages().identifiantDiagnostic();
        ASSERT_TRUE(id);
        EXPECT_EQ(id->amplitude, "DEVICE-1");
        EXPECT_EQ(id->plantages, "CRASH-1");
        dispatcher.runUntilIdle();
        // Cleared before the delegate is destroyed, so the measurement closure is not left with a
        // dangling pointer.
        delegate_ = nullptr;
    }
    // The settings model is gone: a late answer changes nothing and breaks nothing.
    collect("DEVICE-2", std::nullopt);
    dispatcher.runUntilIdle();
}

} // namespace
} // namespace kestrion
