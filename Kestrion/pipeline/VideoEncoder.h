#pragma once

#include "kit/VideoConfig.h"
#include "kit/VideoFrame.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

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

// Why no encoder could be made: the status of the failed creation.
struct EncoderError {
    std::int32_t status = 0;
    // "create(<status>)", as logs write it.
    std::string text() const { return "create(" + std::to_string(status) + ")"; }
    bool operator==(const EncoderError&) const = default;
};

// An encoder, or why there is none.
using EncoderCreation = std::variant<std::unique_ptr<VideoEncoder>, EncoderError>;

// How the engine makes an encoder for a display: width, height, bits per second.
using VideoEncoderMaker = std::function<EncoderCreation(int, int, std::int64_t)>;

// Makes HEVCEncoders.
VideoEncoderMaker hevcEncoderMaker();

} // namespace kestrion
