// Frames per second and the engine's time per frame, from the capture
// callback to the last byte read by the screen, on the real engine queue. The
// engine runs as it ships: started with the cable on, it finds a screen behind
// our own multiplexer daemon, takes its hello and its request, and starts the
// display the ordinary way; the screen is the kit's connection on the stream
// the daemon forwards. The pass-through encoder copies the pixels as they are
// (its time is measured apart and taken out of the engine's share, which then
// holds the link); a raw image over the protocol's largest payload is refused
// and never reaches the screen. The HEVC runs use the encoder as the engine
// makes it (its own session settings) on an unchanging picture: the floor of
// the engine with x265.
#include "Kestrion/engine/CableDiscovery.h"
#include "Kestrion/engine/FileDescriptorLink.h"
#include "Kestrion/engine/HostEngine.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "Kestrion/engine/USBMux.h"
#include "Kestrion/pipeline/HEVCEncoder.h"
#include "Kestrion/pipeline/PassThroughEncoder.h"
#include "platform/dispatch/MainExecutor.h"
#include "platform/dispatch/SerialQueue.h"
#include "kit/ProtocolV1.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/power/FakeDisplayPower.h"
#include "tools/fake-usbmuxd/FakeUsbmuxd.h"
#include "tools/screen-sim/Listener.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace kestrion;
using Steady = std::chrono::steady_clock;

// The screen: takes the daemon's forwarded stream, answers with the kit's
// connection, asks for a display once accepted and counts the video bytes.
class BenchScreen final {
public:
    BenchScreen(int width, int height)
        : listener_([this](int descriptor, LinkKind, std::string) { accepted(descriptor); }), width_(width),
          height_(height) {}
    ~BenchScreen() {
        listener_.stop();
        std::shared_ptr<PeerConnection> connection;
        {
            std::lock_guard lock(mutex_);
            connection = std::move(connection_);
        }
        if (connection) queue_->sync([&] { connection->stopNow(ByeReason::stopped); });
    }
    std::optional<std::uint16_t> listen(std::string& error) {
        auto port = listener_.add(LinkKind::cable, "127.0.0.1", 0, error);
        if (port) listener_.start();
        return port;
    }
    std::uint64_t videoBytes() const { return videoBytes_; }

private:
    void accepted(int descriptor) {
        // The listener's sockets do not block; the descriptor link reads on a thread of its own and may.
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
        Hello hello(PeerRole::display, "banc (1)", "Écran du banc", ScreenDescription{width_, height_, 2.0},
                    std::string("BANC"), DeviceType::ipad, std::string("iPad13,8"));
        auto connection = PeerConnection::create(std::make_shared<FileDescriptorLink>(descriptor), std::move(hello),
                                                 SessionTimings{}, queue_);
        std::weak_ptr<PeerConnection> weak = connection;
        PeerConnection::Events events;
        events.onMessage = [this, weak](const WireMessage& message) {
            if (message.type() == MessageType::helloAck) {
                if (auto self = weak.lock()) self->sendNow(SessionRequest{}.wireMessage());
            } else if (message.type() == MessageType::videoFrame) {
                videoBytes_ += message.payload.size();
            }
        };
        {
            std::lock_guard lock(mutex_);
            connection_ = connection;
        }
        connection->start(std::move(events));
    }

    sim::Listener listener_;
    const std::int64_t width_;
    const std::int64_t height_;
    std::shared_ptr<DispatchQueue> queue_ = SerialQueue::create("bench.screen");
    std::mutex mutex_;
    std::shared_ptr<PeerConnection> connection_;
    std::atomic<std::uint64_t> videoBytes_{0};
};

