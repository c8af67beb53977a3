#include "platform/video/BandWorkers.h"
#include "platform/video/ColourConversion.h"
#include "platform/video/CompressionSession.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/system/AllocatorPolicy.h"

#include <x265.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

namespace kestrion {
namespace {

// These deleters let the unique_ptr aliases own x265's C objects, so an early return in fill or
// open releases whatever was allocated before it.
struct ParamFree {
    void operator()(x265_param* p) const { x265_param_free(p); }
};
struct EncoderClose {
    void operator()(x265_encoder* e) const { x265_encoder_close(e); }
};
struct PictureFree {
    void operator()(x265_picture* p) const { x265_picture_free(p); }
};
using ParamPtr = std::unique_ptr<x265_param, ParamFree>;
using EncoderPtr = std::unique_ptr<x265_encoder, EncoderClose>;
using PicturePtr = std::unique_ptr<x265_picture, PictureFree>;

// With bAnnexB at 0 each NAL unit starts with a four-byte length in place of a start code. open
// strips it from the parameter sets; compress keeps it in the picture data.
constexpr int lengthPrefix = 4;
// The first CTU size asked for, and the one taken where x265 refuses it.
constexpr int smallCtu = 16;
constexpr int usualCtu = 32;

bool isRandomAccessPoint(std::uint32_t nalType) {
    // BLA, IDR and CRA pictures: a decoder can start there.
    return nalType >= NAL_UNIT_CODED_SLICE_BLA_W_LP && nalType <= NAL_UNIT_CODED_SLICE_CRA;
}

class X265Session final : public CompressionSession {
public:
    X265Session(ParamPtr param, EncoderPtr encoder, PicturePtr in, PicturePtr out,
                std::vector<std::vector<std::uint8_t>> sets, int conversionThreads)
        : param_(std::move(param)), encoder_(std::move(encoder)), in_(std::move(in)), out_(std::move(out)),
          sets_(std::move(sets)), bands_(conversionThreads), measureQuality_(param_->bEnablePsnr != 0) {}

    const std::vector<std::vector<std::uint8_t>>& parameterSets() const override { return sets_; }
    int ctuSize() const override { return int(param_->maxCUSize); }

    // Averages the decibel values of the pictures, not their squared errors: 40 dB and 50 dB give
    // 45. Without a measured picture there is no value, which also avoids dividing by zero.
    std::optional<double> meanPsnr() const override {
        if (!measureQuality_ || psnrCount_ == 0) return std::nullopt;
        return psnrSum_ / double(psnrCount_);
    }

    CompressionResult compress(const BgraImage& image, std::int64_t presentationMicros, bool forceKeyFrame) override {
        if (image.width != param_->sourceWidth || image.height != param_->sourceHeight ||
            !convertBgraToI420(image, planes_, &bands_)) {
            return CompressionResult{compression::badImage, std::nullopt};
        }
        in_->planes[0] = planes_.y;
        in_->planes[1] = planes_.u;
        in_->planes[2] = planes_.v;
        in_->stride[0] = planes_.strideY;
        in_->stride[1] = planes_.strideUV;
        in_->stride[2] = planes_.strideUV;
        in_->pts = presentationMicros;
        in_->sliceType = forceKeyFrame ? X265_TYPE_IDR : X265_TYPE_AUTO;

        x265_nal* nals = nullptr;
        std::uint32_t count = 0;
        int got = x265_encoder_encode(encoder_.get(), &nals, &count, in_.get(), out_.get());
        if (got < 0) return CompressionResult{compression::encodeFailed, std::nullopt};
        if (got == 0 || count == 0) return CompressionResult{0, std::nullopt};

        if (measureQuality_) measure();
        CompressedImage result;
        std::size_t total = 0;
        for (std::uint32_t i = 0; i < count; ++i) total += nals[i].sizeBytes;
        result.data.resize(total);
        std::uint8_t* at = result.data.data();
        for (std::uint32_t i = 0; i < count; ++i) {
            std::copy_n(nals[i].payload, nals[i].sizeBytes, at);
            at += nals[i].sizeBytes;
            if (isRandomAccessPoint(nals[i].type)) result.isKeyFrame = true;
        }
        return CompressionResult{0, std::move(result)};
    }

private:
    // Luma PSNR of the reconstructed picture x265 hands back against its input.
    void measure() {
        const auto* recon = static_cast<const std::uint8_t*>(out_->planes[0]);
        if (recon == nullptr) return;
        double ssd = 0;
        for (int y = 0; y < planes_.height; ++y) {
            const std::uint8_t* a = planes_.y + std::size_t(y) * std::size_t(planes_.strideY);
            const std::uint8_t* b = recon + std::size_t(y) * std::size_t(out_->stride[0]);
            for (int x = 0; x < planes_.width; ++x) {
                const double d = double(a[x]) - double(b[x]);
                ssd += d * d;
            }
        }
        const double mse = ssd / (double(planes_.width) * double(planes_.height));
        // A mean squared error of 1 gives 10 * log10(65025), about 48.1 dB. Identical pictures
        // would divide by zero and count as 100 dB.
        psnrSum_ += mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 100.0;
        ++psnrCount_;
    }

