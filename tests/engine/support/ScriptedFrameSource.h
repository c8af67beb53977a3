/*
 * Plays a capture source whose display, images and failures are decided by the test. A start
 * stores the image handler and the size, then succeeds, fails or waits for finishStart; success
 * puts a display into the shared fake layout, and only then is the caller told. After that the
 * test sends images with emit and stops with systemStop. One mutex guards the private state, and
 * callbacks run after it is released, so they may call back into the source.
 */
#pragma once

#include "Kestrion/pipeline/FakeDisplayLayout.h"
#include "Kestrion/pipeline/FrameSource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::test {

// A frame source that notes every operation in order and answers as scripted:
// starts succeed with the asked size unless told otherwise, or wait for the
// test; images and system stops are sent by the test.
class ScriptedFrameSource final : public FrameSource {
public:
    static constexpr std::uint32_t virtualDisplay = 7;

    explicit ScriptedFrameSource(std::shared_ptr<FakeDisplayLayout> layout) : layout_(std::move(layout)) {}

    std::string name() const override { return "source d'essai"; }
    std::optional<std::uint32_t> displayID() const override {
        std::lock_guard lock(mutex_);
        return display_;
    }
    void setMirror(bool mirror) override {
        std::lock_guard lock(mutex_);
        mirror_ = mirror;
    }
    void setPointScale(double scale) override {
        std::lock_guard lock(mutex_);
        pointScale_ = scale;
    }
    void setOnStopped(StopHandler onStopped) override {
        std::lock_guard lock(mutex_);
        onStopped_ = std::move(onStopped);
    }
    void start(int width, int height, FrameHandler onFrame, std::function<void(StartResult)> done) override {
        std::unique_lock lock(mutex_);
        operations_.push_back("start " + std::to_string(width) + "x" + std::to_string(height) +
                              (mirror_ ? " mirror" : ""));
        // The handler and the size are in place before the start is answered, so emit already
        // delivers while a start is held.
        onFrame_ = std::move(onFrame);
        size_ = CaptureSize{width, height};
        // The failure set in nextFailure is not used up by a held start; its outcome comes from
        // finishStart.
        if (holdStarts) {
            heldStart_ = std::move(done);
            return;
        }
        StartResult result = nextFailure ? StartResult(*nextFailure) : StartResult(size_);
        // A scripted failure serves one start; the next one succeeds again.
        nextFailure.reset();
        // answer() takes the mutex itself, and the mutex is not recursive: keeping it here would
        // deadlock.
        lock.unlock();
        answer(std::move(done), result);
    }
    void stop(std::function<void(std::optional<SourceError>)> done) override {
        {
            std::lock_guard lock(mutex_);
            operations_.push_back("stop");
            // Later calls of emit do nothing, but a copy taken earlier through frameHandler()
            // still works. The display stays: only stopAndRelease gives it up.
            onFrame_ = nullptr;
        }
        done(std::nullopt);
    }
    void stopAndRelease(std::function<void()> done) override {
        {
            std::lock_guard lock(mutex_);
            operations_.push_back("stopAndRelease");
            onFrame_ = nullptr;
            display_.reset();
        }
        // The virtual display is named here whatever the mode, so the main display stays in the
        // layout after mirroring.
        layout_->removeDisplay(virtualDisplay);
        done();
    }

    // Answers the start that waits.
    void finishStart(std::optional<SourceError> failure = std::nullopt) {
        std::function<void(StartResult)> done;
        CaptureSize size;
        {
            std::lock_guard lock(mutex_);
            done = std::move(heldStart_);
            // A moved-from function has no defined content. The explicit null makes a second
            // finishStart fail on the assertion below.
            heldStart_ = nullptr;
            size = size_;
        }
        ASSERT_TRUE(done) << "no start waits";
        answer(std::move(done), failure ? StartResult(*failure) : StartResult(size));
    }
    // One captured image of the capture size, as the capture queue would hand it over.
    void emit(std::uint32_t number, std::uint64_t captureMicros) {
        FrameHandler handler;
        std::shared_ptr<const PixelBuffer> pixels;
        {
            std::lock_guard lock(mutex_);
            handler = onFrame_;
            // Images of one size share a single buffer. A new one is made when the size has
            // changed since the last image, for example after a restart at another size; images
            // already handed out keep the old buffer alive.
            if (!pixels_ || pixels_->width() != size_.width || pixels_->height() != size_.height)
                pixels_ = std::make_shared<PixelBuffer>(size_.width, size_.height);
            pixels = pixels_;
        }
        if (handler) handler(SourceFrame{pixels, number, captureMicros});
    }
    // The old stream's image handler, kept by a test to send a late image.
    FrameHandler frameHandler() const {
        std::lock_guard lock(mutex_);
        return onFrame_;
    }
    StopHandler stopHandler() const {
        std::lock_guard lock(mutex_);
        return onStopped_;
    }
    void systemStop(std::int64_t code) {
        StopHandler handler = stopHandler();
        // The handler stays set and the display is left alone, so the same stop can be sent again.
        if (handler) handler(SourceError{streamError::domain, code, "stream stopped"});
    }
    std::vector<std::string> operations() const {
        std::lock_guard lock(mutex_);
        return operations_;
    }
    bool mirror() const {
        std::lock_guard lock(mutex_);
        return mirror_;
    }
    double pointScale() const {
        std::lock_guard lock(mutex_);
        return pointScale_;
    }

    // Stays in force until the test clears it.
    bool holdStarts = false;
    std::optional<SourceError> nextFailure;
    // Where the virtual display appears when a start makes it.
    DisplayRect appearsAt{1920, 0, 1366, 1024};

private:
    // Must be called without the mutex. A failure leaves the display as it was. The mirror setting
    // is read here, not at the start, so a change made while a start is held counts.
    void answer(std::function<void(StartResult)> done, const StartResult& result) {
        if (std::holds_alternative<CaptureSize>(result)) {
            std::lock_guard lock(mutex_);
            if (mirror_) {
                display_ = layout_->mainDisplayID();
            } else {
                display_ = virtualDisplay;
                layout_->setDisplay(virtualDisplay, {appearsAt});
            }
        }
        // Comes last, so a callback that asks for displayID() already finds the new display.
        done(result);
    }

    std::shared_ptr<FakeDisplayLayout> layout_;
    mutable std::mutex mutex_;
    std::optional<std::uint32_t> display_;
    bool mirror_ = false;
    double pointScale_ = 1.0;
    StopHandler onStopped_;
    FrameHandler onFrame_;
    CaptureSize size_;
    std::function<void(StartResult)> heldStart_;
    std::shared_ptr<PixelBuffer> pixels_;
    std::vector<std::string> operations_;
};

} // namespace kestrion::test
