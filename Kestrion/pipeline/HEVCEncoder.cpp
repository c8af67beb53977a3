#include "Kestrion/pipeline/HEVCEncoder.h"

#include "Kestrion/pipeline/SourceFrame.h"
#include "platform/dispatch/SerialQueue.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace kestrion {
namespace {

// The captured pixels as the compressor reads them; none when there are none.
std::optional<BgraImage> imageOf(const SourceFrame& frame) {
    if (!frame.pixels || frame.pixels->data() == nullptr) return std::nullopt;
    return BgraImage{frame.pixels->data(), frame.pixels->width(), frame.pixels->height(), frame.pixels->stride()};
}

std::variant<std::unique_ptr<CompressionSession>, EncoderError> createSession(const HEVCEncoder::SessionMaker& maker,
                                                                              CompressionSettings settings) {
    SessionCreation first = maker(settings);
    if (first.status == 0 && first.session) return std::move(first.session);
    // Some platforms refuse the low-latency rate control; a plain session still serves.
    settings.lowLatency = false;
    SessionCreation second = maker(settings);
    if (second.status == 0 && second.session) return std::move(second.session);
    return EncoderError{second.status};
}

struct Job {
    SourceFrame image;
    BgraImage pixels;
    std::uint64_t presentationMicros = 0;
    std::uint64_t startMicros = 0;
    bool forced = false;
    VideoEncoder::OutputHandler output;
    VideoEncoder::FailureHandler failure;
};

} // namespace

VideoEncoderMaker hevcEncoderMaker() {
    return [](int width, int height, std::int64_t bitsPerSecond) -> EncoderCreation {
        auto made = HEVCEncoder::create(width, height, bitsPerSecond);
        if (auto* error = std::get_if<EncoderError>(&made)) return *error;
        return std::unique_ptr<VideoEncoder>(std::get<std::unique_ptr<HEVCEncoder>>(std::move(made)));
    };
}

struct HEVCEncoder::Core {
    Core(int w, int h, const Clock& c) : width(w), height(h), clock(c) {}

    const int width;
    const int height;
    const Clock& clock;
    std::vector<std::vector<std::uint8_t>> parameterSets;
    // Told of every image taken and done, so the capture grabs when we can take one.
    std::shared_ptr<FramePacer> pacer;

    std::mutex lock;
    std::condition_variable changed;
    std::unique_ptr<CompressionSession> session; // none after invalidate()
    bool forceKeyFrame = true;
    // One image waits at most: a newer one takes its place (and its forced key frame).
    std::unique_ptr<Job> waiting;
    bool busy = false;
    bool stopping = false;
    std::optional<std::uint64_t> lastKeyPresentation;

    void run();
    void process(Job& job);
    // Drops the image waiting, if any; under lock. True when there was one.
    bool dropWaiting() {
        if (!waiting) return false;
        waiting.reset();
        return true;
    }
    void released(bool dropped) {
        if (dropped && pacer) pacer->done();
    }
};

CompressionSettings HEVCEncoder::sessionSettings(int width, int height, std::int64_t bitsPerSecond) {
    CompressionSettings settings;
    settings.width = width;
    settings.height = height;
    settings.bitsPerSecond = bitsPerSecond;
    settings.framesPerSecond = framesPerSecond;
    settings.maxKeyFrameInterval = keyFrameIntervalFrames;
    settings.lowLatency = true;
    // 16-pixel CTUs wherever x265 takes them: at 1920 × 1080 about a quarter
    // less encoding time (18 → 13 ms), for 0.1 to 1 dB of PSNR at the same bit
    // rate depending on the picture (bench/encode, bench/path). Where x265 does
    // not take them (2732 × 2048, level 5.1) it is 32 with 16-pixel CUs:
    // 32-pixel CUs there save about 4 ms but cost 1.4 dB, and 64-pixel CTUs
    // were no faster for 0.04 dB less.
    settings.ctuSize = 0;
    settings.poolThreads = poolThreads;
    settings.conversionThreads = conversionThreads;
    return settings;
}

std::variant<std::unique_ptr<HEVCEncoder>, EncoderError>
HEVCEncoder::create(int width, int height, std::int64_t bitsPerSecond, std::shared_ptr<FramePacer> pacer) {
    return create(width, height, bitsPerSecond, makeHevcSession, processClock(), std::move(pacer));
}

std::variant<std::unique_ptr<HEVCEncoder>, EncoderError>
HEVCEncoder::create(int width, int height, std::int64_t bitsPerSecond, const SessionMaker& maker, const Clock& clock,
                    std::shared_ptr<FramePacer> pacer) {
    auto made = createSession(maker, sessionSettings(width, height, bitsPerSecond));
    if (auto* error = std::get_if<EncoderError>(&made)) return *error;
    return std::unique_ptr<HEVCEncoder>(new HEVCEncoder(
        width, height, std::get<std::unique_ptr<CompressionSession>>(std::move(made)), clock, std::move(pacer)));
}

