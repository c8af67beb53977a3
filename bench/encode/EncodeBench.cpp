// Colour conversion and HEVC encoding per image at the screen's sizes, with the
// encoder's own x265 settings, beside ffmpeg's libx265 (ultrafast, zerolatency)
// fed the same synthetic BGRA images, so that the two can be compared in one run.
#include "Kestrion/pipeline/HEVCEncoder.h"
#include "platform/video/ColourConversion.h"
#include "platform/video/CompressionSession.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace kestrion;

// The -b:v 20M in the ffmpeg command is the same rate written by hand; change both together or the
// comparison is no longer like for like.
constexpr std::int64_t bitsPerSecond = 20'000'000;
// The runs cycle through these images, so image 16 is image 0 again and the window jumps back to
// its start.
constexpr int distinctImages = 16;

// Desktop-like content: flat areas, text-like stripes and a window that moves.
std::vector<std::vector<std::uint8_t>> syntheticImages(int width, int height) {
    // The whole set is held in memory before a clock starts. At 2732 × 2048 one image takes
    // 22,380,544 bytes, so sixteen take about 358 MB.
    std::vector<std::vector<std::uint8_t>> images;
    for (int f = 0; f < distinctImages; ++f) {
        std::vector<std::uint8_t> px(std::size_t(width) * height * 4);
        // The window is half the image on each side and its corner stays in the top left half, so
        // it never crosses an edge. Image 15 at 1920 × 1080 puts it at (555, 345). Both sides must
        // be at least 2, or the remainder divides by zero.
        const int wx = (f * 37) % (width / 2), wy = (f * 23) % (height / 2);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = &px[(std::size_t(y) * width + x) * 4];
                // The background runs from 40 to at most 138 (40 + 59 + 39), so it fits a byte.
                std::uint8_t v = std::uint8_t(40 + (x * 60) / width + (y * 40) / height);
                if (x >= wx && x < wx + width / 2 && y >= wy && y < wy + height / 2) {
                    // Three rows in eighteen carry dashes, dark for 8 pixels out of 14. Adding f
                    // moves the dashes two pixels to the left per image, on top of the window's
                    // own movement.
                    v = ((y / 3) % 6 == 0 && (x / 2 + f) % 7 < 4) ? 20 : 235;
                }
                p[0] = v;
                // Blue keeps v, while green and red have their low five bits changed by the
                // 32-pixel column and row band. This gives the conversion real colour to work on
                // instead of plain grey.
                p[1] = std::uint8_t(v ^ ((x >> 5) & 0x1f));
                p[2] = std::uint8_t(v ^ ((y >> 5) & 0x1f));
                p[3] = 255;
            }
        }
        images.push_back(std::move(px));
    }
    return images;
}

// Counts the time of all the process's threads, so a difference can exceed the wall time when
// several work at once.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The system adds a child's time here once the child has ended and been waited for, so the second
// reading must come after pclose.
double childCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Takes the nearest rank without interpolating, and sorts its own copy so the caller's order is
// kept. With 300 values, q = 0.95 gives 284.05 + 0.5, cut to index 284.
double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))];
}

// The median and p95 come from the per-image times, but fps comes from the wall time around the
// whole loop, so it also bears the small cost between images.
void report(benchmark::State& state, const std::vector<double>& ms, double cpu, double wall) {
    state.counters["median_ms"] = percentile(ms, 0.5);
    state.counters["p95_ms"] = percentile(ms, 0.95);
    state.counters["fps"] = wall > 0 ? double(ms.size()) / wall : 0;
    state.counters["cpu_ms_per_frame"] = ms.empty() ? 0 : cpu * 1000 / double(ms.size());
}

// Filled by Encode and FfmpegReference and read by main after the runs. A repeated run of one size
// overwrites its earlier figure.
std::map<std::string, double> ourFps;
std::map<std::string, double> ffmpegFps;

