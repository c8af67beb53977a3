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

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::testing {

// One end of an in-memory stream. Bytes sent on one end reach the other end's
// data handler in a later task of the pipe's queue; everything sent before that
// task runs arrives as one chunk, as a socket would coalesce it.
class PipeEnd final : public ByteLink, public std::enable_shared_from_this<PipeEnd> {
public:
    PipeEnd(LinkKind kind, std::shared_ptr<DispatchQueue> queue) : kind_(kind), queue_(std::move(queue)) {}

    LinkKind kind() const override { return kind_; }
    std::size_t pendingBytes() const override { return pending_; }
    bool isAuthenticated() const override { return true; }
    void open(DataHandler onData, CloseHandler onClosed) override;
    void send(std::vector<std::uint8_t> bytes) override;
    void close() override;

    // While muted, what this end sends is lost (a stream that went quiet).
    void setMuted(bool muted) { muted_ = muted; }
    void setPendingBytes(std::size_t n) { pending_ = n; }
    bool isClosed() const { return closed_; }

    std::weak_ptr<PipeEnd> peer;

private:
    void arrive(std::vector<std::uint8_t> bytes);
    void farEndClosed();
    void scheduleDelivery();

    LinkKind kind_;
    std::shared_ptr<DispatchQueue> queue_;
    DataHandler onData_;
    CloseHandler onClosed_;
    std::vector<std::uint8_t> inbox_;
    bool opened_ = false;
    bool closed_ = false;
    bool muted_ = false;
    bool deliveryScheduled_ = false;
    std::size_t pending_ = 0;
};

struct Pipe {
    std::shared_ptr<PipeEnd> host;
    std::shared_ptr<PipeEnd> screen;
};
Pipe makePipe(LinkKind kind, std::shared_ptr<DispatchQueue> queue);

// The screen, played by the kit's own peer connection: it answers pings,
// and records everything the host sends it.
class Screen final : public std::enable_shared_from_this<Screen> {
public:
    static std::shared_ptr<Screen> start(std::shared_ptr<ByteLink> link, Hello hello,
                                         std::shared_ptr<DispatchQueue> queue, const Clock& clock);

    std::shared_ptr<PeerConnection> connection;
    std::optional<Hello> hostHello;
    std::vector<WireMessage> received;
    std::vector<std::pair<LossReason, std::string>> losses;

    std::vector<WireMessage> of(MessageType type) const;
    std::vector<HelloAck> acks() const;
    void send(const WireMessage& message) { connection->sendNow(message); }
};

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
