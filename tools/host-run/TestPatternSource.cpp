#include "tools/host-run/TestPatternSource.h"

#include "kit/MonotonicClock.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kestrion::hostrun {

std::shared_ptr<TestPatternSource> TestPatternSource::create(int framesPerSecond,
                                                             std::shared_ptr<DispatchQueue> queue) {
    return std::shared_ptr<TestPatternSource>(new TestPatternSource(framesPerSecond, std::move(queue)));
}

// The clamp also keeps the rate from being zero, by which start divides.
TestPatternSource::TestPatternSource(int framesPerSecond, std::shared_ptr<DispatchQueue> queue)
    : framesPerSecond_(std::clamp(framesPerSecond, 1, 240)), queue_(std::move(queue)) {}

std::optional<std::uint32_t> TestPatternSource::displayID() const {
    std::lock_guard guard(lock_);
    return display_;
}

void TestPatternSource::setMirror(bool mirror) {
    std::lock_guard guard(lock_);
    mirror_ = mirror;
}

void TestPatternSource::setPointScale(double scale) {
    std::lock_guard guard(lock_);
    pointScale_ = scale;
}

void TestPatternSource::setOnStopped(StopHandler onStopped) {
    std::lock_guard guard(lock_);
    onStopped_ = std::move(onStopped);
}

int TestPatternSource::starts() const {
    std::lock_guard guard(lock_);
    return starts_;
}

int TestPatternSource::releases() const {
    std::lock_guard guard(lock_);
    return releases_;
}

std::pair<int, int> TestPatternSource::captureSize(int width, int height) {
    // Clearing the lowest bit rounds down to even: 835 gives 834. Both limits are even, so the
    // result stays within them.
    auto even = [](int v, int low, int high) { return std::clamp(v, low, high) & ~1; };
    return {even(width, 64, 7680), even(height, 64, 4320)};
}

void TestPatternSource::start(int width, int height, FrameHandler onFrame, std::function<void(StartResult)> done) {
    queue_->async([self = shared_from_this(), width, height, onFrame = std::move(onFrame), done = std::move(done)] {
        auto [w, h] = captureSize(width, height);
        self->timer_.reset();
        self->onFrame_ = onFrame;
        self->number_ = 0;
        const std::uint64_t stream = ++self->stream_;
        // Colour bars, made once; each image adds a moving bar over a copy.
        auto base = std::make_shared<PixelBuffer>(w, h);
        static constexpr std::uint8_t bars[8][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                                    {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
        for (int y = 0; y < h; ++y) {
            std::uint8_t* row = base->data() + std::size_t(y) * base->stride();
            for (int x = 0; x < w; ++x) {
                const auto& c = bars[std::min(7, x * 8 / w)];
                const std::uint8_t shade = static_cast<std::uint8_t>(255 * y / h);
                row[x * 4 + 0] = static_cast<std::uint8_t>((c[0] + shade) / 2);
                row[x * 4 + 1] = static_cast<std::uint8_t>((c[1] + shade) / 2);
                row[x * 4 + 2] = static_cast<std::uint8_t>((c[2] + shade) / 2);
                row[x * 4 + 3] = 255;
            }
        }
        self->base_ = base;
        {
            std::lock_guard guard(self->lock_);
            bool mirror = self->mirror_;
            ++self->starts_;
            if (!mirror) self->display_ = virtualDisplayID;
            else self->display_ = 1;
        }
        const auto interval = std::chrono::nanoseconds(1'000'000'000 / self->framesPerSecond_);
        std::weak_ptr<TestPatternSource> weak = self;
        self->timer_ = self->queue_->repeating(std::chrono::nanoseconds(0), interval, [weak, stream] {
            if (auto s = weak.lock()) s->produce(stream);
        });
        done(CaptureSize{w, h});
    });
}

void TestPatternSource::produce(std::uint64_t stream) {
    // A tick of an earlier stream, or one after a stop, draws nothing.
    if (stream != stream_ || !base_ || !onFrame_) return;
    // Each image gets its own buffer, so a receiver may keep one while the next is drawn.
    auto pixels = std::make_shared<PixelBuffer>(base_->width(), base_->height());
    std::memcpy(pixels->data(), base_->data(), base_->size());
    const int w = pixels->width();
    const int barWidth = std::max(8, w / 32);
    // The bar moves 8 pixels an image and stays inside the row. At width 1194 it is 37 wide and
    // wraps at 1157: the image made with number_ 145 starts at 1160 - 1157 = 3.
    const int left = static_cast<int>((number_ * 8u) % static_cast<std::uint32_t>(std::max(1, w - barWidth)));
    for (int y = 0; y < pixels->height(); ++y) {
        std::uint8_t* row = pixels->data() + std::size_t(y) * pixels->stride();
        std::memset(row + std::size_t(left) * 4, 0xFF, std::size_t(barWidth) * 4);
    }
    SourceFrame frame;
    frame.pixels = std::move(pixels);
    frame.number = ++number_;
    frame.captureMicros = MonotonicClock::nowMicros();
    onFrame_(frame);
}

// Ends the images but keeps the display id, which only stopAndRelease clears.
void TestPatternSource::stop(std::function<void(std::optional<SourceError>)> done) {
    queue_->async([self = shared_from_this(), done = std::move(done)] {
        self->timer_.reset();
        self->onFrame_ = nullptr;
        ++self->stream_;
        done(std::nullopt);
    });
}

void TestPatternSource::stopAndRelease(std::function<void()> done) {
    queue_->async([self = shared_from_this(), done = std::move(done)] {
        self->timer_.reset();
        self->onFrame_ = nullptr;
        ++self->stream_;
        {
            std::lock_guard guard(self->lock_);
            // A release without a display is not counted, so a second call in a row leaves the
            // figure as it was.
            if (self->display_) ++self->releases_;
            self->display_.reset();
        }
        done();
    });
}

} // namespace kestrion::hostrun
