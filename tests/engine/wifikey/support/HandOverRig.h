#pragma once

#include "Kestrion/engine/FileDescriptorLink.h"
#include "Kestrion/engine/HostEngine.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "engine/support/NamedStore.h"
#include "engine/search/support/SearchRig.h"
#include "kit/MessageType.h"
#include "kit/MonotonicClock.h"
#include "kit/Ping.h"
#include "kit/WifiKeyMessage.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/power/FakeDisplayPower.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::test {

// A cable link that says it is a Wi-Fi link: the same bytes over another kind.
class RelabelledLink final : public ByteLink {
public:
    RelabelledLink(std::shared_ptr<ByteLink> inner, LinkKind kind) : inner_(std::move(inner)), kind_(kind) {}
    LinkKind kind() const override { return kind_; }
    std::size_t pendingBytes() const override { return inner_->pendingBytes(); }
    bool isAuthenticated() const override { return true; }
    void open(DataHandler d, CloseHandler c) override { inner_->open(std::move(d), std::move(c)); }
    void send(std::vector<std::uint8_t> bytes) override { inner_->send(std::move(bytes)); }
    void close() override { inner_->close(); }

private:
    std::shared_ptr<ByteLink> inner_;
    LinkKind kind_;
};

// The screen's hello as the simulated screen sends it.
inline Hello screenHello(std::optional<std::string> id = std::string("SCREEN-1")) {
    return Hello(PeerRole::display, "Écran 3.0", "iPad de Léa", ScreenDescription{2048, 1536, 2.0}, std::move(id),
                 DeviceType::ipad, std::string("iPad13,1"));
}

// An engine on the virtual timeline whose one link is a socket pair: the host
// side is a FileDescriptorLink adopted by the engine, the other side a kit
// PeerConnection playing the screen.
class HandOverRig {
public:
    HandOverRig() {
        HostEngine::Environment env;
        env.queue = engineQueue;
        env.queues = &dispatcher;
        env.clock = &dispatcher.clock();
        env.main = &dispatcher.main();
        env.displayAwake = awake;
        env.makeBonjourBrowser = [handlers = std::make_shared<ScriptedBrowser::Handlers>()] {
            return std::make_unique<ScriptedBrowser>(handlers);
        };
        env.resolver = std::make_shared<ScriptedResolver>(dispatcher.clock());
        env.appVersion = "1.0 (1)";
        env.hostName = "Mac d'essai";
        engine = HostEngine::create(monitor, std::move(env));
    }
    ~HandOverRig() {
        if (screen) screen->stop(ByeReason::stopped);
        engine.reset();
        screen.reset();
        // The links' reader threads hold the queues until they end; the queues
        // must not outlive the dispatcher.
        dispatcher.runUntil([&] { return engineQueue.use_count() == 1 && screenQueue.use_count() == 1; },
                            std::chrono::milliseconds(3000));
    }

    HostEngine::Options options() const {
        HostEngine::Options o;
        o.cableEnabled = false;
        o.wifiBonjour = true;
        o.displayOnRequest = true;
        o.pairingStore = store;
        o.identity = {"HOST-ID", "Model1,1"};
        return o;
    }

    void start(HostEngine::Options o) {
        engine->enqueue([e = engine, o] { e->start(o, nullptr); });
        dispatcher.runUntilIdle();
    }

