// The host's picture path on a real X server of its own, side by side in one run:
// the grab of a monitor, the colour conversion, the encoding with the encoder's
// own settings, the whole way from the grab to the video frame's last byte read
// out at the far end of a cable link at up to 60 frames a second (the capture
// source as it ships, paced by the encoder), the CPU of a still desktop, and
// beside it ffmpeg's x11grab + libx265 (ultrafast, zerolatency) over the same
// server, monitor and size: once with one frame thread (one frame in flight,
// its latency) and once with its defaults (three frames in flight, throughput).
//
// The picture keeps changing: a child process of ours animates the root window,
// so neither side encodes a still desktop, and its CPU counts for neither.
#include "Kestrion/engine/FileDescriptorLink.h"
#include "Kestrion/pipeline/DisplayAwakeAssertion.h"
#include "Kestrion/pipeline/FramePacer.h"
#include "Kestrion/pipeline/ScreenCaptureSource.h"
#include "platform/dispatch/MainExecutor.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/power/FakeDisplayPower.h"
#include "platform/video/BandWorkers.h"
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
#include <utility>
#include <ctime>
#include <future>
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
constexpr int ffmpegShort = 30;
constexpr int ffmpegLong = 210;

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
struct Quality {
    int ctu = 0;
    double shipped = 0;
    double ctu32 = 0;
};
std::map<std::string, Quality> quality;
std::map<std::string, double> stillPercent;
std::map<std::string, double> ffmpegPsnr;
std::map<std::string, int> stillFrames;

