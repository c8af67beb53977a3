#include "Kestrion/pipeline/PassThroughEncoder.h"

#include "Kestrion/pipeline/SourceFrame.h"
#include "platform/video/CompressionSession.h"

namespace kestrion {

PassThroughEncoder::PassThroughEncoder(int width, int height) : width_(width), height_(height) {}

VideoEncoderMaker PassThroughEncoder::maker() {
    return [](int width, int height, std::int64_t) -> EncoderCreation {
        return std::make_unique<PassThroughEncoder>(width, height);
    };
}

void PassThroughEncoder::encode(const SourceFrame& image, std::uint64_t, OutputHandler output, FailureHandler failure) {
    std::unique_lock<std::mutex> guard(lock_);
    if (!valid_) return;
    std::int32_t refusal = 0;
    if (!image.pixels || image.pixels->width() != width_ || image.pixels->height() != height_) {
        refusal = compression::badImage;
    } else if (!refusals_.empty()) {
        refusal = refusals_.front();
        refusals_.pop_front();
    }
    if (refusal != 0) {
        guard.unlock();
        if (failure) failure(refusal);
        return;
    }
    const bool key = forceKeyFrame_;
    forceKeyFrame_ = false;
    guard.unlock();

    Output out;
    out.config = VideoConfig(width_, height_, {formatTag});
    out.frame.number = image.number;
    out.frame.captureMicros = image.captureMicros;
    out.frame.isKeyFrame = key;
    const std::size_t row = std::size_t(width_) * 4;
    out.frame.data.reserve(row * std::size_t(height_));
    for (int y = 0; y < height_; ++y) {
        const std::uint8_t* start = image.pixels->data() + std::size_t(y) * image.pixels->stride();
        out.frame.data.insert(out.frame.data.end(), start, start + row);
    }
    if (output) output(std::move(out));
}

void PassThroughEncoder::requestKeyFrame() {
    std::lock_guard<std::mutex> guard(lock_);
    forceKeyFrame_ = true;
}

void PassThroughEncoder::invalidate() {
    std::lock_guard<std::mutex> guard(lock_);
    valid_ = false;
}

void PassThroughEncoder::refuseNext(std::int32_t status) {
    std::lock_guard<std::mutex> guard(lock_);
    refusals_.push_back(status);
}

bool PassThroughEncoder::isValid() const {
    std::lock_guard<std::mutex> guard(lock_);
    return valid_;
}

} // namespace kestrion