// Keeps the image handler, so the benchmark can act as the capture queue.
class HandOverSource final : public FrameSource {
public:
    std::string name() const override { return "banc d'essai"; }
    std::optional<std::uint32_t> displayID() const override { return 2; }
    void setMirror(bool) override {}
    void setPointScale(double) override {}
    void setOnStopped(StopHandler) override {}
    void start(int width, int height, FrameHandler onFrame, std::function<void(StartResult)> done) override {
        {
            std::lock_guard lock(mutex_);
            handler_ = std::move(onFrame);
        }
        done(CaptureSize{width, height});
    }
    void stop(std::function<void(std::optional<SourceError>)> done) override { done(std::nullopt); }
    void stopAndRelease(std::function<void()> done) override { done(); }
    FrameHandler handler() {
        std::lock_guard lock(mutex_);
        return handler_;
    }

private:
    std::mutex mutex_;
    FrameHandler handler_;
};

// Times the encoder's share of each image.
class TimedEncoder final : public VideoEncoder {
public:
    TimedEncoder(int width, int height, std::shared_ptr<std::atomic<std::int64_t>> nanos)
        : inner_(width, height), nanos_(std::move(nanos)) {}
    void encode(const SourceFrame& image, std::uint64_t presentationMicros, OutputHandler output,
                FailureHandler failure) override {
        const auto start = Steady::now();
        inner_.encode(image, presentationMicros, std::move(output), std::move(failure));
        *nanos_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - start).count();
    }
    void requestKeyFrame() override { inner_.requestKeyFrame(); }
    void invalidate() override { inner_.invalidate(); }
    int width() const override { return inner_.width(); }
    int height() const override { return inner_.height(); }

private:
    PassThroughEncoder inner_;
    std::shared_ptr<std::atomic<std::int64_t>> nanos_;
};

// The bench's one log, made with its first run. The engine writes its journal;
// a benchmark run keeps it out of the person's folders.
MeasurementLog& benchLog() {
    static MeasurementLog& log = []() -> MeasurementLog& {
        if (!std::getenv("XDG_STATE_HOME")) {
            static const std::string folder = (std::filesystem::temp_directory_path() / "kestrion-bench").string();
            setenv("XDG_STATE_HOME", folder.c_str(), 1);
        }
        return MeasurementLog::makeForProgram();
    }();
    return log;
}