    // Declaration order counts: measureQuality_ is initialised from param_, and destruction in
    // reverse closes the encoder before the parameters are freed.
    ParamPtr param_;
    EncoderPtr encoder_;
    PicturePtr in_;
    PicturePtr out_;
    std::vector<std::vector<std::uint8_t>> sets_;
    I420Picture planes_;
    BandWorkers bands_;
    bool measureQuality_ = false;
    double psnrSum_ = 0;
    std::size_t psnrCount_ = 0;
};

// x265's parameters for the settings, with the given CTU size.
SessionCreation fill(const CompressionSettings& settings, int ctu, ParamPtr& param) {
    param.reset(x265_param_alloc());
    if (!param) return SessionCreation{compression::openFailed, nullptr};
    if (x265_param_default_preset(param.get(), "ultrafast", settings.lowLatency ? "zerolatency" : nullptr) != 0) {
        return SessionCreation{compression::presetRefused, nullptr};
    }
    x265_param* p = param.get();
    p->logLevel = X265_LOG_NONE;
    p->sourceWidth = settings.width;
    p->sourceHeight = settings.height;
    p->internalCsp = X265_CSP_I420;
    p->fpsNum = std::uint32_t(std::max(settings.framesPerSecond, 1));
    p->fpsDenom = 1;
    p->bAnnexB = 0;
    p->bEmitInfoSEI = 0;
    p->bOpenGOP = 0;
    p->bRepeatHeaders = 0;
    // Frame threads add an image of delay each; rows run in parallel instead.
    // Slices would too: x265 gives no output in the same call with them.
    p->frameNumThreads = 1;
    p->bEnableWavefront = 1;
    // No reordering: every image comes out of the call that gave it.
    p->bframes = 0;
    p->lookaheadDepth = 0;
    p->keyframeMax = std::max(settings.maxKeyFrameInterval, 1);
    p->keyframeMin = 1;
    const int kbps = int(std::clamp<std::int64_t>(settings.bitsPerSecond / 1000, 1, 800'000));
    p->rc.rateControlMode = X265_RC_ABR;
    p->rc.bitrate = kbps;
    p->rc.vbvMaxBitrate = kbps;
    p->rc.vbvBufferSize = kbps;
    // The pixels come from libyuv's BT.601 limited-range conversion.
    p->vui.bEnableVideoSignalTypePresentFlag = 1;
    p->vui.videoFormat = 5;
    p->vui.bEnableVideoFullRangeFlag = 0;
    p->vui.bEnableColorDescriptionPresentFlag = 1;
    p->vui.colorPrimaries = 1;
    p->vui.transferCharacteristics = 1;
    p->vui.matrixCoeffs = 6;
    p->maxCUSize = std::uint32_t(ctu);
    p->minCUSize = std::min(p->minCUSize, p->maxCUSize);
    p->maxTUSize = std::min<std::uint32_t>(p->maxTUSize, p->maxCUSize);
    p->rc.qgSize = std::min(p->rc.qgSize, p->maxCUSize);
    p->bEnablePsnr = settings.measureQuality ? 1 : 0;
    if (settings.poolThreads > 0 && x265_param_parse(p, "pools", std::to_string(settings.poolThreads).c_str()) != 0) {
        return SessionCreation{compression::parameterRefused, nullptr};
    }
    if (x265_param_apply_profile(p, "main") != 0) return SessionCreation{compression::parameterRefused, nullptr};
    return SessionCreation{0, nullptr};
}

struct Opened {
    std::int32_t status = 0;
    std::unique_ptr<X265Session> session;
};

Opened open(const CompressionSettings& settings, int ctu) {
    ParamPtr param;
    SessionCreation filled = fill(settings, ctu, param);
    if (filled.status != 0) return Opened{filled.status, nullptr};
    x265_param* p = param.get();
    // Refused when the stream would not conform to the level x265 picks.
    EncoderPtr encoder(x265_encoder_open(p));
    if (!encoder) return Opened{compression::openFailed, nullptr};

    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    if (x265_encoder_headers(encoder.get(), &nals, &count) < 0) {
        return Opened{compression::headersFailed, nullptr};
    }
    std::vector<std::vector<std::uint8_t>> sets;
    for (std::uint32_t i = 0; i < count; ++i) {
        const x265_nal& nal = nals[i];
        if (nal.type != NAL_UNIT_VPS && nal.type != NAL_UNIT_SPS && nal.type != NAL_UNIT_PPS) continue;
        if (nal.sizeBytes <= std::uint32_t(lengthPrefix)) continue;
        sets.emplace_back(nal.payload + lengthPrefix, nal.payload + nal.sizeBytes);
    }
    if (sets.size() != 3) return Opened{compression::headersFailed, nullptr};

    PicturePtr in(x265_picture_alloc());
    PicturePtr out(x265_picture_alloc());
    if (!in || !out) return Opened{compression::openFailed, nullptr};
    x265_picture_init(p, in.get());
    x265_picture_init(p, out.get());
    in->colorSpace = X265_CSP_I420;
    in->bitDepth = 8;

    auto session = std::make_unique<X265Session>(std::move(param), std::move(encoder), std::move(in), std::move(out),
                                                 std::move(sets), settings.conversionThreads);
    return Opened{0, std::move(session)};
}

// x265 3.5 keeps some blocks of every encoder it closes (a copy of the
// parameters, the loop filter's row buffers: about 0.4 MB at 1280 × 800) and
// starts a pool of threads for every encoder it opens. A program that opened
// one at each reconnection would grow without end, so the session a display
// lets go of waits here, with its pool, for the next display of the same
// settings; one of other settings closes it, and so does a wait past the idle
// limit (a session holds tens of megabytes). One session waits at most.
class Shelf final {
public:
    // Never destroyed: at exit x265's own statics may already be gone.
    static Shelf& shared() {
        static Shelf* shelf = new Shelf;
        return *shelf;
    }

    void setTimer(std::chrono::nanoseconds limit, std::shared_ptr<DispatchQueue> queue) {
        std::lock_guard guard(lock_);
        limit_ = limit;
        timer_ = std::move(queue);
        ++generation_; // a closing timed on the old queue finds nothing to do
    }

    // The waiting session when it has these settings; one of other settings is
    // closed, so that its memory is free before a new one opens.
    std::unique_ptr<X265Session> take(const CompressionSettings& settings) {
        std::unique_ptr<X265Session> taken;
        {
            std::lock_guard guard(lock_);
            ++generation_;
            taken = std::move(idle_);
            if (!taken || settings_ == settings) return taken;
        }
        return nullptr;
    }

    void put(const CompressionSettings& settings, std::unique_ptr<X265Session> session) {
        std::uint64_t generation = 0;
        std::chrono::nanoseconds limit{};
        std::shared_ptr<DispatchQueue> timer;
        {
            std::lock_guard guard(lock_);
            settings_ = settings;
            std::swap(idle_, session);
            generation = ++generation_;
            if (!timer_) timer_ = SerialQueue::create("kestrion.video.idle");
            limit = limit_;
            timer = timer_;
        }
        session.reset(); // an earlier one, if any, closes here
        timer->after(limit, [this, generation] { expire(generation); });
    }

private:
    void expire(std::uint64_t generation) {
        std::unique_ptr<X265Session> closing;
        {
            std::lock_guard guard(lock_);
            if (generation != generation_ || !idle_) return;
            closing = std::move(idle_);
        }
        closing.reset();
        returnFreedMemory();
    }

    std::mutex lock_;
    CompressionSettings settings_;
    std::unique_ptr<X265Session> idle_;
    std::uint64_t generation_ = 0;
    std::chrono::nanoseconds limit_ = idleSessionLimit;
    std::shared_ptr<DispatchQueue> timer_;
};

// What the caller holds: the session, put on the shelf when the caller lets go.
class ShelvedSession final : public CompressionSession {
public:
    ShelvedSession(const CompressionSettings& settings, std::unique_ptr<X265Session> session)
        : settings_(settings), session_(std::move(session)) {}
    ~ShelvedSession() override { Shelf::shared().put(settings_, std::move(session_)); }

    const std::vector<std::vector<std::uint8_t>>& parameterSets() const override { return session_->parameterSets(); }
    CompressionResult compress(const BgraImage& image, std::int64_t presentationMicros, bool forceKeyFrame) override {
        return session_->compress(image, presentationMicros, forceKeyFrame);
    }
    int ctuSize() const override { return session_->ctuSize(); }
    std::optional<double> meanPsnr() const override { return session_->meanPsnr(); }

private:
    CompressionSettings settings_;
    std::unique_ptr<X265Session> session_;
};

SessionCreation opened(const CompressionSettings& settings, Opened made) {
    if (!made.session) return SessionCreation{made.status, nullptr};
    // A session that measures its quality keeps its own sums: never shared.
    if (settings.measureQuality) return SessionCreation{0, std::move(made.session)};
    return SessionCreation{0, std::make_unique<ShelvedSession>(settings, std::move(made.session))};
}

} // namespace

void keepIdleSessionFor(std::chrono::nanoseconds limit, std::shared_ptr<DispatchQueue> timer) {
    Shelf::shared().setTimer(limit, std::move(timer));
}

SessionCreation makeHevcSession(const CompressionSettings& settings) {
    if (!settings.measureQuality) {
        if (auto waiting = Shelf::shared().take(settings)) return opened(settings, Opened{0, std::move(waiting)});
    }
    if (settings.ctuSize != 0) return opened(settings, open(settings, settings.ctuSize));
    Opened small = open(settings, smallCtu);
    if (small.session) return opened(settings, std::move(small));
    // x265 itself tells whether 16 is allowed: a table of sizes would drift from
    // the level rules it applies (size, rate and frame rate all count).
    return opened(settings, open(settings, usualCtu));
}

} // namespace kestrion

// x265 3.5 keeps a few blocks per encoder after x265_encoder_close (a copy of
// the parameters, the loop filter's row buffers). They are the library's, not
// ours; without this every sanitized binary that encodes would fail at exit.
#if defined(__SANITIZE_ADDRESS__)
#define KESTRION_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRION_LEAK_CHECKED 1
#endif
#endif
#if defined(KESTRION_LEAK_CHECKED)
// LeakSanitizer looks this function up by name. A leak is ignored when a frame of its allocation
// stack lies in libx265.so, so the suppression covers the whole library and not just the blocks
// named above.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif
