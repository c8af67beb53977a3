/*
 * Drives a host engine step by step in tests: the rig builds it on the queues of a manual
 * dispatcher and a virtual clock, so engine work waits until a helper drains them. link() gives
 * the engine one end of a pipe and a scripted screen the other, and onEngine() carries state
 * changes onto the engine's queue. CableRig borrows an EngineRig and must go before it, because
 * its destructor still queues work on that engine.
 */
#include "engine/link/support/LinkTestSupport.h"

#include <algorithm>
#include <unistd.h>

namespace kestrion::testing {

// Calls `done` before returning, with the requested size as the size obtained. The frame handler
// is dropped, so no frame ever arrives from this source.
void FakeFrameSource::start(int width, int height, FrameHandler, std::function<void(StartResult)> done) {
    operations.push_back("start " + std::to_string(width) + "x" + std::to_string(height));
    done(CaptureSize{width, height});
}

void FakeFrameSource::stop(std::function<void(std::optional<SourceError>)> done) {
    operations.push_back("stop");
    done(std::nullopt);
}

void FakeFrameSource::stopAndRelease(std::function<void()> done) {
    operations.push_back("stopAndRelease");
    // Cleared before `done`, so a callback that asks displayID() already finds none. A plain
    // stop() leaves the display in place.
    display.reset();
    done();
}

// Compares whole entries: after start(1920, 1080), count("start 1920x1080") is 1 and
// count("start") is 0.
int FakeFrameSource::count(const std::string& operation) const {
    return static_cast<int>(std::count(operations.begin(), operations.end(), operation));
}

Hello screenHello(std::optional<std::string> id) {
    return Hello(PeerRole::display, "3.2 (41)", "iPad de Léa", ScreenDescription{2732, 2048, 2.0}, std::move(id),
                 DeviceType::ipad, std::string("iPad13,8"));
}

EngineRig::EngineRig() {
    pipeQueue = dispatcher.makeQueue("pipe");
    screenQueue = dispatcher.makeQueue("screen");
    HostEngine::Environment environment;
    environment.queue = dispatcher.makeQueue(HostEngine::queueLabel);
    environment.queues = &dispatcher;
    environment.clock = &dispatcher.clock();
    environment.main = &dispatcher.main();
    environment.displayAwake = std::make_shared<DisplayAwakeAssertion>(
        power, dispatcher.makeQueue("wait"), dispatcher.clock(), &MeasurementLog::shared(),
        [](std::chrono::nanoseconds) {});
    environment.makeEncoder = [](int, int, std::int64_t) { return std::make_unique<FakeEncoder>(); };
    environment.appVersion = "2.1 (57)";
    environment.hostName = "Poste de Léa";
    environment.sleep = [](std::chrono::nanoseconds) {};
    engine = HostEngine::create(monitor, std::move(environment));

    HostEngine::Options options;
    options.cableEnabled = false;
    options.displayOnRequest = true;
    options.inputFollowsPermission = true;
    options.identity = {std::string("host-1"), std::string("Mac14,2")};
    engine->options = options;
    engine->source = source;
    onEngine([](HostEngine& e) { e.transition(SessionState::searching()); });
}

EngineRig::~EngineRig() {
    // The rig lets go of the engine while dispatcher, source and power still exist, then drains
    // whatever is still queued.
    engine.reset();
    dispatcher.runUntilIdle();
}

EngineRig::Linked EngineRig::link(LinkKind kind, std::optional<Hello> hello, std::optional<PairingStore::Key> key,
                                  std::optional<std::string> screenID) {
    Linked linked{makePipe(kind, pipeQueue), nullptr};
    onEngine([&](HostEngine& e) {
        // Set in the same block as adopt(), so no other work on the engine queue can come between
        // the expectation and the link it is meant for.
        if (screenID && kind == LinkKind::wifi) {
            e.expectedScreenID = screenID;
            e.currentDeviceID.reset();
        }
        e.adopt(linked.pipe.host, key, screenID);
    });
    if (hello) linked.screen = Screen::start(linked.pipe.screen, *hello, screenQueue, dispatcher.clock());
    else linked.pipe.screen->open([](std::vector<std::uint8_t>) {}, [](const std::string&) {});
    run();
    return linked;
}

void EngineRig::onEngine(const std::function<void(HostEngine&)>& work) {
    // Callers capture locals by reference, as link() does with `linked`; that holds because run()
    // drains the queue before this returns.
    engine->engineQueue()->async([this, work] { work(*engine); });
    run();
}

CableRig::CableRig(EngineRig& rig)
    : rig_(rig), daemon_("/tmp/klink-" + std::to_string(::getpid()) + "-" +
                         std::to_string(reinterpret_cast<std::uintptr_t>(this) % 100000) + ".sock") {
    started_ = daemon_.start();
    // Without a daemon the engine gets no cable, and candidate() and known() dereference it: check
    // ready() first.
    if (!started_) return;
    USBMux::setSocketPath(daemon_.socketPath());
    daemon_.addPairRecord(serial);
    rig.onEngine([this](HostEngine& e) {
        e.cable = std::make_shared<CableDiscovery>(e.queue, std::nullopt, e.clock, defaults_);
        e.cable->deviceAttached(deviceID, serial);
    });
}

CableRig::~CableRig() {
    rig_.onEngine([](HostEngine& e) { e.cable.reset(); });
    daemon_.stop();
    USBMux::setSocketPath(USBMux::defaultSocketPath);
}

const CableDiscovery::Candidate* CableRig::candidate() const {
    // The result points into the cable's own map, so it lasts no longer than that entry; null
    // means device 7 is not listed.
    auto& all = rig_.engine->cable->candidates();
    auto it = all.find(deviceID);
    return it == all.end() ? nullptr : &it->second;
}

bool CableRig::known() const { return rig_.engine->cable->known().count(CableDiscovery::shortHash(serial)) > 0; }

bool EngineRig::logged(const std::string& line) const {
    // Matches the whole line, where lines() matches a prefix.
    auto all = capture.lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

} // namespace kestrion::testing
