// host-run: the engine without the application, for end-to-end runs. See --help.
#include "platform/system/HostName.h"
#include "Kestrion/desktop/DesktopBackends.h"
#include "Kestrion/engine/CableDiscovery.h"
#include "Kestrion/pipeline/FakeDisplayLayout.h"
#include "Kestrion/engine/HostEngine.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "Kestrion/engine/USBMux.h"
#include "Kestrion/pipeline/DisplayAwakeAssertion.h"
#include "Kestrion/pipeline/PassThroughEncoder.h"
#include "Kestrion/pipeline/ScreenCaptureSource.h"
#include "kit/MemoryPairingStore.h"
#include "kit/SessionMonitor.h"
#include "platform/dispatch/MainExecutor.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/events/DoubleClickInterval.h"
#include "platform/events/EventPoster.h"
#include "platform/events/RecordingEventPoster.h"
#include "platform/power/DisplayPower.h"
#include "platform/power/FakeDisplayPower.h"
#include "platform/socket/SocketIO.h"
#include "tools/host-run/HostRunOptions.h"
#include "tools/host-run/LogFollower.h"
#include "tools/host-run/TestPatternSource.h"
#include "platform/text/LogNumber.h"

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace {

using namespace kestrion;
using hostrun::HostRunOptions;

// stdout is shared by the log follower, the main loop and the signal thread.
class Printer {
public:
    // One lock spans the text, the line feed and the flush, so lines from different threads do not
    // mix and a reader on a pipe gets each one at once.
    void line(const std::string& text) {
        std::lock_guard guard(mutex_);
        std::cout << text << '\n';
        std::cout.flush();
    }

private:
    std::mutex mutex_;
};

std::string number(double value, int decimals) { return logNumber::fixed(value, decimals); }

} // namespace

