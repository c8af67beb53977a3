#pragma once

#include "Kestrion/pipeline/FakeDisplayLayout.h"
#include "Kestrion/engine/HostEngine.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "Kestrion/pipeline/PassThroughEncoder.h"
#include "kit/HostStatus.h"
#include "kit/MessageParser.h"
#include "kit/MessageType.h"
#include "kit/ProtocolV1.h"
#include "kit/SessionEnd.h"
#include "kit/VideoConfig.h"
#include "kit/VideoFrame.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/power/FakeDisplayPower.h"
#include "engine/support/KeptEncoder.h"
#include "engine/support/ScriptedFrameSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::test {

using namespace std::chrono_literals;

// The screen's end of a link, in memory: what the host sends is kept, and the
// bytes waiting to be written are whatever the test says.
class ScreenLink final : public ByteLink {
public:
    explicit ScreenLink(LinkKind kind = LinkKind::cable) : kind_(kind) {}
    LinkKind kind() const override { return kind_; }
    std::size_t pendingBytes() const override { return pending; }
    bool isAuthenticated() const override { return true; }
    void open(DataHandler onData, CloseHandler) override {
        std::lock_guard lock(mutex_);
        onData_ = std::move(onData);
    }
    // Bytes from the screen, as the link's reader would hand them over.
    void receive(const WireMessage& message) {
        DataHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = onData_;
        }
        if (handler) handler(ProtocolV1::frame(message.rawType, message.flags, message.payload));
    }
    void send(std::vector<std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        received_.insert(received_.end(), bytes.begin(), bytes.end());
    }
    void close() override {}

    // What the screen has read so far.
    std::vector<WireMessage> messages() const {
        std::lock_guard lock(mutex_);
        MessageParser parser;
        return parser.feed(received_).messages;
    }
    std::vector<WireMessage> messages(MessageType type) const {
        std::vector<WireMessage> out;
        for (auto& m : messages())
            if (m.type() == type) out.push_back(m);
        return out;
    }
    std::vector<HostStatus> statuses() const {
        std::vector<HostStatus> out;
        for (auto& m : messages(MessageType::hostStatus))
            if (auto s = HostStatus::decode(m.payload)) out.push_back(*s);
        return out;
    }
    std::vector<SessionEndReason> sessionEnds() const {
        std::vector<SessionEndReason> out;
        for (auto& m : messages(MessageType::sessionEnd))
            if (auto e = SessionEnd::decode(m.payload)) out.push_back(e->reason);
        return out;
    }
    // Video messages in order: "config WxH" and "frame N" or "key N".
    std::vector<std::string> video() const {
        std::vector<std::string> out;
        for (auto& m : messages()) {
            if (m.type() == MessageType::videoConfig) {
                auto c = VideoConfig::decode(m.payload);
                out.push_back(c ? "config " + std::to_string(c->width) + "x" + std::to_string(c->height) : "config ?");
            } else if (m.type() == MessageType::videoFrame) {
                auto f = VideoFrame::decode(m);
                out.push_back(f ? std::string(f->isKeyFrame ? "key " : "frame ") + std::to_string(f->number)
                                : "frame ?");
            }
        }
        return out;
    }
    void forget() {
        std::lock_guard lock(mutex_);
        received_.clear();
    }

    std::atomic<std::size_t> pending{0};

private:
    LinkKind kind_;
    mutable std::mutex mutex_;
    DataHandler onData_;
    std::vector<std::uint8_t> received_;
};

// An engine on the manual dispatcher's timeline with a screen linked by cable,
// a scripted source, pass-through encoders and a desktop of rectangles: main
// display 1 at (0, 0, 1920 × 1080).
class DisplayFixture : public ::testing::Test {
protected:
    static constexpr std::uint32_t mainDisplay = 1;

