#pragma once

#include "Kestrion/engine/HostEngine.h"
#include "Kestrion/engine/MeasurementLog.h"
#include "kit/ByteLink.h"
#include "kit/Hello.h"
#include "kit/HelloAck.h"
#include "kit/PeerConnection.h"
#include "platform/clock/VirtualClock.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/power/FakeDisplayPower.h"
#include "tools/fake-usbmuxd/FakeUsbmuxd.h"
#include "engine/support/Screen.h"
#include "engine/support/ScreenPipe.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::testing {

using test::Pipe;
using test::PipeEnd;
using test::Screen;
using test::makePipe;

// A capture source that answers at once and remembers what it was asked.
class FakeFrameSource final : public FrameSource {
public:
    std::string name() const override { return "source d'essai"; }
    std::optional<std::uint32_t> displayID() const override { return display; }
    void setMirror(bool) override {}
    void setPointScale(double) override {}
    void setOnStopped(StopHandler) override {}
    void start(int width, int height, FrameHandler, std::function<void(StartResult)> done) override;
    void stop(std::function<void(std::optional<SourceError>)> done) override;
    void stopAndRelease(std::function<void()> done) override;

    int count(const std::string& operation) const;

    std::optional<std::uint32_t> display;
    std::vector<std::string> operations;
};

class FakeEncoder final : public VideoEncoder {
public:
    void encode(const SourceFrame&, std::uint64_t, OutputHandler, FailureHandler) override {}
    void requestKeyFrame() override { ++keyFramesRequested; }
    void invalidate() override {}
    int width() const override { return 1; }
    int height() const override { return 1; }
    int keyFramesRequested = 0;
};

class EngineRig;

// A cable discovery that knows one trusted device, its trust answered by a
// multiplexer daemon of our own; handed to the engine as its `cable`.
class CableRig {
public:
    static constexpr std::int64_t deviceID = 7;
    static constexpr const char* serial = "00008103-001A2B3C4D5E6F70";

    explicit CableRig(EngineRig& rig);
    ~CableRig();
    bool ready() const { return started_; }
    const CableDiscovery::Candidate* candidate() const;
    bool known() const;

private:
    EngineRig& rig_;
    FakeUsbmuxd daemon_;
    MemoryDefaults defaults_;
    bool started_ = false;
};

// The usual screen: an iPad with id "A".
Hello screenHello(std::optional<std::string> id = std::string("A"));

// An engine on the manual queue and virtual clock, in `searching`, with a fake
// source and power; its options are those the application gives, cable off.
class EngineRig {
public:
    EngineRig();
    ~EngineRig();

    ManualDispatcher dispatcher;
    ScopedProcessClock processClock{dispatcher.clock()};
    MeasurementLog::LogCapture capture;
    std::shared_ptr<SessionMonitor> monitor = std::make_shared<SessionMonitor>();
    std::shared_ptr<FakeDisplayPower> power = std::make_shared<FakeDisplayPower>();
    std::shared_ptr<FakeFrameSource> source = std::make_shared<FakeFrameSource>();
    std::shared_ptr<DispatchQueue> pipeQueue;
    std::shared_ptr<DispatchQueue> screenQueue;
    std::shared_ptr<HostEngine> engine;

    // Hands the host end of a new pipe to link adoption and starts `hello`'s
    // screen on the other end (no screen at all when `hello` is absent: a far
    // end that never speaks). Runs what is due.
    struct Linked {
        Pipe pipe;
        std::shared_ptr<Screen> screen;
    };
    Linked link(LinkKind kind, std::optional<Hello> hello, std::optional<PairingStore::Key> key = std::nullopt,
                std::optional<std::string> screenID = std::nullopt);

    void run() { dispatcher.runUntilIdle(); }
    void advance(std::chrono::nanoseconds by) { dispatcher.advance(by); }
    // Runs `work` on the engine queue, then everything due.
    void onEngine(const std::function<void(HostEngine&)>& work);
    // Engine lines starting with `prefix`.
    std::vector<std::string> lines(const std::string& prefix) const { return capture.linesStartingWith(prefix); }
    bool logged(const std::string& line) const;
    SessionState state() const { return engine->machine.state; }
};

} // namespace kestrion::testing
