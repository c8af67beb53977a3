#pragma once

#include "Kestrion/engine/HostEngine.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "kit/MemoryPairingStore.h"
#include "kit/WifiKeys.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/power/FakeDisplayPower.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::test {

// Stands for the platform browser: the test plays the daemon's reports.
class ScriptedBrowser final : public BonjourBrowser {
public:
    struct Handlers {
        ResultsHandler results;
        std::shared_ptr<DispatchQueue> queue;
    };
    explicit ScriptedBrowser(std::shared_ptr<Handlers> handlers) : handlers_(std::move(handlers)) {}
    void start(const std::string&, std::shared_ptr<DispatchQueue> queue, ResultsHandler results,
               StateHandler) override {
        handlers_->results = std::move(results);
        handlers_->queue = std::move(queue);
    }
    void stop() override {}

private:
    std::shared_ptr<Handlers> handlers_;
};

// Stands for the platform resolver: requests are kept and answered by the test;
// a request whose handle was dropped counts as cancelled at the daemon.
class ScriptedResolver final : public BonjourResolver {
public:
    struct Request {
        ServiceEndpoint endpoint;
        std::shared_ptr<DispatchQueue> queue;
        Completion done;
        std::chrono::nanoseconds at{};
        std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
    };
    explicit ScriptedResolver(VirtualClock& clock) : clock_(clock) {}
    std::unique_ptr<BonjourResolution> resolve(const ServiceEndpoint& endpoint, std::shared_ptr<DispatchQueue> queue,
                                               Completion done) override {
        requests.push_back({endpoint, std::move(queue), std::move(done), clock_.elapsed()});
        return std::make_unique<Handle>(requests.back().cancelled);
    }
    // Requests still alive at the daemon.
    std::size_t live() const {
        std::size_t n = 0;
        for (const auto& r : requests) n += !*r.cancelled;
        return n;
    }
    // Answers request `index` on its queue.
    void answer(std::size_t index, std::optional<ResolvedService> service) {
        ASSERT_LT(index, requests.size());
        auto& r = requests[index];
        r.queue->async([done = r.done, service] { done(service); });
    }
    std::vector<Request> requests;

private:
    class Handle final : public BonjourResolution {
    public:
        explicit Handle(std::shared_ptr<bool> cancelled) : cancelled_(std::move(cancelled)) {}
        ~Handle() override { *cancelled_ = true; }

    private:
        std::shared_ptr<bool> cancelled_;
    };
    VirtualClock& clock_;
};

inline ServiceEndpoint service(const std::string& name) { return {name, "_kestrion._tcp", "local"}; }

inline BrowseResult announced(const std::string& name, const std::string& id, const std::string& screenName = "",
                              bool tls = true) {
    TxtRecord txt{{"id", id}, {"name", screenName}};
    if (tls) txt["tls"] = "1";
    return {service(name), txt};
}

inline ResolvedService address(std::vector<std::uint8_t> bytes, std::string host, std::uint16_t port = 38471) {
    return {std::move(bytes), std::move(host), port, 2};
}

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
            env.makeBonjourBrowser = [handlers = browser] { return std::make_unique<ScriptedBrowser>(handlers); };
            env.resolver = resolver;
        }
        env.makeCableDiscovery = [this](std::shared_ptr<DispatchQueue> q, std::optional<std::string> only) {
            return makeCable ? makeCable(std::move(q), std::move(only)) : nullptr;
        };
        env.appVersion = "1.0 (1)";
        env.hostName = "Mac d'essai";
        engine = HostEngine::create(monitor, std::move(env));
    }
    ~SearchRig() {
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
        onEngine([target](HostEngine& e) {
            e.transition(SessionState::searching());
            if (target.is(SessionState::Case::searching)) return;
            e.transition(SessionState::connecting(LinkKind::wifi));
            e.transition(target);
        });
    }

    SessionState state() const { return engine->machine.state; }
    std::vector<std::string> lines(const std::string& prefix) const { return capture.linesStartingWith(prefix); }

    MeasurementLog::LogCapture capture;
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
