#include "Kestrion/engine/VideoDelivery.h"

#include "Kestrion/engine/MeasurementLog.h"
#include "platform/text/LogNumber.h"

namespace kestrion {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds resendAfter{100};
constexpr std::chrono::milliseconds keyFrameSpacing{900};
constexpr std::int64_t refusalsThatFail = 5;

std::string decimal(std::int64_t value) { return logNumber::integer(value); }

// Repetitive lines are written the first time and then every `every`-th.
bool worthLogging(std::int64_t count, std::int64_t every) { return count == 1 || count % every == 0; }

} // namespace

VideoDelivery::VideoDelivery(MeasurementLog& log) : log_(log) {}

VideoDelivery::~VideoDelivery() {
    if (encoder_) encoder_->invalidate();
}

void VideoDelivery::use(std::unique_ptr<VideoEncoder> encoder) {
    dropEncoder();
    encoder_ = std::move(encoder);
}

bool VideoDelivery::admit(const SourceFrame& frame, Date now, std::size_t pendingBytes) {
    lastFrame_ = frame;
    lastFrameAt_ = now;
    // Skipped images are not queued: the last one goes once the link has drained.
    resendNeeded_ = pendingBytes > pendingByteLimit;
    return !resendNeeded_;
}

std::optional<SourceFrame> VideoDelivery::resendDue(Date now, std::uint64_t monotonicMicros, std::size_t pendingBytes) {
    if (!resendNeeded_ || !lastFrame_ || !encoder_) return std::nullopt;
    // A date stepped back counts as due, so a clock change cannot stall resends.
    const auto since = now - lastFrameAt_;
    if (since >= decltype(since)::zero() && since < resendAfter) return std::nullopt;
    if (pendingBytes > pendingByteLimit) return std::nullopt;
    resendNeeded_ = false;
    // The same pixels, stamped anew: the screen measures its delay from this encoding.
    return SourceFrame{lastFrame_->pixels, lastFrame_->number, monotonicMicros};
}

void VideoDelivery::encode(const SourceFrame& frame, std::uint64_t presentationMicros,
                           VideoEncoder::OutputHandler output, VideoEncoder::FailureHandler failure) {
    if (encoder_) encoder_->encode(frame, presentationMicros, std::move(output), std::move(failure));
}

VideoDelivery::Config VideoDelivery::configFor(const VideoEncoder::Output& output) {
    if (sentConfig_ && output.config == *sentConfig_) return Config::unchanged;
    if (!output.frame.isKeyFrame) {
        // The screen cannot decode it without the new configuration; ask for the
        // key frame that carries it rather than wait for the next natural one.
        askKeyFrame();
        return Config::wait;
    }
    sentConfig_ = output.config;
    return Config::send;
}

void VideoDelivery::delivered(std::uint32_t number, std::uint64_t captureMicros) {
    encodeFailures_ = 0;
    rememberCapture(number, captureMicros);
}

void VideoDelivery::askKeyFrame() {
    if (encoder_) encoder_->requestKeyFrame();
    resendNeeded_ = true;
}

void VideoDelivery::keyFrameRequested(Date now, bool displaying) {
    const auto since = now - lastKeyFrameServed_;
    // A date stepped back must not silence every request until it catches up again.
    if (displaying && (since >= keyFrameSpacing || since < Date::duration::zero())) {
        lastKeyFrameServed_ = now;
        log_.write("vidéo : l'écran demande une image clé");
        askKeyFrame();
        return;
    }
    ++keyFrameRequestsIgnored_;
    if (worthLogging(keyFrameRequestsIgnored_, 100))
        log_.write("vidéo : demande d'image clé ignorée (" +
                   std::string(displaying ? "moins d'une seconde après la précédente" : "hors affichage") + " ; " +
                   decimal(keyFrameRequestsIgnored_) + " ignorées)");
}

std::optional<std::uint64_t> VideoDelivery::captureOf(std::uint32_t number) const {
    auto captured = recentCaptures_.find(number);
    if (captured == recentCaptures_.end()) return std::nullopt;
    return captured->second;
}

bool VideoDelivery::firstReport() {
    if (firstFrameReported_) return false;
    firstFrameReported_ = true;
    return true;
}

std::optional<std::string> VideoDelivery::refused(std::int32_t status) {
    if (encodeFailures_ == 0) log_.write("encodeur : image refusée (code " + decimal(status) + ")");
    encodeFailures_ += 1;
    if (encodeFailures_ < refusalsThatFail) return std::nullopt;
    return "encodeur : " + decimal(encodeFailures_) + " images refusées d'affilée (code " + decimal(status) + ")";
}

void VideoDelivery::restart() {
    sentConfig_.reset();
    lastFrame_.reset();
    resendNeeded_ = false;
    // The new encoder has refused nothing yet.
    encodeFailures_ = 0;
    dropEncoder();
}

void VideoDelivery::drop() {
    sentConfig_.reset();
    firstFrameReported_ = false;
    lastFrame_.reset();
    resendNeeded_ = false;
    recentCaptures_.clear();
    dropEncoder();
}

void VideoDelivery::dropEncoder() {
    if (!encoder_) return;
    encoder_->invalidate();
    encoder_.reset();
}

void VideoDelivery::rememberCapture(std::uint32_t number, std::uint64_t captureMicros) {
    recentCaptures_[number] = captureMicros;
    if (recentCaptures_.size() > recentCaptureLimit) recentCaptures_.erase(number - recentCaptureLimit);
    // Skipped images leave gaps in the numbers, so the entry 600 back may not be
    // there: drop the ones furthest behind the newest (wrapping) until 600 remain.
    while (recentCaptures_.size() > recentCaptureLimit) {
        auto oldest = recentCaptures_.begin();
        std::uint32_t oldestAge = 0;
        for (auto it = recentCaptures_.begin(); it != recentCaptures_.end(); ++it) {
            const std::uint32_t age = number - it->first;
            if (age > oldestAge) {
                oldestAge = age;
                oldest = it;
            }
        }
        recentCaptures_.erase(oldest);
    }
}

} // namespace kestrion
