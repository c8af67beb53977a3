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

// A frame source that notes every operation in order and answers as scripted:
// starts succeed with the asked size unless told otherwise, or wait for the
// test; images and system stops are sent by the test.
class ScriptedFrameSource final : public FrameSource {
public:
    static constexpr std::uint32_t virtualDisplay = 7;

    explicit ScriptedFrameSource(std::shared_ptr<FakeDisplayLayout> layout) : layout_(std::move(layout)) {}

    std::string name() const override { return "source d'essai"; }
    std::optional<std::uint32_t> displayID() const override {
        std::lock_guard lock(mutex_);
        return display_;
    }
    void setMirror(bool mirror) override {
        std::lock_guard lock(mutex_);
        mirror_ = mirror;
    }
    void setPointScale(double scale) override {
        std::lock_guard lock(mutex_);
        pointScale_ = scale;
    }
    void setOnStopped(StopHandler onStopped) override {
        std::lock_guard lock(mutex_);
        onStopped_ = std::move(onStopped);
    }
    void start(int width, int height, FrameHandler onFrame, std::function<void(StartResult)> done) override {
        std::unique_lock lock(mutex_);
        operations_.push_back("start " + std::to_string(width) + "x" + std::to_string(height) +
                              (mirror_ ? " mirror" : ""));
        onFrame_ = std::move(onFrame);
        size_ = CaptureSize{width, height};
        if (holdStarts) {
            heldStart_ = std::move(done);
            return;
        }
        StartResult result = nextFailure ? StartResult(*nextFailure) : StartResult(size_);
        nextFailure.reset();
        lock.unlock();
        answer(std::move(done), result);
    }
    void stop(std::function<void(std::optional<SourceError>)> done) override {
        {
            std::lock_guard lock(mutex_);
            operations_.push_back("stop");
            onFrame_ = nullptr;
        }
        done(std::nullopt);
    }
    void stopAndRelease(std::function<void()> done) override {
        {
            std::lock_guard lock(mutex_);
            operations_.push_back("stopAndRelease");
            onFrame_ = nullptr;
            display_.reset();
        }
        layout_->removeDisplay(virtualDisplay);
        done();
    }

    // Answers the start that waits.
    void finishStart(std::optional<SourceError> failure = std::nullopt) {
        std::function<void(StartResult)> done;
        CaptureSize size;
        {
            std::lock_guard lock(mutex_);
            done = std::move(heldStart_);
            heldStart_ = nullptr;
            size = size_;
        }
        ASSERT_TRUE(done) << "no start waits";
        answer(std::move(done), failure ? StartResult(*failure) : StartResult(size));
    }
    // One captured image of the capture size, as the capture queue would hand it over.
    void emit(std::uint32_t number, std::uint64_t captureMicros) {
        FrameHandler handler;
        std::shared_ptr<const PixelBuffer> pixels;
        {
            std::lock_guard lock(mutex_);
            handler = onFrame_;
            if (!pixels_ || pixels_->width() != size_.width || pixels_->height() != size_.height)
                pixels_ = std::make_shared<PixelBuffer>(size_.width, size_.height);
            pixels = pixels_;
        }
        if (handler) handler(SourceFrame{pixels, number, captureMicros});
    }
    // The old stream's image handler, kept by a test to send a late image.
    FrameHandler frameHandler() const {
        std::lock_guard lock(mutex_);
        return onFrame_;
    }
    StopHandler stopHandler() const {
        std::lock_guard lock(mutex_);
        return onStopped_;
    }
    void systemStop(std::int64_t code) {
        StopHandler handler = stopHandler();
        if (handler) handler(SourceError{streamError::domain, code, "stream stopped"});
    }
    std::vector<std::string> operations() const {
        std::lock_guard lock(mutex_);
        return operations_;
    }
    bool mirror() const {
        std::lock_guard lock(mutex_);
        return mirror_;
    }
    double pointScale() const {
        std::lock_guard lock(mutex_);
        return pointScale_;
    }

    bool holdStarts = false;
    std::optional<SourceError> nextFailure;
    // Where the virtual display appears when a start makes it.
    DisplayRect appearsAt{1920, 0, 1366, 1024};

private:
    void answer(std::function<void(StartResult)> done, const StartResult& result) {
        if (std::holds_alternative<CaptureSize>(result)) {
            std::lock_guard lock(mutex_);
            if (mirror_) {
                display_ = layout_->mainDisplayID();
            } else {
                display_ = virtualDisplay;
                layout_->setDisplay(virtualDisplay, {appearsAt});
            }
        }
        done(result);
    }

    std::shared_ptr<FakeDisplayLayout> layout_;
    mutable std::mutex mutex_;
    std::optional<std::uint32_t> display_;
    bool mirror_ = false;
    double pointScale_ = 1.0;
    StopHandler onStopped_;
    FrameHandler onFrame_;
    CaptureSize size_;
    std::function<void(StartResult)> heldStart_;
    std::shared_ptr<PixelBuffer> pixels_;
    std::vector<std::string> operations_;
};

// Hands everything to an encoder the test also holds.
class KeptEncoder final : public VideoEncoder {
public:
    explicit KeptEncoder(std::shared_ptr<VideoEncoder> inner) : inner_(std::move(inner)) {}
    void encode(const SourceFrame& image, std::uint64_t presentationMicros, OutputHandler output,
                FailureHandler failure) override {
        inner_->encode(image, presentationMicros, std::move(output), std::move(failure));
    }
    void requestKeyFrame() override { inner_->requestKeyFrame(); }
    void invalidate() override { inner_->invalidate(); }
    int width() const override { return inner_->width(); }
    int height() const override { return inner_->height(); }

private:
    std::shared_ptr<VideoEncoder> inner_;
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
