#pragma once

#include "Kestrion/pipeline/SourceFrame.h"
#include "Kestrion/pipeline/VideoEncoder.h"
#include "kit/VideoConfig.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kestrion {

class MeasurementLog;

// The images of one display on their way to the screen: the encoder, the last
// image and whether it is owed again, the configuration the screen was sent, the
// capture times the screen's frame reports refer to, the first report, the
// encoder's refusals in a row and the spacing of served key-frame requests.
// Used on the engine queue only; what goes on the wire is the engine's.
class VideoDelivery final {
public:
    using Date = std::chrono::system_clock::time_point;

    // An image is encoded while at most this many bytes wait on the link.
    static constexpr std::size_t pendingByteLimit = 4'000'000;
    // Capture times kept for the screen's frame reports.
    static constexpr std::uint32_t recentCaptureLimit = 600;

    explicit VideoDelivery(MeasurementLog& log);
    // Nothing the encoder still holds may come back.
    ~VideoDelivery();
    VideoDelivery(const VideoDelivery&) = delete;
    VideoDelivery& operator=(const VideoDelivery&) = delete;

    bool hasEncoder() const { return encoder_ != nullptr; }
    // A previous encoder is invalidated first, so nothing of it comes back.
    void use(std::unique_ptr<VideoEncoder> encoder);

    // A captured image: true when it is to be encoded now; false when too many
    // bytes wait on the link, and the last image goes once it has drained.
    bool admit(const SourceFrame& frame, Date now, std::size_t pendingBytes);
    // The last image again, stamped anew, once it is owed and 0.1 s old (a date
    // stepped back counts as due) and the link has room.
    std::optional<SourceFrame> resendDue(Date now, std::uint64_t monotonicMicros, std::size_t pendingBytes);
    void encode(const SourceFrame& frame, std::uint64_t presentationMicros, VideoEncoder::OutputHandler output,
                VideoEncoder::FailureHandler failure);

    // What an encoded image needs before it goes.
    enum class Config {
        unchanged, // the screen has its configuration
        send,      // a key frame with a new configuration: send it first (now recorded as sent)
        wait,      // a new configuration without a key frame: dropped, a key frame is asked for
    };
    Config configFor(const VideoEncoder::Output& output);
    // The image went: the refusals in a row end, its capture time is kept for the report.
    void delivered(std::uint32_t number, std::uint64_t captureMicros);

    // A key frame, and the last image again.
    void askKeyFrame();
    // The screen asked for a key frame: served while `displaying`, at most every 0.9 s.
    void keyFrameRequested(Date now, bool displaying);

    // When image `number` was captured, if still kept.
    std::optional<std::uint64_t> captureOf(std::uint32_t number) const;
    bool firstFrameReported() const { return firstFrameReported_; }
    // True for the first report of a display only.
    bool firstReport();

    // The encoder refused an image; the reason to fail the display after five in a row.
    std::optional<std::string> refused(std::int32_t status);

    // The source restarts: a new encoder comes, the screen is sent its configuration again.
    void restart();
    // What a display leaves behind: no encoder, no image, no report expected.
    void drop();
    // A new encoder has refused nothing yet.
    void clearRefusals() { encodeFailures_ = 0; }

private:
    void dropEncoder();
    void rememberCapture(std::uint32_t number, std::uint64_t captureMicros);

    MeasurementLog& log_;
    std::shared_ptr<VideoEncoder> encoder_;
    std::optional<SourceFrame> lastFrame_;
    Date lastFrameAt_{};
    bool resendNeeded_ = false;
    std::optional<VideoConfig> sentConfig_;
    bool firstFrameReported_ = false;
    std::int64_t encodeFailures_ = 0;
    Date lastKeyFrameServed_{};
    std::int64_t keyFrameRequestsIgnored_ = 0;
    std::map<std::uint32_t, std::uint64_t> recentCaptures_;
};

} // namespace kestrion