HEVCEncoder::HEVCEncoder(int width, int height, std::unique_ptr<CompressionSession> session, const Clock& clock,
                         std::shared_ptr<FramePacer> pacer)
    : width_(width), height_(height), core_(std::make_shared<Core>(width, height, clock)) {
    core_->pacer = std::move(pacer);
    core_->session = std::move(session);
    core_->parameterSets = core_->session->parameterSets();
    thread_ = std::thread([core = core_] {
        setCurrentThreadName("kestrion.encoder");
        core->run();
    });
}

HEVCEncoder::~HEVCEncoder() {
    invalidate();
    if (thread_.joinable()) thread_.detach(); // only when dropped from its own callback
}

void HEVCEncoder::encode(const SourceFrame& image, std::uint64_t presentationMicros, OutputHandler output,
                         FailureHandler failure) {
    std::optional<BgraImage> pixels = imageOf(image);
    Core& core = *core_;
    std::unique_lock<std::mutex> guard(core.lock);
    if (!core.session || core.stopping) return;
    if (!pixels || pixels->width != width_ || pixels->height != height_) {
        // Refused before the compressor saw it; a forced key frame stays due.
        guard.unlock();
        if (failure) failure(compression::badImage);
        return;
    }
    auto job = std::make_unique<Job>();
    job->image = image;
    job->pixels = *pixels;
    job->presentationMicros = presentationMicros;
    job->startMicros = core.clock.monotonicMicros();
    job->forced = core.forceKeyFrame;
    core.forceKeyFrame = false;
    job->output = std::move(output);
    job->failure = std::move(failure);
    if (core.waiting) {
        job->forced = job->forced || core.waiting->forced;
    } else if (core.pacer) {
        // A newer image takes an older one's place and its count.
        core.pacer->taken();
    }
    core.waiting = std::move(job);
    core.changed.notify_all();
}

void HEVCEncoder::requestKeyFrame() {
    std::lock_guard<std::mutex> guard(core_->lock);
    core_->forceKeyFrame = true;
}

void HEVCEncoder::invalidate() {
    Core& core = *core_;
    std::unique_lock<std::mutex> guard(core.lock);
    if (!thread_.joinable()) return;
    if (std::this_thread::get_id() == thread_.get_id()) {
        // From one of our own callbacks: the thread ends after it returns.
        core.stopping = true;
        const bool dropped = core.dropWaiting();
        core.changed.notify_all();
        guard.unlock();
        core.released(dropped);
        return;
    }
    // The images already handed over are finished first.
    core.changed.wait(guard, [&] { return core.stopping || (!core.waiting && !core.busy); });
    core.stopping = true;
    core.changed.notify_all();
    guard.unlock();
    thread_.join();
    guard.lock();
    const bool dropped = core.dropWaiting();
    core.session.reset();
    guard.unlock();
    core.released(dropped);
}

void HEVCEncoder::Core::run() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        changed.wait(guard, [this] { return stopping || waiting; });
        if (stopping) break;
        std::unique_ptr<Job> job = std::move(waiting);
        busy = true;
        guard.unlock();
        process(*job);
        job.reset();
        if (pacer) pacer->done();
        guard.lock();
        busy = false;
        changed.notify_all();
    }
    const bool dropped = dropWaiting();
    session.reset();
    guard.unlock();
    released(dropped);
}

void HEVCEncoder::Core::process(Job& job) {
    bool timed = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        timed = !lastKeyPresentation || (job.presentationMicros >= *lastKeyPresentation &&
                                         job.presentationMicros - *lastKeyPresentation >= keyFrameIntervalMicros);
    }
    // Only this thread uses the session while it lives.
    CompressionResult result = session->compress(job.pixels, std::int64_t(job.presentationMicros), job.forced || timed);
    const bool keyFrame = result.status == 0 && result.image && result.image->isKeyFrame;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (keyFrame) lastKeyPresentation = job.presentationMicros;
        // A start or restart must not wait for the next periodic key frame: the
        // next image, already waiting or still to come, is forced again.
        if (job.forced && !keyFrame) {
            if (waiting) {
                waiting->forced = true;
            } else {
                forceKeyFrame = true;
            }
        }
    }
    if (result.status != 0) {
        if (job.failure) job.failure(result.status);
        return;
    }
    if (!result.image) return;
    Output out;
    out.config = VideoConfig(width, height, parameterSets);
    out.frame.number = job.image.number;
    out.frame.captureMicros = job.image.captureMicros;
    out.frame.isKeyFrame = keyFrame;
    out.frame.data = std::move(result.image->data);
    const std::uint64_t now = clock.monotonicMicros();
    out.encodeMicros = now >= job.startMicros ? now - job.startMicros : 0;
    if (job.output) job.output(std::move(out));
}

} // namespace kestrion