    // Links the screen on a socket pair and waits for its hello to be taken.
    void linkScreen(Hello hello = screenHello(), LinkKind kind = LinkKind::cable) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        std::shared_ptr<ByteLink> hostLink = std::make_shared<FileDescriptorLink>(fds[0]);
        if (kind != LinkKind::cable) hostLink = std::make_shared<RelabelledLink>(hostLink, kind);
        auto screenLink = std::make_shared<FileDescriptorLink>(fds[1]);
        screen = PeerConnection::create(screenLink, std::move(hello), SessionTimings{},
                                        screenQueue, systemClock());
        PeerConnection::Events events;
        events.onMessage = [this](const WireMessage& m) { received.push_back(m); };
        events.onClock = [this](const ClockOffsetEstimator::Sample&) { ++pongs; };
        onEngine([hostLink](HostEngine& e) { e.adopt(hostLink, std::nullopt, std::nullopt); });
        screen->start(std::move(events));
        ASSERT_TRUE(dispatcher.runUntil([&] {
            return engine->connection && engine->connection->peerHello() &&
                   engine->machine.state.is(SessionState::Case::linked);
        })) << "the screen's hello was not taken";
    }

    // The state of a running display, as the display code would leave it.
    void showing() {
        onEngine([](HostEngine& e) {
            e.transition(SessionState::inSession(e.machine.state.linkKind().value_or(LinkKind::cable)));
        });
    }

    void onEngine(std::function<void(HostEngine&)> work) {
        engine->enqueue([e = engine, work] { work(*e); });
        dispatcher.runUntilIdle();
    }

    void gesture(const std::string& id = "SCREEN-1") {
        engine->openWifiByCable(id);
        dispatcher.runUntilIdle();
    }

    void screenSays(const WifiKeyMessage& message) {
        screen->send(message.wireMessage());
        dispatcher.runUntilIdle();
    }

    // Moves virtual time on while real bytes keep flowing, so that neither side
    // sees a silence the test did not ask for.
    void pass(std::chrono::nanoseconds span) {
        using namespace std::chrono_literals;
        while (span > 0ns) {
            auto step = std::min<std::chrono::nanoseconds>(span, 500ms);
            auto before = engine->connection ? engine->connection->bytesReceived() : 0;
            dispatcher.advance(step);
            span -= step;
            if (engine->connection)
                dispatcher.runUntil([&] { return engine->connection && engine->connection->bytesReceived() > before; },
                                    std::chrono::milliseconds(300));
        }
    }

    // Everything the screen sent has been handled by the host, and everything the
    // host sent in answer has reached the screen. Counted in bytes: a pong alone
    // could be the late answer to an earlier ping.
    void drain() {
        using namespace std::chrono_literals;
        screen->send(Ping{99, MonotonicClock::nowMicros()}.wireMessage());
        const std::int64_t sent = screen->bytesSent();
        ASSERT_TRUE(dispatcher.runUntil([&] { return engine->connection && engine->connection->bytesReceived() >= sent; }))
            << "the host did not read what the screen sent";
        const std::int64_t answered = engine->connection->bytesSent();
        ASSERT_TRUE(dispatcher.runUntil([&] { return screen->bytesReceived() >= answered; }))
            << "the host's answers did not reach the screen";
    }

    // The key-exchange messages the screen received, decoded.
    std::vector<WifiKeyMessage> keyMessages() const {
        std::vector<WifiKeyMessage> out;
        for (const auto& m : received)
            if (m.type() == MessageType::wifiKey)
                if (auto k = WifiKeyMessage::decode(m.payload)) out.push_back(*k);
        return out;
    }

    std::vector<std::string> lines(const std::string& prefix) const { return capture.linesStartingWith(prefix); }
    PeerInfo peer() const { return screenHello().peerInfo(); }

    MeasurementLog::LogCapture capture;
    ManualDispatcher dispatcher;
    std::shared_ptr<DispatchQueue> engineQueue = dispatcher.queue(HostEngine::queueLabel);
    std::shared_ptr<DispatchQueue> screenQueue = dispatcher.queue("screen");
    std::shared_ptr<FakeDisplayPower> power = std::make_shared<FakeDisplayPower>();
    std::shared_ptr<DisplayAwakeAssertion> awake = std::make_shared<DisplayAwakeAssertion>(
        power, dispatcher.queue("awake.wait"), dispatcher.clock(), &MeasurementLog::shared(),
        [](std::chrono::nanoseconds) {});
    std::shared_ptr<SessionMonitor> monitor = std::make_shared<SessionMonitor>();
    std::shared_ptr<NamedStore> store = std::make_shared<NamedStore>();
    std::shared_ptr<HostEngine> engine;
    std::shared_ptr<PeerConnection> screen;
    std::vector<WireMessage> received;
    int pongs = 0;
};

} // namespace kestrion::test
