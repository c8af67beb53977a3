#pragma once

#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kestrion {

// 32-bit BGRA pixels (B, G, R, A in memory), rows `stride` bytes apart.
struct BgraImage {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
};

struct CompressionSettings {
    int width = 0;
    int height = 0;
    std::int64_t bitsPerSecond = 0;
    int framesPerSecond = 60;
    // A key frame at least this often, in images.
    int maxKeyFrameInterval = 300;
    // Low-latency rate control; a second attempt goes without it.
    bool lowLatency = true;
    // Coding-tree unit size in pixels; 0: the smallest x265 accepts for the size.
    int ctuSize = 0;
    // Threads of x265's pool; 0: x265's own choice (every core).
    int poolThreads = 0;
    // Threads of the colour conversion (the encoding thread included).
    int conversionThreads = 1;
    // Keeps the picture's PSNR against the source (costs time: benchmarks only).
    bool measureQuality = false;

    bool operator==(const CompressionSettings&) const = default;
};

struct CompressedImage {
    // Length-prefixed NAL units (4-byte big-endian lengths).
    std::vector<std::uint8_t> data;
    bool isKeyFrame = false;
};

struct CompressionResult {
    std::int32_t status = 0;              // 0, or why the image was refused
    std::optional<CompressedImage> image; // none: accepted but nothing came out
};

// One HEVC encoding session of a fixed size. Not thread-safe: one caller at a time.
class CompressionSession {
public:
    virtual ~CompressionSession() = default;
    // VPS, SPS, PPS without length prefixes, in that order.
    virtual const std::vector<std::vector<std::uint8_t>>& parameterSets() const = 0;
    virtual CompressionResult compress(const BgraImage& image, std::int64_t presentationMicros, bool forceKeyFrame) = 0;
    // The coding-tree unit size in use; 0 when the compressor has none.
    virtual int ctuSize() const { return 0; }
    // Mean luma PSNR of the pictures so far, in dB, when measured.
    virtual std::optional<double> meanPsnr() const { return std::nullopt; }
};

struct SessionCreation {
    std::int32_t status = 0;
    std::unique_ptr<CompressionSession> session;
};

// Status codes of this layer.
namespace compression {
inline constexpr std::int32_t presetRefused = -1;
inline constexpr std::int32_t parameterRefused = -2;
inline constexpr std::int32_t openFailed = -3;
inline constexpr std::int32_t headersFailed = -4;
inline constexpr std::int32_t badImage = -10;
inline constexpr std::int32_t encodeFailed = -11;
} // namespace compression

// x265 with the settings given; colour conversion by libyuv. With no CTU size
// given, 16 is asked first: x265 refuses it where the level it picks (from the
// picture size and rate) forbids 16×16 blocks, and 32 is taken then.
// The last session let go of is kept, threads and all, for `idleSessionLimit`,
// and handed to the next caller with the same settings (unless it measures
// quality): it goes on with the same parameter sets, and its next image is
// whatever the caller asks for, so a new stream starts with a forced key frame
// as any first image does.
SessionCreation makeHevcSession(const CompressionSettings& settings);

inline constexpr std::chrono::minutes idleSessionLimit{5};
// How long a session let go of waits for the next caller, and the queue that
// times its closing (one of its own unless set; tests give a manual one).
void keepIdleSessionFor(std::chrono::nanoseconds limit, std::shared_ptr<DispatchQueue> timer);

} // namespace kestrion
