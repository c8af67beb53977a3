// The host's picture path on a real X server of its own, side by side in one run:
// the grab of a monitor, the colour conversion, the encoding with the encoder's
// x265 settings, and the whole way from the grab to the video frame's bytes read
// out at the far end of a cable link; beside it ffmpeg's x11grab + libx265
// (ultrafast, zerolatency) over the same server, monitor and size.
//
// The picture keeps changing: a child process of ours animates the root window,
// so neither side encodes a still desktop, and its CPU counts for neither.
#include "Kestrion/engine/FileDescriptorLink.h"
#include "Kestrion/pipeline/HEVCEncoder.h"
#include "Kestrion/pipeline/SourceFrame.h"
#include "kit/MessageParser.h"
#include "kit/MonotonicClock.h"
#include "kit/ProtocolV1.h"
#include "kit/VideoFrame.h"
#include "platform/capture/DisplayServer.h"
#include "platform/video/ColourConversion.h"
#include "platform/video/CompressionSession.h"
#include "support/XServer.h"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace kestrion;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t bitsPerSecond = 20'000'000;
constexpr int pathFrames = 240;
// ffmpeg runs twice, for these many frames; the difference removes its start-up.
constexpr int ffmpegShort = 60;
constexpr int ffmpegLong = 360;

std::unique_ptr<test::XServer> xserver;
std::shared_ptr<DisplayServer> displayServer;
pid_t animator = -1;

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double childCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The same rule as the other benchmarks of this project: the sample at q of the sorted list.
double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))];
}

struct Figures {
    double medianMs = 0;
    double p95Ms = 0;
    double fps = 0;
    double cpuMsPerFrame = 0;
};

Figures figuresOf(const std::vector<double>& ms, double cpu, double wallSeconds) {
    Figures f;
    f.medianMs = percentile(ms, 0.5);
    f.p95Ms = percentile(ms, 0.95);
    f.fps = wallSeconds > 0 ? double(ms.size()) / wallSeconds : 0;
    f.cpuMsPerFrame = ms.empty() ? 0 : cpu * 1000 / double(ms.size());
    return f;
}

void report(benchmark::State& state, const Figures& f) {
    state.counters["median_ms"] = f.medianMs;
    state.counters["p95_ms"] = f.p95Ms;
    state.counters["fps"] = f.fps;
    state.counters["cpu_ms_per_frame"] = f.cpuMsPerFrame;
}

std::string sizeText(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Figures per stage and size, for the closing table.
std::map<std::string, std::map<std::string, Figures>> results;

// Moving windows with text-like stripes over the whole root, 60 times a second,
// until killed. Runs in a child process: no thread of ours, no CPU of ours.
[[noreturn]] void animate(const std::string& name) {
    Display* d = XOpenDisplay(name.c_str());
    if (d == nullptr) _exit(1);
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    XSetSubwindowMode(d, gc, IncludeInferiors);
    for (unsigned frame = 0;; ++frame) {
        Window r;
        int x, y;
        unsigned w, h, border, depth;
        XGetGeometry(d, root, &r, &x, &y, &w, &h, &border, &depth);
        XSetForeground(d, gc, 0x203040 + (frame % 64));
        XFillRectangle(d, root, gc, 0, 0, w, h);
        for (unsigned k = 0; k < 6; ++k) {
            const unsigned ww = w / 3, wh = h / 3;
            const int wx = int((frame * (7 + k * 3) + k * 311) % std::max(1u, w - ww));
            const int wy = int((frame * (5 + k * 2) + k * 173) % std::max(1u, h - wh));
            XSetForeground(d, gc, 0xe8e8e8 - k * 0x101010);
            XFillRectangle(d, root, gc, wx, wy, ww, wh);
            XSetForeground(d, gc, 0x101010 + k * 0x200000);
            for (unsigned line = 8; line + 8 < wh; line += 14) {
                const unsigned len = (ww - 16) * ((line * 37 + frame + k) % 100) / 100;
                XFillRectangle(d, root, gc, wx + 8, wy + int(line), std::max(1u, len), 6);
            }
        }
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::microseconds(16'667));
    }
}

// One monitor of the wanted size, beside the main one, and a stream of it.
struct Stage {
    int width = 0;
    int height = 0;
    std::unique_ptr<VirtualMonitor> monitor;
    std::uint32_t id = 0;
    ScreenRect rect;
    std::unique_ptr<CaptureStream> stream;
};
std::unique_ptr<Stage> current;

Stage* stageFor(benchmark::State& state, int w, int h) {
    if (current && current->width == w && current->height == h) return current.get();
    current.reset();
    if (!displayServer) {
        state.SkipWithError("no X server");
        return nullptr;
    }
    auto stage = std::make_unique<Stage>();
    stage->width = w;
    stage->height = h;
    VirtualMonitorDescriptor descriptor;
    descriptor.name = "KestrionBench";
    descriptor.maxPixelsWide = descriptor.maxPixelsHigh = std::uint32_t(std::max(w, h));
    descriptor.widthMillimetres = 238;
    descriptor.heightMillimetres = 165;
    stage->monitor = displayServer->createVirtualMonitor(descriptor);
    // One root pixel for each captured pixel, as ffmpeg's grab sees it.
    if (!stage->monitor || !stage->monitor->applyMode(w, h)) {
        state.SkipWithError("the X server refused a monitor of this size");
        return nullptr;
    }
    stage->id = stage->monitor->id();
    auto bounds = displayServer->bounds(stage->id);
    if (!bounds) {
        state.SkipWithError("the new monitor has no bounds");
        return nullptr;
    }
    stage->rect = *bounds;
    auto opened = displayServer->openStream(stage->id, w, h);
    if (auto* error = std::get_if<ServerError>(&opened)) {
        state.SkipWithError(("no capture stream: " + error->text).c_str());
        return nullptr;
    }
    stage->stream = std::move(std::get<std::unique_ptr<CaptureStream>>(opened));
    current = std::move(stage);
    return current.get();
}

bool grab(Stage& stage, PixelBuffer& buffer) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        GrabResult r = stage.stream->grab(buffer.data(), buffer.stride());
        if (r.status == GrabStatus::complete) return true;
        if (r.status == GrabStatus::stopped) return false;
    }
    return false;
}

