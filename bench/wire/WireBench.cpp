#include "kit/MessageParser.h"
#include "kit/ProtocolV1.h"
#include "kit/VideoFrame.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

using namespace kestrion;

namespace {

constexpr std::size_t videoBytes = 1 << 20;
constexpr std::size_t touchBytes = 22;

std::vector<std::uint8_t> videoFrameBytes() {
    const VideoFrame frame{1, 1'000'000, true, std::vector<std::uint8_t>(videoBytes, 0x5A)};
    return frame.frameBytes();
}

std::vector<std::uint8_t> touchFrames(std::size_t count) {
    const std::vector<std::uint8_t> frame = ProtocolV1::frame(MessageType::touch, 0,
                                                              std::vector<std::uint8_t>(touchBytes, 7));
    std::vector<std::uint8_t> all;
    all.reserve(frame.size() * count);
    for (std::size_t i = 0; i < count; ++i) all.insert(all.end(), frame.begin(), frame.end());
    return all;
}

// Framing one 1 MB key frame as the engine sends it.
void BM_FrameVideo1MB(benchmark::State& state) {
    const VideoFrame frame{1, 1'000'000, true, std::vector<std::uint8_t>(videoBytes, 0x5A)};
    for (auto _ : state) {
        auto bytes = frame.frameBytes();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (videoBytes + 20)));
}
BENCHMARK(BM_FrameVideo1MB);

// Parsing a 1 MB frame as it comes off a link, in chunks of the given size.
void BM_ParseVideo1MB(benchmark::State& state) {
    const std::vector<std::uint8_t> stream = videoFrameBytes();
    const auto chunk = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        MessageParser parser;
        std::size_t messages = 0;
        for (std::size_t at = 0; at < stream.size(); at += chunk)
            messages += parser.feed(std::span(stream).subspan(at, std::min(chunk, stream.size() - at))).messages.size();
        if (messages != 1) state.SkipWithError("frame lost");
        benchmark::DoNotOptimize(messages);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ParseVideo1MB)->Arg(16 * 1024)->Arg(64 * 1024)->Arg(videoBytes + 20);

void BM_FrameTouch22(benchmark::State& state) {
    const std::vector<std::uint8_t> payload(touchBytes, 7);
    for (auto _ : state) {
        auto bytes = ProtocolV1::frame(MessageType::touch, 0, payload);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (touchBytes + 8)));
}
BENCHMARK(BM_FrameTouch22);

// One touch frame per chunk, as a quiet link delivers them.
void BM_ParseTouch22(benchmark::State& state) {
    const std::vector<std::uint8_t> frame = touchFrames(1);
    MessageParser parser;
    for (auto _ : state) {
        auto messages = parser.feed(frame).messages;
        benchmark::DoNotOptimize(messages.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_ParseTouch22);

// Many touch frames in one chunk: bytes per second must stay flat as the
// chunk grows (consumed frames are not moved one by one).
void BM_ParseTouch22Batch(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> chunk = touchFrames(count);
    chunk.push_back(0x51); // a frame's first byte stays buffered
    for (auto _ : state) {
        MessageParser parser;
        auto messages = parser.feed(chunk).messages;
        if (messages.size() != count) state.SkipWithError("frames lost");
        benchmark::DoNotOptimize(messages.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_ParseTouch22Batch)->RangeMultiplier(8)->Range(8, 32768);

} // namespace

BENCHMARK_MAIN();
