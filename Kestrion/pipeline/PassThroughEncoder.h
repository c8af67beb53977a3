#pragma once

#include "Kestrion/pipeline/VideoEncoder.h"

#include <deque>
#include <mutex>

namespace kestrion {

// An encoder that hands the pixels over as they are (packed BGRA rows), with a
// made-up configuration: for engine tests and tools that need no real video.
// Outputs and refusals run on the caller's thread, during encode().
class PassThroughEncoder final : public VideoEncoder {
public:
    // The one parameter set of its configuration.
    static inline const std::vector<std::uint8_t> formatTag{'B', 'G', 'R', 'A'};

    PassThroughEncoder(int width, int height);

    void encode(const SourceFrame& image, std::uint64_t presentationMicros, OutputHandler output,
                FailureHandler failure) override;
    void requestKeyFrame() override;
    void invalidate() override;
    int width() const override { return width_; }
    int height() const override { return height_; }

    // The next encoded images are refused with these statuses, one each.
    void refuseNext(std::int32_t status);
    bool isValid() const;

    static VideoEncoderMaker maker();

private:
    int width_;
    int height_;
    mutable std::mutex lock_;
    bool valid_ = true;
    bool forceKeyFrame_ = true;
    std::deque<std::int32_t> refusals_;
};

} // namespace kestrion