// A few grabbed pictures, so that conversion and encoding see the real desktop.
std::vector<std::shared_ptr<PixelBuffer>> grabbedPictures(Stage& stage, int count) {
    std::vector<std::shared_ptr<PixelBuffer>> pictures;
    for (int i = 0; i < count; ++i) {
        auto buffer = std::make_shared<PixelBuffer>(stage.width, stage.height);
        if (!grab(stage, *buffer)) break;
        pictures.push_back(std::move(buffer));
        std::this_thread::sleep_for(std::chrono::milliseconds(17));
    }
    return pictures;
}

void Capture(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    Stage* stage = stageFor(state, w, h);
    if (!stage) return;
    PixelBuffer buffer(w, h);
    std::vector<double> ms;
    const double cpu0 = cpuSeconds();
    const auto wall0 = Clock::now();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!grab(*stage, buffer)) {
            state.SkipWithError("the grab failed");
            return;
        }
        ms.push_back(millisSince(t0));
    }
    const Figures f = figuresOf(ms, cpuSeconds() - cpu0, millisSince(wall0) / 1000);
    report(state, f);
    results["capture"][sizeText(w, h)] = f;
}

void ColourConversion(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    Stage* stage = stageFor(state, w, h);
    if (!stage) return;
    auto pictures = grabbedPictures(*stage, 8);
    if (pictures.empty()) {
        state.SkipWithError("the grab failed");
        return;
    }
    I420Picture out;
    std::vector<double> ms;
    const double cpu0 = cpuSeconds();
    const auto wall0 = Clock::now();
    std::size_t i = 0;
    for (auto _ : state) {
        const PixelBuffer& p = *pictures[i++ % pictures.size()];
        const auto t0 = Clock::now();
        bool ok = convertBgraToI420(BgraImage{p.data(), w, h, p.stride()}, out);
        benchmark::DoNotOptimize(ok);
        ms.push_back(millisSince(t0));
    }
    const Figures f = figuresOf(ms, cpuSeconds() - cpu0, millisSince(wall0) / 1000);
    report(state, f);
    results["conversion"][sizeText(w, h)] = f;
}

// One image through the compressor as the encoder's thread calls it (its
// conversion included), with the encoder's settings.
void Encode(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    Stage* stage = stageFor(state, w, h);
    if (!stage) return;
    auto pictures = grabbedPictures(*stage, 16);
    if (pictures.empty()) {
        state.SkipWithError("the grab failed");
        return;
    }
    const CompressionSettings settings = HEVCEncoder::sessionSettings(w, h, bitsPerSecond);
    SessionCreation made = makeHevcSession(settings);
    if (!made.session) {
        state.SkipWithError("no x265 session");
        return;
    }
    std::vector<double> ms;
    const double cpu0 = cpuSeconds();
    const auto wall0 = Clock::now();
    std::int64_t n = 0;
    for (auto _ : state) {
        const PixelBuffer& p = *pictures[std::size_t(n) % pictures.size()];
        const auto t0 = Clock::now();
        CompressionResult r = made.session->compress(BgraImage{p.data(), w, h, p.stride()}, n * 16'667, n == 0);
        benchmark::DoNotOptimize(r);
        ms.push_back(millisSince(t0));
        ++n;
    }
    const Figures f = figuresOf(ms, cpuSeconds() - cpu0, millisSince(wall0) / 1000);
    report(state, f);
    results["encode"][sizeText(w, h)] = f;
}

// The far end of the cable link: reads and parses frames, noting when each
// video frame's last byte arrived.
class LinkReader final {
public:
    explicit LinkReader(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~LinkReader() { thread_.join(); }

    // The arrival time of video frame `number`, within `limit`.
    std::optional<Clock::time_point> waitFor(std::uint32_t number, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return arrived_.contains(number) || ended_; })) return std::nullopt;
        auto it = arrived_.find(number);
        if (it == arrived_.end()) return std::nullopt;
        auto at = it->second;
        arrived_.erase(it);
        return at;
    }
    std::size_t bytes() const { return bytes_; }

