/*
 * Builds an engine whose surroundings are the rig's own members, and drives it by putting work on
 * its queues and then running the dispatcher until idle. The environment's callbacks write what
 * the engine asks for back into the rig, where tests read it. A link is made as a pipe, handed
 * over through the probe and answered by a Screen, and the latest one is what screenSays() speaks
 * on. Teardown lets go of everything that holds the engine queue before the dispatcher itself
 * goes.
 */
#include "engine/support/EngineRig.h"

#include "kit/WifiKeys.h"
#include "support/TestJournal.h"

#include <algorithm>

namespace kestrion::test {

Hello screenHello(std::optional<std::string> id) {
    return Hello(PeerRole::display, "3.2 (41)", "iPad de Léa", ScreenDescription{2732, 2048, 2.0}, std::move(id),
                 DeviceType::ipad, std::string("iPad13,8"));
}

// Runs inside the constructor's initialiser list, so it may use only members declared before
// `engine`; `linked_` does not exist yet. The callbacks keep a reference to the rig, which
// therefore has to stay at one address.
std::shared_ptr<HostEngine> EngineRig::make(EngineRig& rig, const Setup& setup) {
    rig.layout->setMain(mainDisplay);
    rig.layout->setDisplay(mainDisplay, {{0, 0, 1920, 1080}});
    rig.awake = std::make_shared<DisplayAwakeAssertion>(rig.power, rig.dispatcher.queue("awake.wait"),
                                                        rig.dispatcher.clock(), &test::journal(),
                                                        [](std::chrono::nanoseconds) {});
    HostEngine::Environment env;
    env.queue = rig.engineQueue;
    env.queues = &rig.dispatcher;
    env.clock = &rig.dispatcher.clock();
    env.main = &rig.dispatcher.main();
    env.log = &test::journal();
    env.displayAwake = rig.awake;
    env.permissions = rig.permissions;
    env.layout = rig.layout;
    env.appVersion = setup.appVersion;
    env.hostName = setup.hostName;
    env.sleep = [&rig](std::chrono::nanoseconds d) { rig.sleeps.push_back(d); };
    // The request is recorded first, so a creation that fails is counted too. A set failure wins
    // over a custom encoder, and stays in force for later creations until a test clears it.
    env.makeEncoder = [&rig](int width, int height, std::int64_t bits) -> EncoderCreation {
        rig.encodersMade.push_back({width, height, bits});
        if (rig.encoderFailure) return EncoderError{*rig.encoderFailure};
        if (rig.customEncoder) return rig.customEncoder(width, height);
        rig.encoder = std::make_shared<PassThroughEncoder>(width, height);
        return std::make_unique<KeptEncoder>(rig.encoder);
    };
    // With realBonjour both fields keep the environment's defaults; browser and resolver are
    // replaced together or not at all.
    if (!setup.realBonjour) {
        env.makeBonjourBrowser = [&rig] {
            ++rig.browsersMade;
            return std::make_unique<ScriptedBrowser>(rig.browser);
        };
        env.resolver = rig.resolver;
    }
    env.injector.poster = rig.poster;
    env.injector.clock = &rig.dispatcher.clock();
    env.injector.displayBounds = [layout = rig.layout](std::uint32_t id) -> std::optional<DisplayRect> {
        if (!layout->isOnline(id) || layout->bounds(id).isEmpty()) return std::nullopt;
        return layout->bounds(id);
    };
    env.makeCableDiscovery = [&rig](std::shared_ptr<DispatchQueue> q, std::optional<std::string> only) {
        ++rig.cablesMade;
        // Copied before the next line moves `only` away.
        rig.cableFilter = only;
        return rig.makeCable ? rig.makeCable(std::move(q), std::move(only)) : nullptr;
    };
    return HostEngine::create(rig.monitor, std::move(env));
}

EngineRig::EngineRig(Setup setup) : engine(make(*this, setup)), probe(engine) {}

EngineRig::~EngineRig() {
    linked_ = {};
    engine.reset();
    probe = HostEngineProbe(nullptr);
    // The source keeps the engine's last image and stop handlers, and the encoder its
    // output handlers: both hold the engine queue.
    source.reset();
    encoder.reset();
    resolver->requests.clear();
    // Links still closing hold the engine queue; it must not outlive the dispatcher.
    dispatcher.runUntil([&] { return engineQueue.use_count() == 1; }, std::chrono::milliseconds(3000));
    dispatcher.runUntilIdle();
}

HostEngine::Options EngineRig::options() const {
    HostEngine::Options o;
    o.cableEnabled = false;
    o.displayOnRequest = true; // as the application starts it: no failure time-out
    o.inputFollowsPermission = true;
    o.pairingStore = store;
    o.identity = {std::string("host-1"), std::string("Mac14,2")};
    return o;
}

void EngineRig::start(HostEngine::Options options, bool withSource) {
    std::shared_ptr<FrameSource> s = withSource ? std::shared_ptr<FrameSource>(source) : nullptr;
    // The task holds the engine and the source itself, and run() completes it before start()
    // returns.
    engine->enqueue([e = engine, options, s] { e->start(options, s); });
    run();
}

EngineRig::Linked EngineRig::link(LinkKind kind, std::optional<Hello> hello, std::optional<PairingStore::Key> key,
                                  std::optional<std::string> screenID) {
    Linked linked{makePipe(kind, pipeQueue), nullptr};
    probe.handOver(linked.pipe.host, std::move(key), std::move(screenID));
    // Without a hello the far end is still opened, with handlers that drop everything, so the pipe
    // is live but silent.
    if (hello) linked.screen = Screen::start(linked.pipe.screen, *hello, screenQueue, dispatcher.clock());
    else linked.pipe.screen->open([](std::vector<std::uint8_t>) {}, [](const std::string&) {});
    run();
    linked_ = linked;
    return linked;
}

void EngineRig::screenSays(const WireMessage& message) {
    // Needs a latest link made with a hello; otherwise there is no screen to speak.
    linked_.screen->send(message);
    run();
}

bool EngineRig::logged(const std::string& line) const {
    auto all = capture.lines();
    return std::find(all.begin(), all.end(), line) != all.end();
}

void EngineRig::announce(std::vector<BrowseResult> results) {
    // A failed assertion leaves only this function, so the calling test goes on.
    ASSERT_TRUE(browser->queue) << "no browser was started";
    browser->queue->async([h = browser, results] { h->results(results); });
    run();
}

// The key is returned so that a test can pass the same one to link().
PairingStore::Key EngineRig::pair(const std::string& id) {
    PairingStore::Key key = WifiKeys::makeKey();
    store->store(key, id);
    return key;
}

} // namespace kestrion::test
