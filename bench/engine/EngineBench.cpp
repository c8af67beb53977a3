// Frames per second and the engine's own time per frame, from the capture
// callback to the bytes handed to the link, on the real engine queue. The
// pass-through encoder copies the pixels as they are; its time is measured
// apart and taken out of the engine's share. The HEVC runs use the encoder as
// the engine makes it (its own session settings) on an unchanging picture:
// the floor of the engine with x265.
#include "Kestrion/engine/HostEngine.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "Kestrion/pipeline/HEVCEncoder.h"
#include "Kestrion/pipeline/PassThroughEncoder.h"
#include "platform/dispatch/MainExecutor.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/power/FakeDisplayPower.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace kestrion;
using Steady = std::chrono::steady_clock;

// Takes the bytes as a link would and lets them go; nothing ever waits.
class SinkLink final : public ByteLink {
public:
    LinkKind kind() const override { return LinkKind::cable; }
    std::size_t pendingBytes() const override { return 0; }
    bool isAuthenticated() const override { return true; }
    void open(DataHandler, CloseHandler) override {}
    void send(std::vector<std::uint8_t> bytes) override { received += bytes.size(); }
    void close() override {}
    std::atomic<std::uint64_t> received{0};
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

void keepLogsAside() {
    // The engine writes its journal; a benchmark run keeps it out of the person's folders.
    if (!std::getenv("XDG_STATE_HOME")) {
        static const std::string folder = (std::filesystem::temp_directory_path() / "kestrion-bench").string();
        setenv("XDG_STATE_HOME", folder.c_str(), 1);
    }
}

void BM_CaptureToLink(benchmark::State& state) {
    keepLogsAside();
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const bool hevc = state.range(2) == 1;

    RunLoopExecutor main;
    auto encodeNanos = std::make_shared<std::atomic<std::int64_t>>(0);
    HostEngine::Environment env;
    env.main = &main;
    env.displayAwake = std::make_shared<DisplayAwakeAssertion>(std::make_shared<FakeDisplayPower>(),
                                                               SerialQueue::create("bench.awake"), systemClock(),
                                                               &MeasurementLog::shared());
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
    auto link = std::make_shared<SinkLink>();
    std::shared_ptr<HostEngine> engine = HostEngine::create(std::make_shared<SessionMonitor>(), env);

    engine->queue->sync([&] {
        engine->options.cableEnabled = false;
        engine->options.displayOnRequest = true;
        engine->source = source;
        engine->connection =
            PeerConnection::create(link, Hello(PeerRole::host, "bench", "Mac"), engine->timings, engine->queue);
        engine->requestedArea = std::pair<std::int64_t, std::int64_t>{width, height};
        engine->transition(SessionState::searching());
        engine->transition(SessionState::connecting(LinkKind::cable));
        engine->transition(SessionState::linked(LinkKind::cable));
        engine->pendingRequest = SessionRequest{};
        engine->beginDisplayIfReady();
    });
    // The start runs on the source chain and answers on the engine queue: wait for the encoder.
    for (bool ready = false; !ready; std::this_thread::yield())
        engine->queue->sync([&] { ready = engine->encoder != nullptr; });
    FrameSource::FrameHandler capture = source->handler();

    auto pixels = std::make_shared<PixelBuffer>(width, height);
    std::uint32_t number = 0;
    const std::uint64_t bytesBefore = link->received;
    encodeNanos->store(0);
    std::int64_t frames = 0;
    std::int64_t wallNanos = 0;

    for (auto _ : state) {
        const auto start = Steady::now();
        const std::uint64_t sent = link->received;
        capture(SourceFrame{pixels, ++number, static_cast<std::uint64_t>(number) * 16'667});
        // Two hops: the image onto the queue, then the encoder's output onto it.
        engine->queue->sync([] {});
        engine->queue->sync([] {});
        // x265 works on a thread of its own: the frame is done when its bytes reach the link.
        if (hevc) {
            const auto limit = Steady::now() + std::chrono::seconds(5);
            while (link->received == sent && Steady::now() < limit) std::this_thread::yield();
        }
        wallNanos += std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - start).count();
        ++frames;
        if (frames % 256 == 0) engine->queue->sync([&] { engine->second = SecondOfSession{}; });
    }

    const double perFrameMicros = frames ? static_cast<double>(wallNanos) / 1000.0 / static_cast<double>(frames) : 0;
    const double encodeMicros =
        frames ? static_cast<double>(encodeNanos->load()) / 1000.0 / static_cast<double>(frames) : 0;
    state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["frame_us"] = perFrameMicros;
    state.counters["passthrough_us"] = encodeMicros;
    state.counters["engine_us"] = perFrameMicros - encodeMicros;
    // A raw image over the protocol's largest payload is refused by the connection: 0 here.
    state.counters["link_bytes_per_frame"] =
        frames ? static_cast<double>(link->received - bytesBefore) / static_cast<double>(frames) : 0;
    state.SetItemsProcessed(frames);

    engine->queue->sync([&] { engine->endDisplay(); });
    engine.reset();
    main.drain();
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
