/*
 * Forwards each encoder call unchanged to a shared inner encoder. Whoever owns the wrapper can
 * destroy it while another holder goes on using the inner one. The inner pointer is used
 * unchecked, so it must not be null.
 */
#pragma once

#include "Kestrion/pipeline/VideoEncoder.h"

#include <memory>

namespace kestrion::test {

// Hands everything to an encoder the test also holds.
class KeptEncoder final : public VideoEncoder {
public:
    explicit KeptEncoder(std::shared_ptr<VideoEncoder> inner) : inner_(std::move(inner)) {}
    void encode(const SourceFrame& image, std::uint64_t presentationMicros, OutputHandler output,
                FailureHandler failure) override {
        inner_->encode(image, presentationMicros, std::move(output), std::move(failure));
    }
    void requestKeyFrame() override { inner_->requestKeyFrame(); }
    void invalidate() override { inner_->invalidate(); }
    int width() const override { return inner_->width(); }
    int height() const override { return inner_->height(); }

private:
    std::shared_ptr<VideoEncoder> inner_;
};

} // namespace kestrion::test