std::string key(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

void ColourConversion(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    auto images = syntheticImages(w, h);
    I420Picture out;
    std::vector<double> ms;
    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // One output picture serves the whole loop, and the images are built before the clocks
        // start.
        bool ok = convertBgraToI420(BgraImage{images[i++ % images.size()].data(), w, h, std::size_t(w) * 4}, out);
        benchmark::DoNotOptimize(ok);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    report(state, ms, cpuSeconds() - cpu0,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
}

// Conversion and compression of one image, as the encoder's thread does it.
void Encode(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    auto images = syntheticImages(w, h);
    const CompressionSettings settings = HEVCEncoder::sessionSettings(w, h, bitsPerSecond);
    // Made before the clocks are read, so the session's set-up is not in the figures, unlike
    // ffmpeg's start-up.
    SessionCreation made = makeHevcSession(settings);
    if (!made.session) {
        state.SkipWithError("no x265 session");
        return;
    }
    std::vector<double> ms;
    std::size_t bytes = 0;
    const double cpu0 = cpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    std::int64_t n = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // Times advance by 16,667 µs, about a sixtieth of a second, so image 3 is at 50,001. The
        // last argument is true for the first image alone.
        CompressionResult r = made.session->compress(
            BgraImage{images[std::size_t(n) % images.size()].data(), w, h, std::size_t(w) * 4}, n * 16'667, n == 0);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        // A call may return no image; it adds no bytes but still counts in n, which divides the
        // average.
        if (r.image) bytes += r.image->data.size();
        ++n;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    report(state, ms, cpuSeconds() - cpu0, wall);
    // For scale, 20 Mbit/s at 60 images per second allows about 41.7 kB per image.
    state.counters["kbytes_per_frame"] = n ? double(bytes) / 1000.0 / double(n) : 0;
    ourFps[key(w, h)] = wall > 0 ? double(n) / wall : 0;
}

// The choices behind the shipped settings, one at a time from them: CTU size,
// x265's pool and the conversion's threads. Time per image, then the PSNR of a
// second pass (measuring it costs time of its own).
void EncodeChoice(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    CompressionSettings settings = HEVCEncoder::sessionSettings(w, h, bitsPerSecond);
    settings.ctuSize = int(state.range(2));
    settings.poolThreads = int(state.range(3));
    settings.conversionThreads = int(state.range(4));
    auto images = syntheticImages(w, h);
    // Each call makes a new session, so the two passes share no encoder state. An empty result
    // means the session was refused; a missing PSNR becomes 0, which still counts as success.
    auto run = [&](CompressionSettings s, std::vector<double>* ms) -> std::optional<double> {
        SessionCreation made = makeHevcSession(s);
        if (!made.session) return std::nullopt;
        for (int n = 0; n < 120; ++n) {
            const auto t0 = std::chrono::steady_clock::now();
            made.session->compress(BgraImage{images[std::size_t(n) % images.size()].data(), w, h, std::size_t(w) * 4},
                                   n * 16'667, n == 0);
            if (ms)
                ms->push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        return made.session->meanPsnr().value_or(0);
    };
    for (auto _ : state) {
        std::vector<double> ms;
        const double cpu0 = cpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        if (!run(settings, &ms)) {
            state.SkipWithError("x265 refused these settings");
            return;
        }
        // Reported before the quality pass so that its time stays out of these counters. The
        // session's creation is inside the wall and CPU time, but not in the per-image times.
        report(state, ms, cpuSeconds() - cpu0,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count());
        CompressionSettings measured = settings;
        measured.measureQuality = true;
        state.counters["psnr_db"] = run(measured, nullptr).value_or(0);
    }
}

// The same images piped into ffmpeg's libx265. The time covers the whole run
// (start-up included), so the per-image figures are averages.
void FfmpegReference(benchmark::State& state) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const int frames = int(state.range(2));
    auto images = syntheticImages(w, h);
    // Raw video has no header, so size, pixel format and rate must be given here. The null output
    // discards the result, leaving no file writing to time.
    const std::string command = "ffmpeg -hide_banner -loglevel error -f rawvideo -pix_fmt bgra -s " +
                                std::to_string(w) + "x" + std::to_string(h) +
                                " -r 60 -i - -c:v libx265 -preset ultrafast -tune zerolatency -b:v 20M"
                                " -x265-params log-level=none -f null -";
    for (auto _ : state) {
        const double cpu0 = childCpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        FILE* pipe = popen(command.c_str(), "w");
        if (pipe == nullptr) {
            state.SkipWithError("ffmpeg did not start");
            return;
        }
        for (int f = 0; f < frames; ++f) {
            const auto& img = images[std::size_t(f) % images.size()];
            if (std::fwrite(img.data(), 1, img.size(), pipe) != img.size()) break;
        }
        // Closing the pipe tells ffmpeg that the input has ended, then waits for it to finish. The
        // wall time is read afterwards so that it includes the images still being encoded.
        const int status = pclose(pipe);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        if (status != 0) {
            state.SkipWithError("ffmpeg failed (is libx265 in this ffmpeg?)");
            return;
        }
        const double cpu = childCpuSeconds() - cpu0;
        state.counters["mean_ms"] = wall * 1000 / frames;
        state.counters["fps"] = frames / wall;
        state.counters["cpu_ms_per_frame"] = cpu * 1000 / frames;
        ffmpegFps[key(w, h)] = frames / wall;
    }
}

BENCHMARK(ColourConversion)->Args({1920, 1080})->Args({2732, 2048})->Unit(benchmark::kMillisecond);
// 300 iterations match the 300 images given to ffmpeg, five seconds of video at 60 per second.
BENCHMARK(Encode)->Args({1920, 1080})->Args({2732, 2048})->Iterations(300)->Unit(benchmark::kMillisecond);
// CTU size, pool threads (0: x265's choice), conversion threads.
BENCHMARK(EncodeChoice)
    ->ArgsProduct({{1920}, {1080}, {16, 32}, {8}, {4}})
    ->ArgsProduct({{1920}, {1080}, {16}, {4, 6, 0}, {4}})
    ->ArgsProduct({{1920}, {1080}, {16}, {8}, {1, 2}})
    ->ArgsProduct({{2732}, {2048}, {32, 64}, {8}, {4}})
    ->ArgsProduct({{2732}, {2048}, {32}, {4, 6, 0}, {4}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// One iteration already pipes the whole set of frames, so the library must not repeat it to reach
// its minimum time.
BENCHMARK(FfmpegReference)
    ->Args({1920, 1080, 300})
    ->Args({2732, 2048, 300})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

// Written out instead of using the library's macro because the ratios can be printed only once
// both maps are filled.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const auto& [size, ours] : ourFps) {
        auto it = ffmpegFps.find(size);
        // A size without an ffmpeg figure, filtered out or failed, prints no ratio. Above 1.00
        // means this encoder was faster.
        if (it == ffmpegFps.end() || it->second <= 0) continue;
        std::printf("%s: encoder %.1f images/s, ffmpeg libx265 %.1f images/s, ratio %.2f\n", size.c_str(), ours,
                    it->second, ours / it->second);
    }
    return 0;
}
