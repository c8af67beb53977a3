/*
 * Builds a HostEngine for search tests and drives it from the test's side. The constructor fills
 * an environment from the rig's members and creates the engine; start() launches it; announce(),
 * tick() and onEngine() then queue work and run the dispatcher until idle, so a test can read the
 * effects right after the call. Unless real Bonjour is asked for, the engine's browsers report
 * through handlers the rig also holds, and announce() speaks through those. It needs a browser to
 * have been started, so start() comes first.
 */
#pragma once

#include "Kestrion/engine/HostEngine.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "kit/MemoryPairingStore.h"
#include "kit/WifiKeys.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/power/FakeDisplayPower.h"
#include "engine/support/ScriptedBonjour.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::test {

// An engine on the manual dispatcher's virtual timeline, with a scripted
// browser and resolver and keys in memory.
class SearchRig {
public:
    // With `realBonjour` the engine browses and resolves through the platform.
    explicit SearchRig(bool realBonjour = false) {
        HostEngine::Environment env;
        env.queue = engineQueue;
        env.queues = &dispatcher;
        env.clock = &dispatcher.clock();
        env.main = &dispatcher.main();
        env.displayAwake = awake;
        if (!realBonjour) {
            // Every browser made here is given the same handlers object, the one announce() reads
            // later.
            env.makeBonjourBrowser = [handlers = browser] { return std::make_unique<ScriptedBrowser>(handlers); };
            env.resolver = resolver;
        }
        // makeCable is looked up when the engine calls this, not now, so a test can set it after
        // building the rig. Left empty, it gives the engine no cable discovery.
        env.makeCableDiscovery = [this](std::shared_ptr<DispatchQueue> q, std::optional<std::string> only) {
            return makeCable ? makeCable(std::move(q), std::move(only)) : nullptr;
        };
        env.appVersion = "1.0 (1)";
        env.hostName = "Mac d'essai";
        engine = HostEngine::create(monitor, std::move(env));
    }
    ~SearchRig() {
        // The rig lets go of the engine first, since the wait below ends only when the rig's own
        // engineQueue is the last reference, or after 3000 ms.
        engine.reset();
        resolver->requests.clear();
        // Links still closing hold the engine queue; it must not outlive the dispatcher.
        dispatcher.runUntil([&] { return engineQueue.use_count() == 1; }, std::chrono::milliseconds(3000));
    }

    // Wi-Fi through Bonjour, no cable.
    HostEngine::Options bonjourOptions() const {
        HostEngine::Options o;
        o.cableEnabled = false;
        o.wifiBonjour = true;
        o.displayOnRequest = true; // as the application starts it: no failure time-out
        o.pairingStore = store;
        o.identity = {"HOST-ID", "Model1,1"};
        return o;
    }

    PairingStore::Key pair(const std::string& id) {
        PairingStore::Key key = WifiKeys::makeKey();
        store->store(key, id);
        return key;
    }

    void start(HostEngine::Options options) {
        engine->enqueue([e = engine, options] { e->start(options, nullptr); });
        dispatcher.runUntilIdle();
    }

    void announce(std::vector<BrowseResult> results) {
        // A failed ASSERT returns from this helper only: the results are not posted, and the
        // calling test goes on.
        ASSERT_TRUE(browser->queue) << "no browser was started";
        browser->queue->async([h = browser, results] { h->results(results); });
        dispatcher.runUntilIdle();
    }

    // Runs one search tick now, on the engine queue.
    void tick() {
        engine->enqueue([e = engine] { e->searchTick(); });
        dispatcher.runUntilIdle();
    }

    void onEngine(std::function<void(HostEngine&)> work) {
        engine->enqueue([e = engine, work] { work(*e); });
        dispatcher.runUntilIdle();
    }

    // Walks the state machine the legal way.
    void moveTo(const SessionState& target) {
        // A searching target stops after the first transition. Any other target goes through
        // searching, then connecting over Wi-Fi, then the target itself, all within one task on
        // the engine queue.
        onEngine([target](HostEngine& e) {
            e.transition(SessionState::searching());
            if (target.is(SessionState::Case::searching)) return;
            e.transition(SessionState::connecting(LinkKind::wifi));
            e.transition(target);
        });
    }

    // Reads the engine directly on the calling thread, not through its queue, so call it after a
    // helper has run the queued work.
    SessionState state() const { return engine->machine.state; }
    std::vector<std::string> lines(const std::string& prefix) const { return capture.linesStartingWith(prefix); }

    MeasurementLog::LogCapture capture;
    // Declared before the queues and the objects that take its clock, so it is built before them
    // and destroyed after them.
    ManualDispatcher dispatcher;
    std::shared_ptr<DispatchQueue> engineQueue = dispatcher.queue(HostEngine::queueLabel);
    std::shared_ptr<FakeDisplayPower> power = std::make_shared<FakeDisplayPower>();
    std::shared_ptr<DisplayAwakeAssertion> awake = std::make_shared<DisplayAwakeAssertion>(
        power, dispatcher.queue("awake.wait"), dispatcher.clock(), &MeasurementLog::shared(),
        [](std::chrono::nanoseconds) {});
    std::shared_ptr<SessionMonitor> monitor = std::make_shared<SessionMonitor>();
    std::shared_ptr<ScriptedBrowser::Handlers> browser = std::make_shared<ScriptedBrowser::Handlers>();
    std::shared_ptr<ScriptedResolver> resolver = std::make_shared<ScriptedResolver>(dispatcher.clock());
    std::shared_ptr<MemoryPairingStore> store = std::make_shared<MemoryPairingStore>();
    std::function<std::shared_ptr<CableDiscovery>(std::shared_ptr<DispatchQueue>, std::optional<std::string>)>
        makeCable;
    std::shared_ptr<HostEngine> engine;
};

} // namespace kestrion::test
