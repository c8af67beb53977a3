#pragma once

#include "Kestrion/pipeline/FrameSource.h"
#include "platform/dispatch/DispatchQueue.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrion::hostrun {

// A frame source without a display server: a moving test pattern at the size
// the engine asks for, a fixed number of images a second, on its own capture
// queue. It stands in for the virtual display too: a display id appears with
// the first start and goes with stopAndRelease.
class TestPatternSource final : public FrameSource, public std::enable_shared_from_this<TestPatternSource> {
public:
    static constexpr const char* sourceName = "motif d'essai";
    static constexpr std::uint32_t virtualDisplayID = 0x4B53;

    static std::shared_ptr<TestPatternSource> create(int framesPerSecond, std::shared_ptr<DispatchQueue> queue);

    std::string name() const override { return sourceName; }
    std::optional<std::uint32_t> displayID() const override;
    void setMirror(bool mirror) override;
    void setPointScale(double scale) override;
    void setOnStopped(StopHandler onStopped) override;
    void start(int width, int height, FrameHandler onFrame, std::function<void(StartResult)> done) override;
    void stop(std::function<void(std::optional<SourceError>)> done) override;
    void stopAndRelease(std::function<void()> done) override;

    // Starts and releases so far, for the figures at the end.
    int starts() const;
    int releases() const;

    // The even capture size of a request, at least 64 × 64 and at most 7680 × 4320.
    static std::pair<int, int> captureSize(int width, int height);

private:
    TestPatternSource(int framesPerSecond, std::shared_ptr<DispatchQueue> queue);
    void produce(std::uint64_t stream);

    const int framesPerSecond_;
    std::shared_ptr<DispatchQueue> queue_;

    // On the queue.
    std::unique_ptr<RepeatingTimer> timer_;
    FrameHandler onFrame_;
    std::shared_ptr<PixelBuffer> base_;
    std::uint32_t number_ = 0;
    std::uint64_t stream_ = 0;

    mutable std::mutex lock_;
    std::optional<std::uint32_t> display_;
    bool mirror_ = false;
    double pointScale_ = 1.0;
    StopHandler onStopped_;
    int starts_ = 0;
    int releases_ = 0;
};

} // namespace kestrion::hostrun