// Moving windows with text-like stripes over the whole root, about 120 times a
// second, until killed. Runs in a child process: no thread of ours, no CPU of ours.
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
        // Faster than the capture, so that every grab finds a changed picture.
        std::this_thread::sleep_for(std::chrono::microseconds(8'000));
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

// One complete grab, its own time in `ms`. A grab before the animator drew again
// is idle (nothing changed): it is asked again a millisecond later.
bool grab(Stage& stage, PixelBuffer& buffer, double* ms = nullptr) {
    for (int attempt = 0; attempt < 2000; ++attempt) {
        const auto t0 = Clock::now();
        GrabResult r = stage.stream->grab(buffer.data(), buffer.stride());
        if (r.status == GrabStatus::complete) {
            if (ms) *ms = millisSince(t0);
            return true;
        }
        if (r.status == GrabStatus::stopped) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    // The stream's own memory, as the capture source's pool has it: the grab lands there.
    PixelBuffer buffer(w, h, stage->stream->allocate(std::size_t(w) * 4 * std::size_t(h)));
    std::vector<double> ms;
    const double cpu0 = cpuSeconds();
    const auto wall0 = Clock::now();
    for (auto _ : state) {
        double taken = 0;
        if (!grab(*stage, buffer, &taken)) {
            state.SkipWithError("the grab failed");
            return;
        }
        ms.push_back(taken);
    }
    // Rate and CPU include the waits for the animator: only the median and p95 are the grab's.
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
    BandWorkers bands(HEVCEncoder::sessionSettings(w, h, bitsPerSecond).conversionThreads);
    std::vector<double> ms;
    const double cpu0 = cpuSeconds();
    const auto wall0 = Clock::now();
    std::size_t i = 0;
    for (auto _ : state) {
        const PixelBuffer& p = *pictures[i++ % pictures.size()];
        const auto t0 = Clock::now();
        bool ok = convertBgraToI420(BgraImage{p.data(), w, h, p.stride()}, out, &bands);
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

    // Quality at the same bit rate, on the same pictures, apart from the timing
    // (measuring it costs time): the shipped settings, and 32-pixel CTUs throughout.
    auto psnr = [&](CompressionSettings s) -> double {
        s.measureQuality = true;
        SessionCreation q = makeHevcSession(s);
        if (!q.session) return 0;
        for (int k = 0; k < 120; ++k) {
            const PixelBuffer& p = *pictures[std::size_t(k) % pictures.size()];
            q.session->compress(BgraImage{p.data(), w, h, p.stride()}, k * 16'667, k == 0);
        }
        return q.session->meanPsnr().value_or(0);
    };
    CompressionSettings wide = settings;
    wide.ctuSize = 32;
    quality[sizeText(w, h)] = {made.session->ctuSize(), psnr(settings), psnr(wide)};
    state.counters["ctu"] = made.session->ctuSize();
    state.counters["psnr_db"] = quality[sizeText(w, h)].shipped;
    state.counters["psnr_ctu32_db"] = quality[sizeText(w, h)].ctu32;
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
    // When each video frame's last byte arrived, by number.
    std::map<std::uint32_t, Clock::time_point> arrivals() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }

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

// The real X server with each complete grab's start and end noted, in order:
// the k-th complete grab of a stream is its frame number k.
class StampingServer final : public DisplayServer {
public:
    explicit StampingServer(std::shared_ptr<DisplayServer> inner) : inner_(std::move(inner)) {}

    struct Grab {
        Clock::time_point start;
        Clock::time_point end;
    };
    std::vector<Grab> takeGrabs() {
        std::lock_guard lock(mutex_);
        return std::exchange(grabs_, {});
    }

    std::vector<std::uint32_t> onlineDisplays() override { return inner_->onlineDisplays(); }
    std::variant<std::vector<ScreenMonitor>, ServerError> offeredDisplays() override {
        return inner_->offeredDisplays();
    }
    std::uint32_t mainDisplay() override { return inner_->mainDisplay(); }
    std::optional<ScreenRect> bounds(std::uint32_t id) override { return inner_->bounds(id); }
    bool isMirrored(std::uint32_t id) override { return inner_->isMirrored(id); }
    std::unique_ptr<VirtualMonitor> createVirtualMonitor(const VirtualMonitorDescriptor& d) override {
        return inner_->createVirtualMonitor(d);
    }
    int removeStaleMonitors(const std::string& name) override { return inner_->removeStaleMonitors(name); }
    bool configureOrigin(std::uint32_t id, int x, int y) override { return inner_->configureOrigin(id, x, y); }
    std::optional<std::pair<int, int>> pointer() override { return inner_->pointer(); }
    std::unique_ptr<Subscription> watchChanges(std::function<void()> changed) override {
        return inner_->watchChanges(std::move(changed));
    }
    std::variant<std::unique_ptr<CaptureStream>, ServerError> openStream(std::uint32_t id, int width,
                                                                         int height) override {
        auto opened = inner_->openStream(id, width, height);
        if (auto* error = std::get_if<ServerError>(&opened)) return *error;
        {
            std::lock_guard lock(mutex_);
            grabs_.clear();
        }
        return std::unique_ptr<CaptureStream>(
            std::make_unique<Stamped>(std::get<std::unique_ptr<CaptureStream>>(std::move(opened)), *this));
    }

private:
    class Stamped final : public CaptureStream {
    public:
        Stamped(std::unique_ptr<CaptureStream> inner, StampingServer& server)
            : inner_(std::move(inner)), server_(server) {}
        int width() const override { return inner_->width(); }
        int height() const override { return inner_->height(); }
        std::unique_ptr<CaptureMemory> allocate(std::size_t size) override { return inner_->allocate(size); }
        void skip() override { inner_->skip(); }
        GrabResult grab(std::uint8_t* out, std::size_t stride) override {
            const auto start = Clock::now();
            GrabResult result = inner_->grab(out, stride);
            if (result.status == GrabStatus::complete) {
                std::lock_guard lock(server_.mutex_);
                server_.grabs_.push_back({start, Clock::now()});
            }
            return result;
        }

    private:
        std::unique_ptr<CaptureStream> inner_;
        StampingServer& server_;
    };

    std::shared_ptr<DisplayServer> inner_;
    std::mutex mutex_;
    std::vector<Grab> grabs_;
};

struct NoLog final : LineLog {
    void write(const std::string&) override {}
};

// The capture source as the application makes it (its own queues, a main loop,
// the encoder's pacing), over the stamping server. Its virtual monitor has one
// root pixel per captured pixel, as ffmpeg's grab sees it.
class SourceRig {
public:
    SourceRig() {
        stamps = std::make_shared<StampingServer>(displayServer);
        ScreenCaptureSource::Environment env;
        env.server = stamps;
        env.power = power;
        env.awake = std::make_shared<DisplayAwakeAssertion>(power, SerialQueue::create("kestrion.awake.wait"),
                                                            systemClock(), &log);
        env.main = &main;
        env.log = &log;
        env.waitQueue = SerialQueue::create("kestrion.source.wait");
        env.captureQueue = SerialQueue::create(ScreenCaptureSource::captureQueueLabel);
        env.clock = &systemClock();
        env.pacer = pacer;
        mainThread = std::thread([this] { main.run(); });
        std::promise<void> made;
        main.post([&] {
            source = ScreenCaptureSource::create(env);
            source->setPointScale(2.0);
            made.set_value();
        });
        made.get_future().wait();
    }
    ~SourceRig() {
        std::promise<void> dropped;
        main.post([&] {
            source.reset();
            dropped.set_value();
        });
        dropped.get_future().wait();
        main.quit();
        mainThread.join();
    }
    bool start(int w, int h, FrameSource::FrameHandler onFrame) {
        std::promise<StartResult> result;
        source->start(w, h, std::move(onFrame), [&](StartResult r) { result.set_value(std::move(r)); });
        auto future = result.get_future();
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return false;
        return std::holds_alternative<CaptureSize>(future.get());
    }
    void stop() {
        std::promise<void> done;
        source->stop([&](std::optional<SourceError>) { done.set_value(); });
        done.get_future().wait();
    }
    std::optional<ScreenRect> rect() {
        auto id = source->displayID();
        return id ? displayServer->bounds(*id) : std::nullopt;
    }

    NoLog log;
    std::shared_ptr<FakeDisplayPower> power = std::make_shared<FakeDisplayPower>();
    std::shared_ptr<FramePacer> pacer = std::make_shared<FramePacer>();
    std::shared_ptr<StampingServer> stamps;
    RunLoopExecutor main;
    std::thread mainThread;
    std::shared_ptr<ScreenCaptureSource> source;
};
std::unique_ptr<SourceRig> sourceRig;
// The virtual monitor of the last run, for ffmpeg to grab.
std::map<std::string, ScreenRect> sourceRects;

// Per-stage times of the whole path, from the stamps of every frame.
std::map<std::string, std::map<std::string, Figures>> stages;

// Grab → HEVCEncoder (its own thread, pacing the grabs) → video frame → cable
// link → read at the far end, as fast as the source grabs (60 a second at most).
void WholePath(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    if (!displayServer) {
        state.SkipWithError("no X server");
        return;
    }
    if (!sourceRig) sourceRig = std::make_unique<SourceRig>();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("no socket pair");
        return;
    }
    auto link = std::make_shared<FileDescriptorLink>(fds[0]);
    link->open([](std::vector<std::uint8_t>) {}, [](std::string) {});
    std::optional<LinkReader> reader;
    reader.emplace(fds[1]);
    auto made = HEVCEncoder::create(w, h, bitsPerSecond, sourceRig->pacer);
    if (auto* error = std::get_if<EncoderError>(&made)) {
        state.SkipWithError(error->text().c_str());
        link->close();
        reader.reset();
        ::close(fds[1]);
        return;
    }
    std::shared_ptr<HEVCEncoder> encoder = std::get<std::unique_ptr<HEVCEncoder>>(std::move(made));

    struct Stamp {
        Clock::time_point encoded;
        Clock::time_point sent;
        std::uint64_t encodeMicros = 0;
    };
    std::mutex stampMutex;
    std::map<std::uint32_t, Stamp> stamps;
    std::atomic<std::size_t> videoBytes{0};
    std::atomic<int> framesIn{0};
    const int wanted = pathFrames;

    double cpu = 0, wall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double cpu0 = cpuSeconds();
        const auto wall0 = Clock::now();
        const bool started = sourceRig->start(w, h, [&, encoder, link](const SourceFrame& frame) {
            if (framesIn.fetch_add(1) >= wanted) return;
            encoder->encode(
                frame, frame.captureMicros,
                [&, link](VideoEncoder::Output out) {
                    const auto encoded = Clock::now();
                    videoBytes += out.frame.data.size();
                    auto bytes = out.frame.frameBytes();
                    link->send(std::move(bytes));
                    std::lock_guard lock(stampMutex);
                    stamps[out.frame.number] = Stamp{encoded, Clock::now(), out.encodeMicros};
                },
                [](std::int32_t) {});
        });
        if (!started) {
            state.SkipWithError("the capture source did not start");
            break;
        }
        // The frames wanted are handed over; the encoder finishes them before it stops.
        const auto limit = Clock::now() + std::chrono::seconds(120);
        while (framesIn < wanted && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sourceRig->stop();
        encoder->invalidate();
        wall = millisSince(wall0) / 1000;
        cpu = cpuSeconds() - cpu0;
        state.ResumeTiming();
    }
    if (auto rect = sourceRig->rect()) sourceRects[sizeText(w, h)] = *rect;
    const auto grabs = sourceRig->stamps->takeGrabs();
    // The last bytes are on their way: give them a moment, then read the arrivals.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto arrivals = reader->arrivals();
    link->close();
    reader.reset();
    ::close(fds[1]);

    std::vector<double> whole, grabMs, encodeMs, linkMs;
    for (const auto& [number, stamp] : stamps) {
        if (number == 0 || number > grabs.size()) continue;
        auto arrived = arrivals.find(number);
        if (arrived == arrivals.end()) continue;
        const auto& g = grabs[number - 1];
        whole.push_back(std::chrono::duration<double, std::milli>(arrived->second - g.start).count());
        grabMs.push_back(std::chrono::duration<double, std::milli>(g.end - g.start).count());
        encodeMs.push_back(double(stamp.encodeMicros) / 1000.0);
        linkMs.push_back(std::chrono::duration<double, std::milli>(arrived->second - stamp.encoded).count());
    }
    if (whole.empty()) {
        state.SkipWithError("no frame arrived");
        return;
    }
    // The rate over the frames that made it, CPU shared out over them.
    const Figures f = figuresOf(whole, cpu, wall);
    report(state, f);
    state.counters["kbytes_per_frame"] = double(videoBytes.load()) / 1000.0 / double(whole.size());
    state.counters["grab_ms"] = percentile(grabMs, 0.5);
    state.counters["encode_ms"] = percentile(encodeMs, 0.5);
    state.counters["link_ms"] = percentile(linkMs, 0.5);
    results["whole path"][sizeText(w, h)] = f;
    auto stage = [](const std::vector<double>& v) {
        Figures s;
        s.medianMs = percentile(v, 0.5);
        s.p95Ms = percentile(v, 0.95);
        return s;
    };
    stages["grab (start → end)"][sizeText(w, h)] = stage(grabMs);
    stages["encode (hand-over → output)"][sizeText(w, h)] = stage(encodeMs);
    stages["link (output → last byte read)"][sizeText(w, h)] = stage(linkMs);
}

// The same source over a desktop nothing draws on (the animator stopped), for
// 10 s: the CPU it costs when the screen sends nothing new.
void StillDesktop(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    if (!displayServer) {
        state.SkipWithError("no X server");
        return;
    }
    if (!sourceRig) sourceRig = std::make_unique<SourceRig>();
    auto made = HEVCEncoder::create(w, h, bitsPerSecond, sourceRig->pacer);
    if (auto* error = std::get_if<EncoderError>(&made)) {
        state.SkipWithError(error->text().c_str());
        return;
    }
    std::shared_ptr<HEVCEncoder> encoder = std::get<std::unique_ptr<HEVCEncoder>>(std::move(made));
    if (animator > 0) kill(animator, SIGSTOP);
    std::atomic<int> frames{0};
    for (auto _ : state) {
        if (!sourceRig->start(w, h, [&, encoder](const SourceFrame& frame) {
                ++frames;
                encoder->encode(
                    frame, frame.captureMicros, [](VideoEncoder::Output) {}, [](std::int32_t) {});
            })) {
            state.SkipWithError("the capture source did not start");
            break;
        }
        // The first picture of a stream is always sent; the still desktop starts after it.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const int before = frames;
        const double cpu0 = cpuSeconds();
        const auto wall0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const double percent = (cpuSeconds() - cpu0) * 100 / (millisSince(wall0) / 1000);
        sourceRig->stop();
        encoder->invalidate();
        state.counters["cpu_percent_of_a_core"] = percent;
        state.counters["frames_in_10s"] = frames - before;
        stillPercent[sizeText(w, h)] = percent;
        stillFrames[sizeText(w, h)] = frames - before;
    }
    if (animator > 0) kill(animator, SIGCONT);
}

// The same monitor grabbed and encoded by ffmpeg, not paced (its grab asks for
// far more than the encoder keeps up with).
struct FfmpegRun {
    double wall = 0;
    double cpu = 0;
    bool ok = false;
    double psnr = 0; // luma, when asked for
};

// `params`: x265's own options beside log-level.
FfmpegRun runFfmpeg(const Stage& stage, int frames, const std::string& params, bool psnr = false) {
    const std::string x265 = params + (params.empty() ? "" : ":") +
                             (psnr ? std::string("psnr=1:log-level=info") : std::string("log-level=none"));
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -f x11grab -framerate 1000 -video_size " +
                                sizeText(stage.width, stage.height) + " -i " + xserver->display() + "+" +
                                std::to_string(stage.rect.x) + "," + std::to_string(stage.rect.y) + " -frames:v " +
                                std::to_string(frames) +
                                " -c:v libx265 -preset ultrafast -tune zerolatency -b:v 20M -x265-params " + x265 +
                                " -f null - 2>&1";
    FfmpegRun run;
    const double cpu0 = childCpuSeconds();
    const auto wall0 = Clock::now();
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return run;
    // "frame P:   59, Avg QP:30.45  kb/s: 1964.48   PSNR Mean: Y:40.123 …", one line per picture type.
    char line[512];
    double weighted = 0, count = 0;
    while (std::fgets(line, sizeof line, out) != nullptr) {
        const char* type = std::strstr(line, "frame ");
        const char* y = std::strstr(line, "PSNR Mean: Y:");
        if (type == nullptr || y == nullptr) continue;
        char kind = 0;
        int n = 0;
        double value = 0;
        if (std::sscanf(type, "frame %c: %d", &kind, &n) == 2 && std::sscanf(y, "PSNR Mean: Y:%lf", &value) == 1) {
            weighted += value * n;
            count += n;
        }
    }
    const int status = pclose(out);
    run.wall = millisSince(wall0) / 1000;
    run.cpu = childCpuSeconds() - cpu0;
    run.ok = status == 0;
    run.psnr = count > 0 ? weighted / count : 0;
    return run;
}

// ffmpeg's figure is the wall time per frame between a short and a long run
// (start-up removed): with one frame thread, one frame is in flight and that is
// its latency; with its defaults (three frame threads) it is throughput.
// x11grab's frame rate (1000, so that the grab never waits) tells x265 to spread
// the bit rate over 1000 images a second; `fps=60` gives it our budget per image.
// Variant 0: defaults; 1: one frame thread; 2: one frame thread, x11grab's rate.
void FfmpegX11grab(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const int variant = int(state.range(2));
    const std::string params = variant == 0 ? "fps=60" : variant == 1 ? "fps=60:frame-threads=1" : "frame-threads=1";
    const std::string name = variant == 0   ? "ffmpeg defaults"
                             : variant == 1 ? "ffmpeg frame-threads=1"
                                            : "ffmpeg frame-threads=1, 1000 images/s budget";
    Stage* stage = stageFor(state, w, h);
    if (!stage) return;
    for (auto _ : state) {
        const FfmpegRun shortRun = runFfmpeg(*stage, ffmpegShort, params);
        const FfmpegRun longRun = runFfmpeg(*stage, ffmpegLong, params);
        if (!shortRun.ok || !longRun.ok) {
            state.SkipWithError("ffmpeg failed (x11grab and libx265 are needed)");
            return;
        }
        const double frames = ffmpegLong - ffmpegShort;
        const double wall = std::max(1e-6, longRun.wall - shortRun.wall);
        Figures f;
        f.medianMs = f.p95Ms = wall * 1000 / frames; // a mean: ffmpeg gives no per-frame times
        f.fps = frames / wall;
        f.cpuMsPerFrame = std::max(0.0, longRun.cpu - shortRun.cpu) * 1000 / frames;
        state.counters["mean_ms"] = f.medianMs;
        state.counters["fps"] = f.fps;
        state.counters["cpu_ms_per_frame"] = f.cpuMsPerFrame;
        results[name][sizeText(w, h)] = f;
        if (variant == 1) {
            ffmpegPsnr[sizeText(w, h)] = runFfmpeg(*stage, 60, params, true).psnr;
            state.counters["psnr_db"] = ffmpegPsnr[sizeText(w, h)];
        }
    }
}

// Size by size, every stage and then the references, so that the two sides of a
// comparison run minutes apart at most on a machine whose load drifts.
void registerAll() {
    for (const auto& [w, h] : {std::pair{1920, 1080}, std::pair{2732, 2048}}) {
        benchmark::RegisterBenchmark("Capture", Capture)->Args({w, h})->Iterations(200)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("ColourConversion", ColourConversion)
            ->Args({w, h})
            ->Iterations(200)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("Encode", Encode)->Args({w, h})->Iterations(200)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("FfmpegX11grab", FfmpegX11grab)
            ->Args({w, h, 1})
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("WholePath", WholePath)
            ->Args({w, h})
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("FfmpegX11grab", FfmpegX11grab)
            ->Args({w, h, 0})
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("FfmpegX11grab", FfmpegX11grab)
            ->Args({w, h, 2})
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("StillDesktop", StillDesktop)
            ->Args({w, h})
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

void printTable() {
    std::printf("\n| stage | size | median ms | p95 ms | frames/s | CPU ms/frame |\n|---|---|---|---|---|---|\n");
    for (const char* stage : {"capture", "conversion", "encode", "whole path", "ffmpeg frame-threads=1",
                              "ffmpeg defaults", "ffmpeg frame-threads=1, 1000 images/s budget"}) {
        auto it = results.find(stage);
        if (it == results.end()) continue;
        for (const auto& [size, f] : it->second)
            std::printf("| %s | %s | %.2f | %.2f | %.1f | %.2f |\n", stage, size.c_str(), f.medianMs, f.p95Ms, f.fps,
                        f.cpuMsPerFrame);
    }
    std::printf("\n| whole path, per stage | size | median ms | p95 ms |\n|---|---|---|---|\n");
    for (const auto& [stage, sizes] : stages)
        for (const auto& [size, f] : sizes)
            std::printf("| %s | %s | %.2f | %.2f |\n", stage.c_str(), size.c_str(), f.medianMs, f.p95Ms);
    std::printf(
        "\n| size | CTU | PSNR shipped dB | PSNR 32-pixel CTUs dB | PSNR ffmpeg dB | still desktop %% of a core "
        "| frames in 10 s still |\n|---|---|---|---|---|---|---|\n");
    for (const auto& [size, q] : quality)
        std::printf("| %s | %d | %.2f | %.2f | %.2f | %.2f | %d |\n", size.c_str(), q.ctu, q.shipped, q.ctu32,
                    ffmpegPsnr[size], stillPercent[size], stillFrames[size]);
    auto ours = results.find("whole path");
    if (ours == results.end()) return;
    auto mean = [](const char* name, const std::string& size) -> const Figures* {
        auto it = results.find(name);
        if (it == results.end()) return nullptr;
        auto f = it->second.find(size);
        return f == it->second.end() ? nullptr : &f->second;
    };
    for (const auto& [size, f] : ours->second) {
        const Figures* one = mean("ffmpeg frame-threads=1", size);
        const Figures* starved = mean("ffmpeg frame-threads=1, 1000 images/s budget", size);
        const Figures* three = mean("ffmpeg defaults", size);
        if (!one || !starved || !three || one->medianMs <= 0 || starved->medianMs <= 0 || three->fps <= 0) continue;
        std::printf("%s: whole path median %.2f p95 %.2f | one frame in flight %.2f ratio %.2f | "
                    "one frame in flight at 1000 images/s %.2f ratio %.2f | frames/s %.1f against defaults %.1f "
                    "ratio %.2f | CPU per frame ratio %.2f\n",
                    size.c_str(), f.medianMs, f.p95Ms, one->medianMs, f.medianMs / one->medianMs, starved->medianMs,
                    f.medianMs / starved->medianMs, f.fps, three->fps, f.fps / three->fps,
                    one->cpuMsPerFrame > 0 ? f.cpuMsPerFrame / one->cpuMsPerFrame : 0.0);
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

    sourceRig.reset();
    current.reset();
    displayServer.reset();
    if (animator > 0) {
        kill(animator, SIGKILL);
        waitpid(animator, nullptr, 0);
    }
    xserver.reset();
    return 0;
}
