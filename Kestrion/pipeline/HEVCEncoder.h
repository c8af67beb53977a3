#pragma once

#include "Kestrion/pipeline/FramePacer.h"
#include "Kestrion/pipeline/VideoEncoder.h"
#include "platform/clock/Clock.h"
#include "platform/video/CompressionSession.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <variant>

namespace kestrion {

// HEVC for the screen, tuned for latency: no reordering, 60 images per second
// expected, a key frame at least every 5 s and on demand. Images are encoded on
// the encoder's own thread, so encode() returns at once.
class HEVCEncoder final : public VideoEncoder {
public:
    using EncoderError = kestrion::EncoderError;
    using SessionMaker = std::function<SessionCreation(const CompressionSettings&)>;

    static constexpr int framesPerSecond = 60;
    static constexpr int keyFrameIntervalFrames = 300;
    static constexpr std::uint64_t keyFrameIntervalMicros = 5'000'000;
    // x265's pool and the colour conversion's threads, from bench/encode's
    // EncodeChoice at 1920 × 1080 (16-pixel CTUs, 15 cores): 2 threads 37 ms an
    // image, 4 about 23, 6 about 18, 8 about 16.5, all 15 about 16.5 but 15 %
    // more CPU per image. Four conversion bands halve the conversion (1.1 → 0.5 ms).
    static constexpr int poolThreads = 8;
    static constexpr int conversionThreads = 4;

    // The compressor's settings for a display of this size: what the encoder
    // runs with, and what the benchmarks measure.
    static CompressionSettings sessionSettings(int width, int height, std::int64_t bitsPerSecond);

    // An EncoderError when neither the low-latency session nor a plain one can
    // be made; its status is the second attempt's.
    // The encoder tells `pacer` (the shared one by default) when it is busy.
    static std::variant<std::unique_ptr<HEVCEncoder>, EncoderError>
    create(int width, int height, std::int64_t bitsPerSecond, std::shared_ptr<FramePacer> pacer = FramePacer::shared());
    // With another compressor and clock (tests).
    static std::variant<std::unique_ptr<HEVCEncoder>, EncoderError>
    create(int width, int height, std::int64_t bitsPerSecond, const SessionMaker& maker, const Clock& clock,
           std::shared_ptr<FramePacer> pacer = nullptr);
    ~HEVCEncoder() override;
    HEVCEncoder(const HEVCEncoder&) = delete;
    HEVCEncoder& operator=(const HEVCEncoder&) = delete;

    void encode(const SourceFrame& image, std::uint64_t presentationMicros, OutputHandler output,
                FailureHandler failure) override;
    void requestKeyFrame() override;
    void invalidate() override;

    int width() const override { return width_; }
    int height() const override { return height_; }

private:
    HEVCEncoder(int width, int height, std::unique_ptr<CompressionSession> session, const Clock& clock,
                std::shared_ptr<FramePacer> pacer);

    // Shared with the encoder's thread, so that the thread may outlive the
    // object when its last owner lets go of it from inside a callback.
    struct Core;
    int width_;
    int height_;
    std::shared_ptr<Core> core_;
    std::thread thread_;
};

} // namespace kestrion
