#pragma once

#include "kit/VideoConfig.h"
#include "kit/VideoFrame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace kestrion {

struct SourceFrame;

// Turns captured images into video for the screen. The engine makes one per
// display with the capture size, encodes fresh and resent images, forces key
// frames on request and invalidates the encoder when the display ends.
class VideoEncoder {
public:
    struct Output {
        VideoConfig config;
        VideoFrame frame;
        // From the hand-over to the compressor until the output was ready.
        std::uint64_t encodeMicros = 0;
    };
    using OutputHandler = std::function<void(Output)>;
    using FailureHandler = std::function<void(std::int32_t status)>;

    virtual ~VideoEncoder() = default;

    // Returns at once. For each image `output` or `failure` runs at most once, on
    // the encoder's own thread (or the caller's, for an immediate refusal); an
    // image that produced nothing runs neither. After invalidate() nothing runs.
    virtual void encode(const SourceFrame& image, std::uint64_t presentationMicros, OutputHandler output,
                        FailureHandler failure) = 0;
    // The next encoded image is a key frame.
    virtual void requestKeyFrame() = 0;
    // Finishes the images already handed over, then stops; later encodes do nothing.
    virtual void invalidate() = 0;

    virtual int width() const = 0;
    virtual int height() const = 0;
};

// Raised when no encoder can be made; text "create(<status>)".
class EncoderError final : public std::runtime_error {
public:
    explicit EncoderError(std::int32_t status);
    std::int32_t status() const { return status_; }

private:
    std::int32_t status_;
};

// How the engine makes an encoder for a display: width, height, bits per second.
// May throw EncoderError.
using VideoEncoderMaker = std::function<std::unique_ptr<VideoEncoder>(int, int, std::int64_t)>;

// Makes HEVCEncoders.
VideoEncoderMaker hevcEncoderMaker();

} // namespace kestrion
