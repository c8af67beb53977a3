#pragma once

#include "Kestrion/engine/HostEngine.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "Kestrion/pipeline/FakeDisplayLayout.h"
#include "Kestrion/pipeline/PassThroughEncoder.h"
#include "engine/support/HostEngineProbe.h"
#include "engine/support/KeptEncoder.h"
#include "engine/support/NamedStore.h"
#include "engine/support/RecordingQueue.h"
#include "engine/support/Screen.h"
#include "engine/support/ScreenPipe.h"
#include "engine/support/ScriptedBonjour.h"
#include "engine/support/ScriptedFrameSource.h"
#include "kit/Hello.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/events/RecordingEventPoster.h"
#include "platform/permissions/FakePermissionBackend.h"
#include "platform/power/FakeDisplayPower.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::test {

// The usual screen: an iPad with id "A", 2732 × 2048 pixels at scale 2.
Hello screenHello(std::optional<std::string> id = std::string("A"));

// The one rig of the engine tests: an engine on the manual dispatcher's virtual
// timeline with stand-ins for everything it reaches outside (a scripted capture
// source over a desktop of rectangles, pass-through encoders, a scripted
// Bonjour browser and resolver, keys in memory, a display that stays awake),
// and screens played by the kit's own peer connection over in-memory pipes.
// Tests drive the engine by its operations and the screen's messages, and read
// the monitor, the log and what the screen received.
class EngineRig {
public:
    static constexpr std::uint32_t mainDisplay = 1;

    struct Setup {
        // Browse and resolve through the platform instead of the scripted pair.
        bool realBonjour = false;
        // The application's version text and this computer's name, for the hello.
        std::string appVersion = "2.1 (57)";
        std::optional<std::string> hostName = std::string("Poste de Léa");
    };
    explicit EngineRig(Setup setup);
    EngineRig() : EngineRig(Setup{}) {}
    ~EngineRig();
    EngineRig(const EngineRig&) = delete;
    EngineRig& operator=(const EngineRig&) = delete;

    // The options the application starts the engine with, cable off.
    HostEngine::Options options() const;
    // Starts the engine with `source` (the rig's own unless told otherwise) and runs what is due.
    void start(HostEngine::Options options, bool withSource = true);
    void start() { start(options()); }

    // A screen on a new in-memory pipe handed to the engine as the search would
    // find it, `hello`'s screen answering on the other end (none: a far end that
    // never speaks). Runs what is due.
    struct Linked {
        Pipe pipe;
        std::shared_ptr<Screen> screen;
    };
    Linked link(LinkKind kind = LinkKind::cable, std::optional<Hello> hello = screenHello(),
                std::optional<PairingStore::Key> key = std::nullopt,
                std::optional<std::string> screenID = std::nullopt);
    // The screen of the latest link.
    Screen& screen() { return *linked_.screen; }
    // The screen sends `message`; runs what is due.
    void screenSays(const WireMessage& message);

    void run() { dispatcher.runUntilIdle(); }
    void advance(std::chrono::nanoseconds by) { dispatcher.advance(by); }
    // Runs what is due until `done` holds, real time bounded (for links on threads).
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
        return dispatcher.runUntil(done, limit);
    }

    // Engine lines starting with `prefix`, and whether one line was written whole.
    std::vector<std::string> lines(const std::string& prefix) const { return capture.linesStartingWith(prefix); }
    bool logged(const std::string& line) const;
    // What the monitor shows now.
    const SessionState& state() const { return monitor->state(); }

    // Scripted Bonjour: the browser's reports, as the daemon would give them.
    void announce(std::vector<BrowseResult> results);
    // A key in the store for screen `id`.
    PairingStore::Key pair(const std::string& id);

    MeasurementLog::LogCapture capture;
    ManualDispatcher dispatcher;
    ScopedProcessClock processClock{dispatcher.clock()};
    std::shared_ptr<RecordingQueue> engineQueue = std::make_shared<RecordingQueue>(
        dispatcher.queue(HostEngine::queueLabel));
    std::shared_ptr<DispatchQueue> pipeQueue = dispatcher.queue("pipe");
    std::shared_ptr<DispatchQueue> screenQueue = dispatcher.queue("screen");
    std::shared_ptr<FakeDisplayPower> power = std::make_shared<FakeDisplayPower>();
    std::shared_ptr<DisplayAwakeAssertion> awake;
    std::shared_ptr<FakePermissionBackend> permissions = std::make_shared<FakePermissionBackend>();
    // Main display 1 at (0, 0, 1920 × 1080).
    std::shared_ptr<FakeDisplayLayout> layout = std::make_shared<FakeDisplayLayout>();
    std::shared_ptr<ScriptedFrameSource> source = std::make_shared<ScriptedFrameSource>(layout);
    std::shared_ptr<SessionMonitor> monitor = std::make_shared<SessionMonitor>();
    std::shared_ptr<ScriptedBrowser::Handlers> browser = std::make_shared<ScriptedBrowser::Handlers>();
    std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>(dispatcher.clock());
    std::shared_ptr<NamedStore> store = std::make_shared<NamedStore>();

    // Encoders: the latest pass-through encoder made (kept past the engine's
    // hold), what each creation asked for, and how the next creation answers.
    struct Made {
        int width;
        int height;
        std::int64_t bits;
    };
    std::shared_ptr<PassThroughEncoder> encoder;
    std::vector<Made> encodersMade;
    std::optional<std::int32_t> encoderFailure;
    std::function<std::unique_ptr<VideoEncoder>(int, int)> customEncoder;

    // Cable discovery the engine makes at its start (none: no cable).
    std::function<std::shared_ptr<CableDiscovery>(std::shared_ptr<DispatchQueue>, std::optional<std::string>)>
        makeCable;
    int browsersMade = 0;
    int cablesMade = 0;
    std::optional<std::string> cableFilter;
    // The waits stopForQuit asked for.
    std::vector<std::chrono::nanoseconds> sleeps;
    // What the input injector posts to the desktop; it aims at the layout's online displays.
    std::shared_ptr<RecordingEventPoster> poster = std::make_shared<RecordingEventPoster>();

    std::shared_ptr<HostEngine> engine;
    HostEngineProbe probe;

private:
    static std::shared_ptr<HostEngine> make(EngineRig& rig, const Setup& setup);
    Linked linked_;
};

} // namespace kestrion::test