    void SetUp() override {
        layout->setMain(mainDisplay);
        layout->setDisplay(mainDisplay, {{0, 0, 1920, 1080}});
        HostEngine::Environment env;
        env.queue = dispatcher.queue(HostEngine::queueLabel);
        env.queues = &dispatcher;
        env.clock = &dispatcher.clock();
        env.main = &dispatcher.main();
        env.displayAwake = awake;
        env.layout = layout;
        env.sleep = [](std::chrono::nanoseconds) {};
        env.makeEncoder = [this](int width, int height, std::int64_t bits) -> EncoderCreation {
            encodersMade.push_back({width, height, bits});
            if (encoderFailure) return EncoderError{*encoderFailure};
            if (customEncoder) return customEncoder(width, height);
            encoder = std::make_shared<PassThroughEncoder>(width, height);
            return std::make_unique<KeptEncoder>(encoder);
        };
        engine = HostEngine::create(monitor, env);
        engine->options.cableEnabled = false;
        engine->options.displayOnRequest = true;
        engine->source = source;
        // Registered as the start does, so moves in the settings reach the engine.
        engine->registerDisplayReconfiguration();
        engine->hostStatus.screenRecording = PermissionState::granted;
    }

    void TearDown() override {
        engine.reset();
        dispatcher.runUntilIdle();
    }

    // A screen of the given pixels, linked and without a display. Small by default:
    // the pass-through encoder copies every pixel. A started connection reads what
    // the screen sends (and watches for silence, so tests that wait leave it unstarted).
    void linkScreen(std::int64_t width = 480, std::int64_t height = 640, LinkKind kind = LinkKind::cable,
                    bool started = false) {
        link = std::make_shared<ScreenLink>(kind);
        auto peer = PeerConnection::create(link, Hello(PeerRole::host, "1.0", "Mac"), engine->timings, engine->queue,
                                           dispatcher.clock());
        engine->connection = peer;
        if (started) peer->start({});
        engine->peerScreen = ScreenDescription{width, height, 2.0};
        engine->transition(SessionState::searching());
        engine->transition(SessionState::connecting(kind));
        engine->transition(SessionState::linked(kind));
        dispatcher.runUntilIdle();
    }

    // The screen asks for a display; the engine starts it at once when it can.
    void request(DisplayModeRequest mode = DisplayModeRequest::extend) {
        SessionRequest r;
        r.mode = mode;
        engine->pendingRequest = r;
        engine->beginDisplayIfReady();
        dispatcher.runUntilIdle();
    }

    // Requested, started, and the first image sent: in session.
    void showDisplay(DisplayModeRequest mode = DisplayModeRequest::extend) {
        linkScreen();
        request(mode);
        source->emit(1, 1000);
        dispatcher.runUntilIdle();
        ASSERT_TRUE(engine->machine.state.is(SessionState::Case::inSession));
    }

    void onEngine(std::function<void(HostEngine&)> work) {
        engine->enqueue([e = engine, work] { work(*e); });
        dispatcher.runUntilIdle();
    }

    std::vector<std::string> lines(const std::string& prefix) const { return capture.linesStartingWith(prefix); }

    struct Made {
        int width;
        int height;
        std::int64_t bits;
    };

    MeasurementLog::LogCapture capture;
    ManualDispatcher dispatcher;
    std::shared_ptr<FakeDisplayPower> power = std::make_shared<FakeDisplayPower>();
    std::shared_ptr<DisplayAwakeAssertion> awake = std::make_shared<DisplayAwakeAssertion>(
        power, dispatcher.queue("awake.wait"), dispatcher.clock(), &MeasurementLog::shared(),
        [](std::chrono::nanoseconds) {});
    std::shared_ptr<FakeDisplayLayout> layout = std::make_shared<FakeDisplayLayout>();
    std::shared_ptr<ScriptedFrameSource> source = std::make_shared<ScriptedFrameSource>(layout);
    std::shared_ptr<SessionMonitor> monitor = std::make_shared<SessionMonitor>();
    std::shared_ptr<HostEngine> engine;
    std::shared_ptr<ScreenLink> link;
    // The latest encoder made; the test keeps it past the engine's hold.
    std::shared_ptr<PassThroughEncoder> encoder;
    std::vector<Made> encodersMade;
    std::optional<std::int32_t> encoderFailure;
    std::function<std::unique_ptr<VideoEncoder>(int, int)> customEncoder;
};

} // namespace kestrion::test
