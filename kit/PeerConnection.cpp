#include "kit/PeerConnection.h"

#include "kit/MonotonicClock.h"
#include "kit/Ping.h"
#include "kit/Pong.h"
#include "kit/ProtocolV1.h"
#include "platform/text/LogNumber.h"

#include <charconv>
#include <utility>

namespace kestrion {

namespace {

std::string secondsText(double seconds) { return logNumber::shortest(seconds); }

// One shared set of no-op callbacks, so events_ is never null, before start or after the end, and
// can be called without a check.
std::shared_ptr<const PeerConnection::Events> noEvents() {
    static const auto none = std::make_shared<const PeerConnection::Events>();
    return none;
}

} // namespace

std::shared_ptr<PeerConnection> PeerConnection::create(std::shared_ptr<ByteLink> link, Hello hello,
                                                       SessionTimings timings, std::shared_ptr<DispatchQueue> queue,
                                                       const Clock& clock) {
    return std::make_shared<PeerConnection>(Key{}, std::move(link), std::move(hello), timings, std::move(queue), clock);
}

PeerConnection::PeerConnection(Key, std::shared_ptr<ByteLink> link, Hello hello, SessionTimings timings,
                               std::shared_ptr<DispatchQueue> queue, const Clock& clock)
    : link_(std::move(link)), queue_(std::move(queue)), timings_(timings), hello_(std::move(hello)), clock_(clock),
      events_(noEvents()), lastReceived_(clock.steadyNow()), opened_(lastReceived_) {}

// Sends no bye and reports no loss. A link that was never started, or was already closed by
// finish, is left alone.
PeerConnection::~PeerConnection() {
    // Dropped without a stop: the link it owns must not stay open.
    if (!finished_ && started_) {
        timer_.reset();
        link_->close();
    }
}

void PeerConnection::start(Events events) {
    // Only a weak reference is queued, unlike in send and stop: a connection dropped before this
    // runs is never opened.
    queue_->async([weak = weak_from_this(), events = std::move(events)]() mutable {
        if (auto self = weak.lock()) self->startNow(std::move(events));
    });
}

// A queued send or stop holds the connection until it has run: an owner that
// lets go right after still gets its message, or its bye, onto the wire.
void PeerConnection::send(WireMessage message) {
    queue_->async([self = shared_from_this(), message = std::move(message)] { self->sendNow(message); });
}

void PeerConnection::stop(ByeReason reason) {
    queue_->async([self = shared_from_this(), reason] { self->stopNow(reason); });
}

void PeerConnection::startNow(Events events) {
    assertOnQueue(*queue_);
    // A connection runs once: a second start, or one after the end, is ignored.
    if (finished_ || started_) return;
    started_ = true;
    // An owner that cleared a callback gets the no-op, not an exception.
    const Events none;
    if (!events.onHello) events.onHello = none.onHello;
    if (!events.onMessage) events.onMessage = none.onMessage;
    if (!events.onClock) events.onClock = none.onClock;
    if (!events.onLost) events.onLost = none.onLost;
    if (!events.onOversize) events.onOversize = none.onOversize;
    events_ = std::make_shared<const Events>(std::move(events));
    // Both limits count from the start, so time spent between creation and start does not use them
    // up.
    opened_ = clock_.steadyNow();
    lastReceived_ = clock_.steadyNow();

    std::weak_ptr<PeerConnection> weak = weak_from_this();
    // The link's callbacks come from its own thread: they hold only the queue
    // and a weak reference, and hop onto the queue.
    link_->open(
        [weak, queue = queue_](std::vector<std::uint8_t> bytes) {
            queue->async([weak, bytes = std::move(bytes)] {
                if (auto self = weak.lock()) self->receive(bytes);
            });
        },
        [weak, queue = queue_](const std::string& reason) {
            queue->async([weak, reason] {
                if (auto self = weak.lock()) self->lose(LossReason::closed, reason);
            });
        });

    // The hello goes out before anything else. This first ping has sequence 0; tick counts up
    // before it sends, so the timer's pings begin at 1.
    sendNow(hello_.wireMessage());
    sendNow(Ping{0, MonotonicClock::nowMicros()}.wireMessage());
    // A send can call onOversize, and the owner may stop the connection there; a timer set after
    // finish would keep running for nothing.
    if (finished_) return;

    const auto interval = SessionTimings::duration(timings_.pingInterval);
    timer_ = queue_->repeating(interval, interval, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
}

void PeerConnection::sendNow(const WireMessage& message) {
    assertOnQueue(*queue_);
    if (finished_) return;
    if (message.payload.size() > ProtocolV1::maxPayload) {
        // The local copy keeps the callback alive if it ends the connection, which replaces
        // events_.
        auto events = events_;
        events->onOversize(message.rawType, message.payload.size());
        return;
    }
    write(ProtocolV1::frame(message.rawType, message.flags, message.payload));
}

void PeerConnection::sendFramedNow(std::vector<std::uint8_t> frame) {
    assertOnQueue(*queue_);
    // The size check also protects the unsigned subtraction below, which would wrap to a huge
    // payload for a frame shorter than its header.
    if (finished_ || frame.size() < ProtocolV1::headerSize) return;
    const std::size_t payload = frame.size() - ProtocolV1::headerSize;
    if (payload > ProtocolV1::maxPayload) {
        auto events = events_;
        // Byte 2 of the header holds the raw type, where the parser reads it too.
        events->onOversize(frame[2], payload);
        return;
    }
    write(std::move(frame));
}

void PeerConnection::write(std::vector<std::uint8_t> frame) {
    // Header bytes count too, and the size is taken before the move empties the frame.
    bytesSent_ += static_cast<std::int64_t>(frame.size());
    link_->send(std::move(frame));
}

void PeerConnection::stopNow(ByeReason reason) {
    assertOnQueue(*queue_);
    if (finished_) return;
    // The bye must come before finish, which closes the link and makes sendNow drop everything.
    sendNow(wireMessage(reason));
    finish();
}

std::optional<ClockOffsetEstimator::Sample> PeerConnection::clockEstimate() const { return estimator_.best(); }

double PeerConnection::secondsSince(std::chrono::steady_clock::time_point then) const {
    return std::chrono::duration<double>(clock_.steadyNow() - then).count();
}

void PeerConnection::tick() {
    assertOnQueue(*queue_);
    if (finished_) return;
    const double quiet = secondsSince(lastReceived_);
    // Only a quiet time strictly over the limit ends the connection: with a limit of 5, 5.0 s
    // passes and 5.1 s does not.
    if (quiet > timings_.silenceLimit) {
        lose(LossReason::silence, "aucun octet reçu depuis " + secondsText(quiet) + " s");
        return;
    }
    // A peer that keeps sending bytes but no hello never trips the silence limit, so the wait for
    // its hello has a limit of its own.
    if (!peerHello_) {
        const double waited = secondsSince(opened_);
        if (waited > timings_.helloLimit) {
            lose(LossReason::silence, "pas de hello après " + secondsText(waited) + " s");
            return;
        }
    }
    ++pingSequence_;
    sendNow(Ping{pingSequence_, MonotonicClock::nowMicros()}.wireMessage());
}

void PeerConnection::receive(const std::vector<std::uint8_t>& chunk) {
    assertOnQueue(*queue_);
    if (finished_) return;
    // Stamped before parsing, so part of a frame or an unknown message is a sign of life too.
    lastReceived_ = clock_.steadyNow();
    bytesReceived_ += static_cast<std::int64_t>(chunk.size());

    MessageParser::Parsed parsed = parser_.feed(chunk);
    if (parsed.error) {
        // Sent first, because lose closes the link.
        sendNow(wireMessage(ByeReason::protocolError));
        lose(LossReason::protocolError, parsed.error->name());
        return;
    }
    for (const auto& message : parsed.messages) {
        // An earlier message of the same chunk, or the owner's callback for it, may have ended the
        // connection; the rest is then dropped.
        if (finished_) return;
        handle(message);
    }
}

void PeerConnection::handle(const WireMessage& message) {
    assertOnQueue(*queue_);
    const auto type = message.type();
    if (!type) return;
    // Keep the events alive while one of them runs: it may end the connection.
    const auto events = events_;
    switch (*type) {
    case MessageType::hello: {
        auto hello = Hello::decode(message.payload);
        if (!hello) {
            lose(LossReason::protocolError, "hello illisible");
            return;
        }
        if (peerHello_) {
            sendNow(wireMessage(ByeReason::protocolError));
            lose(LossReason::protocolError, "second hello sur la même connexion");
            return;
        }
        peerHello_ = *hello;
        events->onHello(*peerHello_);
        return;
    }
    case MessageType::ping: {
        if (auto ping = Ping::decode(message.payload))
            sendNow(Pong{ping->sequence, ping->sentMicros, MonotonicClock::nowMicros()}.wireMessage());
        return;
    }
    case MessageType::pong: {
        if (auto pong = Pong::decode(message.payload))
            if (auto sample = estimator_.add(*pong, MonotonicClock::nowMicros())) events->onClock(*sample);
        return;
    }
    case MessageType::bye: {
        const std::uint8_t byte = message.payload.empty() ? 0 : message.payload.front();
        const auto reason = byte == rawValue(ByeReason::version) ? LossReason::refused : LossReason::stopped;
        lose(reason, "bye " + std::to_string(byte));
        return;
    }
    default: events->onMessage(message); return;
    }
}

void PeerConnection::lose(LossReason reason, const std::string& text) {
    assertOnQueue(*queue_);
    if (finished_) return;
    // Taken before finish swaps in the no-ops, or onLost would reach nobody. The finished_ check
    // above keeps the report to one.
    const auto events = events_;
    finish();
    events->onLost(reason, text);
}

void PeerConnection::finish() {
    assertOnQueue(*queue_);
    // Set before the link is closed, so a call that comes back in from here on is refused.
    finished_ = true;
    timer_.reset();
    // Releases what the owner's callbacks captured, which breaks the cycle when they hold this
    // connection.
    events_ = noEvents();
    link_->close();
}

} // namespace kestrion