private:
    void run() {
        MessageParser parser;
        std::vector<std::uint8_t> chunk(1 << 16);
        for (;;) {
            const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
            if (n <= 0) break;
            bytes_ += std::size_t(n);
            auto parsed = parser.feed(std::span<const std::uint8_t>(chunk.data(), std::size_t(n)));
            if (parsed.failed()) break;
            std::vector<WireMessage> messages = std::move(parsed.messages);
            const auto now = Clock::now();
            std::lock_guard lock(mutex_);
            for (const auto& m : messages)
                if (auto frame = VideoFrame::decode(m)) arrived_[frame->number] = now;
            if (!messages.empty()) changed_.notify_all();
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    }

    int fd_;
    std::atomic<std::size_t> bytes_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint32_t, Clock::time_point> arrived_;
    bool ended_ = false;
    std::thread thread_;
};

// Grab → HEVCEncoder (its own thread) → video frame → cable link → read at the
// far end, one image at a time: the latency of each image, and the rate the
// path keeps when every image waits for the one before.
void WholePath(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    Stage* stage = stageFor(state, w, h);
    if (!stage) return;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    auto link = std::make_shared<FileDescriptorLink>(fds[0]);
    link->open([](std::vector<std::uint8_t>) {}, [](std::string) {});
    std::optional<LinkReader> reader;
    reader.emplace(fds[1]);
    auto made = HEVCEncoder::create(w, h, bitsPerSecond);
    if (auto* error = std::get_if<EncoderError>(&made)) {
        state.SkipWithError(error->text().c_str());
        link->close();
        reader.reset();
        ::close(fds[1]);
        return;
    }
    std::unique_ptr<HEVCEncoder> encoder = std::get<std::unique_ptr<HEVCEncoder>>(std::move(made));

    std::vector<double> ms;
    std::atomic<std::size_t> videoBytes{0};
    std::mutex failedMutex;
    std::optional<std::int32_t> failed;
    const double cpu0 = cpuSeconds();
    const auto wall0 = Clock::now();
    std::uint32_t number = 0;
    for (auto _ : state) {
        ++number;
        const auto t0 = Clock::now();
        auto buffer = std::make_shared<PixelBuffer>(w, h);
        if (!grab(*stage, *buffer)) {
            state.SkipWithError("the grab failed");
            break;
        }
        SourceFrame frame{buffer, number, MonotonicClock::nowMicros()};
        encoder->encode(
            frame, frame.captureMicros,
            [link, &videoBytes](VideoEncoder::Output out) {
                videoBytes += out.frame.data.size();
                const WireMessage m = out.frame.wireMessage();
                link->send(ProtocolV1::frame(m.rawType, m.flags, m.payload));
            },
            [&failedMutex, &failed](std::int32_t status) {
                std::lock_guard lock(failedMutex);
                failed = status;
            });
        auto arrived = reader->waitFor(number, std::chrono::seconds(10));
        if (!arrived) {
            std::lock_guard lock(failedMutex);
            state.SkipWithError(failed ? "the encoder refused an image" : "no frame came out of the link");
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(*arrived - t0).count());
    }
    const double wall = millisSince(wall0) / 1000;
    const double cpu = cpuSeconds() - cpu0;
    encoder->invalidate();
    encoder.reset();
    link->close();
    reader.reset();
    ::close(fds[1]);
    if (ms.empty()) return;
    const Figures f = figuresOf(ms, cpu, wall);
    report(state, f);
    state.counters["kbytes_per_frame"] = double(videoBytes.load()) / 1000.0 / double(ms.size());
    results["whole path"][sizeText(w, h)] = f;
}

// The same monitor grabbed and encoded by ffmpeg, not paced (its grab asks for
// far more than the encoder keeps up with).
struct FfmpegRun {
    double wall = 0;
    double cpu = 0;
    bool ok = false;
};