void BM_CaptureToLink(benchmark::State& state) {
    MeasurementLog& programLog = benchLog();
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const bool hevc = state.range(2) == 1;

    // The screen behind our own daemon, one trusted device forwarded to it.
    BenchScreen screen(width, height);
    std::string error;
    const std::optional<std::uint16_t> port = screen.listen(error);
    const std::string socketPath =
        (std::filesystem::temp_directory_path() / ("kestrion-bench-" + std::to_string(::getpid()) + ".sock")).string();
    FakeUsbmuxd daemon(socketPath);
    if (!port || !daemon.start()) {
        state.SkipWithError(("no screen or daemon: " + error + daemon.error()).c_str());
        return;
    }
    constexpr std::int64_t deviceID = 1;
    const std::string serial = "00008103-BANC00000000000";
    daemon.addPairRecord(serial);
    daemon.setConnectAnswer(deviceID, FakeUsbmuxd::ConnectAnswer::forward(*port));
    daemon.attach(deviceID, serial);
    USBMux::setSocketPath(socketPath);

    RunLoopExecutor main;
    auto encodeNanos = std::make_shared<std::atomic<std::int64_t>>(0);
    MemoryDefaults knownDevices;
    HostEngine::Environment env;
    env.main = &main;
    env.log = &programLog;
    env.displayAwake = std::make_shared<DisplayAwakeAssertion>(
        std::make_shared<FakeDisplayPower>(), SerialQueue::create("bench.awake"), systemClock(), &programLog);
    env.makeCableDiscovery = [&knownDevices, &programLog](std::shared_ptr<DispatchQueue> queue,
                                                          std::optional<std::string> only) {
        return std::make_shared<CableDiscovery>(std::move(queue), std::move(only), systemClock(), programLog,
                                                knownDevices);
    };
    env.makeEncoder = [encodeNanos](int w, int h, std::int64_t) -> std::unique_ptr<VideoEncoder> {
        return std::make_unique<TimedEncoder>(w, h, encodeNanos);
    };
    // The pacing of the capture is not part of this path: the encoder tells no one.
    if (hevc) {
        env.makeEncoder = [](int w, int h, std::int64_t bits) -> EncoderCreation {
            auto made = HEVCEncoder::create(w, h, bits, nullptr);
            if (auto* error = std::get_if<EncoderError>(&made)) return *error;
            return std::unique_ptr<VideoEncoder>(std::get<std::unique_ptr<HEVCEncoder>>(std::move(made)));
        };
    }
    auto source = std::make_shared<HandOverSource>();
    MeasurementLog::LogCapture journal;
    std::shared_ptr<HostEngine> engine = HostEngine::create(std::make_shared<SessionMonitor>(), env);
    const std::shared_ptr<DispatchQueue> queue = engine->engineQueue();

    HostEngine::Options options;
    options.displayOnRequest = true;
    HostStatus allowed;
    allowed.screenRecording = PermissionState::granted;
    engine->update(allowed);
    engine->enqueue([engine, options, source] { engine->start(options, source); });
    // Found, linked, asked: the display starts and the encoder is made on the engine queue.
    const auto limit = Steady::now() + std::chrono::seconds(20);
    while (journal.linesStartingWith("encodeur : HEVC").empty() && Steady::now() < limit) {
        main.drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FrameSource::FrameHandler capture = source->handler();
    if (!capture || journal.linesStartingWith("encodeur : HEVC").empty()) {
        state.SkipWithError("the display did not start");
        engine.reset();
        USBMux::setSocketPath(USBMux::defaultSocketPath);
        return;
    }

    auto pixels = std::make_shared<PixelBuffer>(width, height);
    std::uint32_t number = 0;
    const std::uint64_t bytesBefore = screen.videoBytes();
    encodeNanos->store(0);
    std::int64_t frames = 0;
    std::int64_t wallNanos = 0;
    const bool reachesScreen = hevc || static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4 <=
                                           ProtocolV1::maxPayload;

    for (auto _ : state) {
        const auto start = Steady::now();
        const std::uint64_t sent = screen.videoBytes();
        capture(SourceFrame{pixels, ++number, static_cast<std::uint64_t>(number) * 16'667});
        // Two hops: the image onto the queue, then the encoder's output onto it.
        queue->sync([] {});
        queue->sync([] {});
        // x265 works on a thread of its own, and the link writes on its own: the frame is
        // done when its bytes reach the screen (a raw image over the largest payload never does).
        if (reachesScreen) {
            const auto frameLimit = Steady::now() + std::chrono::seconds(5);
            while (screen.videoBytes() == sent && Steady::now() < frameLimit) std::this_thread::yield();
        }
        wallNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - start).count();
        ++frames;
        if (frames % 64 == 0) main.drain();
    }

    const double perFrameMicros = frames ? static_cast<double>(wallNanos) / 1000.0 / static_cast<double>(frames) : 0;
    const double encodeMicros = frames ? static_cast<double>(encodeNanos->load()) / 1000.0 / static_cast<double>(frames)
                                       : 0;
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["frame_us"] = perFrameMicros;
    state.counters["passthrough_us"] = encodeMicros;
    state.counters["engine_us"] = perFrameMicros - encodeMicros;
    // A raw image over the protocol's largest payload is refused by the connection: 0 here.
    state.counters["link_bytes_per_frame"] = frames ? static_cast<double>(screen.videoBytes() - bytesBefore) /
                                                          static_cast<double>(frames)
                                                    : 0;
    state.SetItemsProcessed(frames);

    engine->stopForQuit();
    engine.reset();
    main.drain();
    USBMux::setSocketPath(USBMux::defaultSocketPath);
}

// Width, height, encoder (0: pass-through, 1: HEVC with the shipped settings).
BENCHMARK(BM_CaptureToLink)
    ->Args({1920, 1080, 0})
    ->Args({2732, 2048, 0})
    ->Args({1920, 1080, 1})
    ->Args({2732, 2048, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
