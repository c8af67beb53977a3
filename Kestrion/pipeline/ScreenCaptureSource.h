#pragma once

#include "Kestrion/pipeline/CaptureError.h"
#include "Kestrion/pipeline/LineLog.h"
#include "Kestrion/pipeline/FrameSource.h"
#include "Kestrion/pipeline/VirtualDisplay.h"
#include "platform/capture/DisplayServer.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainExecutor.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace kestrion {

class DisplayAwakeAssertion;
class DisplayPower;
class FramePacer;
class PixelBufferPool;

// Captures the virtual display made for the screen (extended mode) or the main
// display (mirror mode). It owns the capture stream and the virtual display and
// decides nothing about sessions: the engine tells it the mode, size and point
// scale.
class ScreenCaptureSource final : public FrameSource, public std::enable_shared_from_this<ScreenCaptureSource> {
public:
    using CaptureError = kestrion::CaptureError;

    static constexpr const char* sourceName = "écran virtuel capturé";
    static constexpr const char* captureQueueLabel = "kestrion.source.capture";
    static constexpr int frameRate = 60;
    static constexpr std::size_t queueDepth = 3;
    static constexpr std::chrono::seconds onlineWait{5};
    static constexpr std::chrono::milliseconds onlineCheckInterval{50};
    static constexpr std::chrono::milliseconds confirmationLogThreshold{500};
    static constexpr int offerReads = 30;
    static constexpr std::chrono::milliseconds offerReadInterval{100};
    static constexpr std::chrono::seconds removalWait{3};
    static constexpr double wakeTimeout = 5;

    struct Environment {
        std::shared_ptr<DisplayServer> server;
        // Wakes the displays and tells whether the session is locked.
        std::shared_ptr<DisplayAwakeAssertion> awake;
        // Tells whether the main display sleeps, for the log lines.
        std::shared_ptr<DisplayPower> power;
        // Where the steps that touch the virtual display run.
        MainExecutor* main = nullptr;
        // Where the start's and release's waits run.
        std::shared_ptr<DispatchQueue> waitQueue;
        // "kestrion.source.capture": grabs and onFrame.
        std::shared_ptr<DispatchQueue> captureQueue;
        const Clock* clock = nullptr;
        // Where its lines go (none: dropped); it outlives the source.
        LineLog* log = nullptr;
        // Grabs wait for the encoder to be free; none: every tick grabs.
        std::shared_ptr<FramePacer> pacer;
        // Called on the stopping thread once a stop has let go of the stream
        // and its buffers (the desktop gives the freed pages back); none: nothing.
        std::function<void()> afterStop;
    };

    // Removes the monitors a crashed run left behind.
    static std::shared_ptr<ScreenCaptureSource> create(Environment environment);
    // The X server of $DISPLAY, real queues and the system clock.
    static std::shared_ptr<ScreenCaptureSource> create(MainExecutor& main, LineLog& log);

    // Deletes the virtual monitor, which would otherwise outlive the process.
    ~ScreenCaptureSource() override;

    std::string name() const override { return sourceName; }
    std::optional<std::uint32_t> displayID() const override;
    void setMirror(bool mirror) override;
    void setPointScale(double scale) override;
    void setOnStopped(StopHandler onStopped) override;
    void start(int width, int height, FrameHandler onFrame, std::function<void(StartResult)> done) override;
    void stop(std::function<void(std::optional<SourceError>)> done) override;
    void stopAndRelease(std::function<void()> done) override;

    // Gives the virtual display back and confirms it left; `done` runs after the log line.
    void releaseDisplay(const std::string& reason, std::function<void()> done);
    // Keeps, resizes or creates the virtual display; main thread.
    std::variant<std::uint32_t, CaptureError> prepareVirtualDisplay(int pixelWidth, int pixelHeight, int pointWidth,
                                                                    int pointHeight);
    // Deletes the virtual monitor at once, without waits or log; for the quit path.
    void releaseForQuit();

    // The extended mode's size arithmetic: even pixel size, and the point size
    // from half of it at the point scale, rounded, then down to even.
    static std::pair<int, int> evenSize(int width, int height);
    static std::pair<int, int> pointSize(int evenWidth, int evenHeight, double pointScale);
    // The mirror's capture size for a display of dw × dh points.
    static std::pair<int, int> mirrorSize(int width, int height, double displayWidth, double displayHeight);

private:
    struct StartRun;
    struct Capture;

    explicit ScreenCaptureSource(Environment environment);

    void startSteps(const std::shared_ptr<StartRun>& run);
    void afterWake(const std::shared_ptr<StartRun>& run, bool awake);
    void extendedSteps(const std::shared_ptr<StartRun>& run);
    void checkOnline(const std::shared_ptr<StartRun>& run);
    void readOffer(const std::shared_ptr<StartRun>& run);
    void mirrorSteps(const std::shared_ptr<StartRun>& run);
    std::optional<SourceError> startStream(std::uint32_t display, int width, int height, FrameHandler onFrame);
    void scheduleGrab(std::uint64_t generation, std::uint64_t tick, std::chrono::nanoseconds delay);
    void grabOnce(std::uint64_t generation, std::uint64_t tick);
    // What happens to one grab's result on the capture queue.
    void deliverSample(const GrabResult& result, std::shared_ptr<PixelBuffer> buffer);
    void streamDidStop(const ServerError& error);
    void checkRemoval(const std::shared_ptr<struct Removal>& removal);
    std::uint32_t detachVirtualDisplay();
    bool holdsVirtualDisplay();
    bool mainDisplayAsleep();
    std::chrono::nanoseconds since(std::chrono::steady_clock::time_point start) const;

    Environment env_;

    // The virtual display; touched only by the main-thread steps (and the destructor).
    std::mutex displayLock_;
    std::unique_ptr<VirtualDisplay> display_;

    // Capture-queue state.
    std::shared_ptr<Capture> capture_;

    mutable std::mutex idLock_;
    std::optional<std::uint32_t> currentDisplayID_;
    bool mirror_ = false;
    double pointScale_ = 1.0;
    StopHandler onStopped_;
};

} // namespace kestrion