int main(int argc, char** argv) {
    SocketIO::ignoreSigpipe();
    auto parsed = hostrun::parseHostRunOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help) {
        std::cout << hostrun::hostRunUsage();
        return 0;
    }
    if (!parsed.options) {
        std::cerr << "host-run: " << parsed.error << "\n" << hostrun::hostRunUsage();
        return 2;
    }
    const HostRunOptions o = *parsed.options;

    // The stop signals are taken by one thread; every thread made later inherits the block.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Printer print;
    const bool useX11 = o.source == HostRunOptions::Source::x11 ||
                        (o.source == HostRunOptions::Source::automatic &&
                         (!o.x11Display.empty() || (std::getenv("DISPLAY") && *std::getenv("DISPLAY"))));
    if (!o.x11Display.empty()) ::setenv("DISPLAY", o.x11Display.c_str(), 1);

    hostrun::LogFollower follower(logFolder() / MeasurementLog::currentName,
                                  [&print](const std::string& text) { print.line("log: " + text); });

    if (o.usbmuxdSocket) USBMux::setSocketPath(*o.usbmuxdSocket);

    RunLoopExecutor mainLoop;
    auto monitor = std::make_shared<SessionMonitor>();
    // Devices known from earlier runs stay in this run only.
    static MemoryDefaults cableDefaults;

    // The run's one log, which the follower above prints.
    MeasurementLog& journal = MeasurementLog::makeForProgram();
    HostEngine::Environment env;
    env.main = &mainLoop;
    env.log = &journal;
    env.appVersion = "host-run (1)";
    if (auto name = hostName(); !name.empty()) env.hostName = name;
    env.makeEncoder = o.encoder == HostRunOptions::Encoder::hevc ? hevcEncoderMaker() : PassThroughEncoder::maker();
    env.makeCableDiscovery = [&journal](std::shared_ptr<DispatchQueue> queue, std::optional<std::string> only) {
        return std::make_shared<CableDiscovery>(std::move(queue), std::move(only), systemClock(), journal,
                                                cableDefaults);
    };

    std::shared_ptr<FrameSource> source;
    std::shared_ptr<hostrun::TestPatternSource> pattern;
    std::shared_ptr<RecordingEventPoster> recorded;
    if (useX11) {
        // The same desktop as the application's.
        DesktopBackends desktop = composeDesktopBackends(mainLoop, journal);
        desktop.install(env);
        source = desktop.makeSource();
    } else {
        pattern = hostrun::TestPatternSource::create(o.framesPerSecond, SerialQueue::create("kestrion.source.capture"));
        source = pattern;
        env.displayAwake = std::make_shared<DisplayAwakeAssertion>(
            std::make_shared<FakeDisplayPower>(), SerialQueue::create("kestrion.awake.wait"), systemClock(), &journal);
        // A desktop of one main display; the pattern's display stands to its right.
        auto fake = std::make_shared<FakeDisplayLayout>();
        fake->setDisplay(1, {DisplayRect{0, 0, 1920, 1080}});
        fake->setDisplay(hostrun::TestPatternSource::virtualDisplayID, {DisplayRect{1920, 0, 1194, 834}});
        fake->setMain(1);
        env.layout = fake;
        recorded = std::make_shared<RecordingEventPoster>();
        env.injector.poster = recorded;
        env.injector.doubleClickInterval = desktopDoubleClickInterval;
        env.injector.displayBounds = [fake](std::uint32_t display) -> std::optional<DisplayRect> {
            if (!fake->isOnline(display)) return std::nullopt;
            DisplayRect r = fake->bounds(display);
            if (r.width <= 0 || r.height <= 0) return std::nullopt;
            return r;
        };
    }

    auto engine = HostEngine::create(monitor, std::move(env));
    engine->onSizeChosen = [&print](DisplaySize size) {
        print.line("host-run: size chosen " + std::string(rawValue(size)));
    };
    engine->onSideChosen = [&print](DisplaySide side) {
        print.line("host-run: side chosen " + std::string(rawValue(side)));
    };
    engine->onCaptureAuthorization = [&print](bool granted) {
        print.line(std::string("host-run: capture ") + (granted ? "authorized" : "refused"));
    };

    // The monitor is written on the main loop; its changes are printed there.
    std::vector<Subscription> subscriptions;
    subscriptions.push_back(monitor->statePublisher().subscribe(
        [&print](const SessionState& s) { print.line("monitor: state " + s.label()); }));
    subscriptions.push_back(monitor->peerPublisher().subscribe([&print](const std::optional<PeerInfo>& p) {
        print.line(p ? "monitor: peer " + p->name + " (" + p->id + ")" : std::string("monitor: peer none"));
    }));
    subscriptions.push_back(monitor->figuresPublisher().subscribe([&print](const SessionFigures& f) {
        print.line("monitor: figures fps=" + number(f.framesPerSecond, 1) + " mbps=" + number(f.megabitsPerSecond, 2) +
                   " rtt=" + number(f.roundTripMillis, 1) + " delay=" + number(f.delayMillis, 1));
    }));
    subscriptions.push_back(monitor->displayFailurePublisher().subscribe([&print](const std::optional<std::string>& f) {
        if (f) print.line("monitor: display failure " + *f);
    }));
    subscriptions.push_back(monitor->displayRequestedPublisher().subscribe([&print](bool requested) {
        print.line(std::string("monitor: display requested ") + (requested ? "true" : "false"));
    }));

    HostEngine::Options options;
    options.onlyDeviceUDID = o.onlyDevice;
    options.cableEnabled = o.cable;
    if (o.wifiDirect) options.wifiDirect = NetworkEndpoint(*o.wifiDirect);
    options.wifiDirectScreenID = o.wifiDirectScreen;
    if (o.wifiFake) options.wifiFake = NetworkEndpoint(*o.wifiFake);
    options.wifiBonjour = o.bonjour;
    options.bitsPerSecond = o.bitsPerSecond;
    options.displayOnRequest = o.displayOnRequest;
    options.inputFollowsPermission = true;
    options.keyboardEnabled = o.keyboard;
    options.identity = HostEngine::Identity{o.id, o.model};
    auto store = std::make_shared<MemoryPairingStore>();
    if (o.pairScreen) store->store(o.pairKey, *o.pairScreen);
    options.pairingStore = store;
    options.wrongPairingKey = o.wrongPairingKey;

    // As the application's launcher: the permission states first, then the start.
    engine->update(HostStatus(o.screenRecording, o.input, UpdateState::none, std::nullopt, std::nullopt));
    engine->enqueue([engine, options, source] { engine->start(options, source); });
    print.line(std::string("host-run: started, source ") + source->name() + ", encoder " +
               (o.encoder == HostRunOptions::Encoder::hevc ? "hevc" : "passthrough"));

    // The quit path of the application: a synchronous hop to ask whether the
    // engine runs, then its quit, which sends the screen a bye.
    auto quit = [&mainLoop, engine, &print](const std::string& why) {
        mainLoop.post([&mainLoop, engine, &print, why] {
            print.line("host-run: stopping (" + why + ")");
            bool running = false;
            engine->engineQueue()->sync([&] { running = engine->isRunning(); });
            if (running) engine->stopForQuit();
            mainLoop.quit();
        });
    };
    std::thread([stopSignals, quit, runFor = o.runFor] {
        siginfo_t info{};
        int signal;
        if (runFor) {
            timespec limit{static_cast<time_t>(runFor->count() / 1000),
                           static_cast<long>(runFor->count() % 1000) * 1'000'000};
            signal = sigtimedwait(&stopSignals, &info, &limit);
        } else {
            signal = sigwaitinfo(&stopSignals, &info);
        }
        quit(signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "time is up");
    }).detach();

    mainLoop.run();
    mainLoop.drain();
    subscriptions.clear();
    // The journal writes on its own queue: give it a moment before the last read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    follower.stop();
    std::string figures = "host-run: figures state " + monitor->state().label();
    if (pattern)
        figures += ", source starts " + std::to_string(pattern->starts()) + ", releases " +
                   std::to_string(pattern->releases());
    if (recorded) figures += ", events " + std::to_string(recorded->events.size());
    // The capture source deletes a virtual monitor it still holds when it goes.
    engine.reset();
    pattern.reset();
    source.reset();
    print.line(figures);
    // Threads of the engine's platform may still be blocked in reads; they end with the process.
    std::cout.flush();
    std::_Exit(0);
}
