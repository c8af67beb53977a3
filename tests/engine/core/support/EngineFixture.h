/*
 * Builds a host engine on virtual time with fakes in place of displays, power, permissions and
 * network, and keeps a record of what the engine asks of them. SetUp() creates the engine but
 * doesn't start it: a test either calls start(), or puts the engine straight into a situation with
 * connect() and moveTo(). Queued work runs when the dispatcher is run, which start() and connect()
 * do before returning.
 */
#pragma once

#include "Kestrion/pipeline/FakeDisplayLayout.h"
#include "Kestrion/engine/HostEngine.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "kit/MemoryPairingStore.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/permissions/FakePermissionBackend.h"
#include "platform/power/FakeDisplayPower.h"
#include "engine/core/support/EngineStandIns.h"
#include "engine/support/RecordingQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrion::test {

// An engine on the manual dispatcher's virtual timeline, with stand-ins for
// everything it reaches outside.
class EngineFixture : public ::testing::Test {
protected:
    // The callbacks capture this and several fields are addresses of members, so the engine must
    // go before the fixture does.
    HostEngine::Environment environment() {
        HostEngine::Environment env;
        env.queue = engineQueue;
        env.queues = &dispatcher;
        env.clock = &dispatcher.clock();
        env.main = &dispatcher.main();
        env.displayAwake = awake;
        env.makeBonjourBrowser = [this] {
            ++browsersMade;
            return std::make_unique<SilentBrowser>();
        };
        env.makeCableDiscovery = [this](std::shared_ptr<DispatchQueue> q, std::optional<std::string> only) {
            ++cablesMade;
            cableQueue = q;
            cableFilter = only;
            // Null, so the engine gets no discovery object; the test looks at the queue and filter
            // kept above instead.
            return std::shared_ptr<CableDiscovery>();
        };
        env.permissions = permissions;
        env.layout = layout;
        // Records the pause and returns at once, so these sleeps take no real time.
        env.sleep = [this](std::chrono::nanoseconds d) { sleeps.push_back(d); };
        return env;
    }

    // A derived fixture that overrides this must call it, or engine stays null.
    void SetUp() override { engine = HostEngine::create(monitor, environment()); }

    // Options that reach nothing outside.
    static HostEngine::Options quiet() {
        HostEngine::Options o;
        o.cableEnabled = false;
        return o;
    }

    void start(HostEngine::Options options) {
        // Goes through the engine's queue rather than calling start() directly; the copied pointer
        // keeps the engine alive until the task has run.
        engine->enqueue([e = engine, options, s = source] { e->start(options, s); });
        dispatcher.runUntilIdle();
    }

    // A started peer connection over a memory link, made the engine's.
    std::shared_ptr<TestLink> connect(LinkKind kind) {
        auto link = std::make_shared<TestLink>(kind);
        auto connection = PeerConnection::create(link, Hello(PeerRole::host, "1.0", "Mac"), engine->timings,
                                                 engineQueue, dispatcher.clock());
        connection->start({});
        // Set by hand, without discovery; the returned link lets the test read what this
        // connection sends.
        engine->connection = connection;
        dispatcher.runUntilIdle();
        return link;
    }

    // Walks the state machine the legal way to the given state.
    void moveTo(const SessionState& target) {
        engine->transition(SessionState::searching());
        if (target.is(SessionState::Case::searching)) return;
        // A target that names no link walks through cable. For inSession(wifi) the path is
        // searching, connecting(wifi), linked(wifi), inSession(wifi).
        LinkKind kind = target.linkKind().value_or(LinkKind::cable);
        engine->transition(SessionState::connecting(kind));
        if (target.is(SessionState::Case::connecting)) return;
        engine->transition(SessionState::linked(kind));
        if (target.is(SessionState::Case::linked)) return;
        engine->transition(target);
    }

    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        return capture.linesStartingWith(prefix);
    }

    // Order matters: the dispatcher comes before the queues taken from it, and power before the
    // assertion that uses it.
    MeasurementLog::LogCapture capture;
    ManualDispatcher dispatcher;
    std::shared_ptr<RecordingQueue> engineQueue =
        std::make_shared<RecordingQueue>(dispatcher.queue(HostEngine::queueLabel));
    std::shared_ptr<FakeDisplayPower> power = std::make_shared<FakeDisplayPower>();
    std::shared_ptr<DisplayAwakeAssertion> awake = std::make_shared<DisplayAwakeAssertion>(
        power, dispatcher.queue("awake.wait"), dispatcher.clock(), &MeasurementLog::shared(),
        [](std::chrono::nanoseconds) {});
    std::shared_ptr<FakePermissionBackend> permissions = std::make_shared<FakePermissionBackend>();
    std::shared_ptr<FakeDisplayLayout> layout = std::make_shared<FakeDisplayLayout>();
    std::shared_ptr<SessionMonitor> monitor = std::make_shared<SessionMonitor>();
    std::shared_ptr<RecordingFrameSource> source = std::make_shared<RecordingFrameSource>();
    std::vector<std::chrono::nanoseconds> sleeps;
    int browsersMade = 0;
    int cablesMade = 0;
    std::shared_ptr<DispatchQueue> cableQueue;
    std::optional<std::string> cableFilter;
    // Declared last, so the fixture drops its engine before the dispatcher and the fakes the
    // environment refers to.
    std::shared_ptr<HostEngine> engine;
};

} // namespace kestrion::test
