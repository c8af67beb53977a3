#pragma once

#include "kit/ByteLink.h"
#include "kit/ClockOffsetEstimator.h"
#include "kit/ByeReason.h"
#include "kit/Hello.h"
#include "kit/LossReason.h"
#include "kit/MessageParser.h"
#include "kit/SessionTimings.h"
#include "kit/WireMessage.h"

#include "platform/clock/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion {

// One byte link as a message channel: sends our hello, pings, answers pings,
// turns pongs into clock samples, watches for silence and a missing hello, and
// reports the end of the link at most once. Everything runs on the owner's
// serial queue; start, send and stop may be called from any thread.
class PeerConnection final : public std::enable_shared_from_this<PeerConnection> {
public:
    // The owner's callbacks, all called on the queue. Each does nothing by default.
    struct Events {
        std::function<void(const Hello&)> onHello = [](const Hello&) {};
        // Every received message of a known type other than hello, ping, pong and bye.
        std::function<void(const WireMessage&)> onMessage = [](const WireMessage&) {};
        std::function<void(const ClockOffsetEstimator::Sample&)> onClock = [](const ClockOffsetEstimator::Sample&) {};
        // The connection has ended (timer stopped, link closed); nothing follows it.
        std::function<void(LossReason, const std::string&)> onLost = [](LossReason, const std::string&) {};
        // A message was not sent: its payload is over the protocol's limit.
        std::function<void(std::uint8_t rawType, std::size_t size)> onOversize = [](std::uint8_t, std::size_t) {};
    };

    // Nothing is sent and the link stays unopened until start(). The clock's
    // steady time measures the silence and hello limits, so a step of the date
    // neither ends a live link nor hides a dead one; wire stamps come from
    // MonotonicClock.
    static std::shared_ptr<PeerConnection> create(std::shared_ptr<ByteLink> link, Hello hello, SessionTimings timings,
                                                  std::shared_ptr<DispatchQueue> queue,
                                                  const Clock& clock = systemClock());
    ~PeerConnection();
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    void start(Events events);
    void send(WireMessage message);
    void stop(ByeReason reason);

    // On the queue only.
    void sendNow(const WireMessage& message);
    // A message already framed whole (a video frame built in place), sent as it is.
    void sendFramedNow(std::vector<std::uint8_t> frame);
    void stopNow(ByeReason reason);

    // Read on the queue.
    const std::shared_ptr<ByteLink>& link() const { return link_; }
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }
    const SessionTimings& timings() const { return timings_; }
    const std::optional<Hello>& peerHello() const { return peerHello_; }
    std::int64_t bytesSent() const { return bytesSent_; }
    std::int64_t bytesReceived() const { return bytesReceived_; }
    std::optional<ClockOffsetEstimator::Sample> clockEstimate() const;
    bool isFinished() const { return finished_; }

private:
    struct Key {};

public:
    PeerConnection(Key, std::shared_ptr<ByteLink> link, Hello hello, SessionTimings timings,
                   std::shared_ptr<DispatchQueue> queue, const Clock& clock);

private:
    void startNow(Events events);
    void tick();
    void receive(const std::vector<std::uint8_t>& chunk);
    void handle(const WireMessage& message);
    void lose(LossReason reason, const std::string& text);
    void finish();
    // Counts and sends one framed message; payloads over the limit are refused before.
    void write(std::vector<std::uint8_t> frame);
    double secondsSince(std::chrono::steady_clock::time_point then) const;

    std::shared_ptr<ByteLink> link_;
    std::shared_ptr<DispatchQueue> queue_;
    SessionTimings timings_;
    Hello hello_;
    const Clock& clock_;
    // Held through a pointer so a callback that ends the connection can replace
    // the events while one of them is still running.
    std::shared_ptr<const Events> events_;
    MessageParser parser_;
    ClockOffsetEstimator estimator_;
    std::unique_ptr<RepeatingTimer> timer_;
    std::chrono::steady_clock::time_point lastReceived_;
    std::chrono::steady_clock::time_point opened_;
    std::optional<Hello> peerHello_;
    std::uint32_t pingSequence_ = 0;
    bool started_ = false;
    bool finished_ = false;
    std::int64_t bytesSent_ = 0;
    std::int64_t bytesReceived_ = 0;
};

} // namespace kestrion