FfmpegRun runFfmpeg(const Stage& stage, int frames) {
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -f x11grab -framerate 1000 -video_size " +
                                sizeText(stage.width, stage.height) + " -i " + xserver->display() + "+" +
                                std::to_string(stage.rect.x) + "," + std::to_string(stage.rect.y) +
                                " -frames:v " + std::to_string(frames) +
                                " -c:v libx265 -preset ultrafast -tune zerolatency -b:v 20M"
                                " -x265-params log-level=none -f null - >/dev/null 2>&1";
    FfmpegRun run;
    const double cpu0 = childCpuSeconds();
    const auto wall0 = Clock::now();
    const int status = std::system(command.c_str());
    run.wall = millisSince(wall0) / 1000;
    run.cpu = childCpuSeconds() - cpu0;
    run.ok = status == 0;
    return run;
}

void FfmpegX11grab(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    Stage* stage = stageFor(state, w, h);
    if (!stage) return;
    for (auto _ : state) {
        const FfmpegRun shortRun = runFfmpeg(*stage, ffmpegShort);
        const FfmpegRun longRun = runFfmpeg(*stage, ffmpegLong);
        if (!shortRun.ok || !longRun.ok) {
            state.SkipWithError("ffmpeg failed (x11grab and libx265 are needed)");
            return;
        }
        const double frames = ffmpegLong - ffmpegShort;
        const double wall = std::max(1e-6, longRun.wall - shortRun.wall);
        Figures f;
        f.medianMs = f.p95Ms = wall * 1000 / frames;  // a mean: ffmpeg gives no per-frame times
        f.fps = frames / wall;
        f.cpuMsPerFrame = std::max(0.0, longRun.cpu - shortRun.cpu) * 1000 / frames;
        state.counters["mean_ms"] = f.medianMs;
        state.counters["fps"] = f.fps;
        state.counters["cpu_ms_per_frame"] = f.cpuMsPerFrame;
        results["ffmpeg x11grab+libx265"][sizeText(w, h)] = f;
    }
}

// Size by size, every stage and then the reference, so that the two sides of a
// comparison run minutes apart at most on a machine whose load drifts.
void registerAll() {
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{2732, 2048}}) {
        benchmark::RegisterBenchmark("Capture", Capture)->Args({w, h})->Iterations(300)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("ColourConversion", ColourConversion)
            ->Args({w, h})
            ->Iterations(300)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Encode", Encode)->Args({w, h})->Iterations(300)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("WholePath", WholePath)
            ->Args({w, h})
            ->Iterations(pathFrames)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("FfmpegX11grab", FfmpegX11grab)
            ->Args({w, h})
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

void printTable() {
    std::printf("\n| stage | size | median ms | p95 ms | frames/s | CPU ms/frame |\n|---|---|---|---|---|---|\n");
    for (const char* stage : {"capture", "conversion", "encode", "whole path", "ffmpeg x11grab+libx265"}) {
        auto it = results.find(stage);
        if (it == results.end()) continue;
        for (const auto& [size, f] : it->second)
            std::printf("| %s | %s | %.2f | %.2f | %.1f | %.2f |\n", stage, size.c_str(), f.medianMs, f.p95Ms, f.fps,
                        f.cpuMsPerFrame);
    }
    auto ours = results.find("whole path");
    auto theirs = results.find("ffmpeg x11grab+libx265");
    if (ours == results.end() || theirs == results.end()) return;
    for (const auto& [size, f] : ours->second) {
        auto r = theirs->second.find(size);
        if (r == theirs->second.end() || r->second.fps <= 0 || r->second.medianMs <= 0) continue;
        std::printf("%s: whole path %.2f ms median (ffmpeg mean %.2f ms, ratio %.2f), %.1f frames/s (ffmpeg %.1f, "
                    "ratio %.2f), CPU per frame ratio %.2f\n",
                    size.c_str(), f.medianMs, r->second.medianMs, f.medianMs / r->second.medianMs, f.fps,
                    r->second.fps, f.fps / r->second.fps,
                    r->second.cpuMsPerFrame > 0 ? f.cpuMsPerFrame / r->second.cpuMsPerFrame : 0.0);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    // Xorg with the dummy driver holds a monitor beside the main one; Xvfb only
    // when that cannot run here.
    std::string whyNot;
    xserver = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!xserver) {
        std::fprintf(stderr, "bench_path: no Xorg dummy server (%s), trying Xvfb\n", whyNot.c_str());
        xserver = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    }
    if (!xserver) {
        std::fprintf(stderr, "bench_path: no X server: %s\n", whyNot.c_str());
        return 1;
    }
    // Before any thread of ours exists.
    animator = fork();
    if (animator == 0) animate(xserver->display());
    displayServer = makeX11DisplayServer(xserver->display());
    std::fprintf(stderr, "bench_path: X server %s\n", xserver->display().c_str());

    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printTable();

    current.reset();
    displayServer.reset();
    if (animator > 0) {
        kill(animator, SIGKILL);
        waitpid(animator, nullptr, 0);
    }
    xserver.reset();
    return 0;
}
