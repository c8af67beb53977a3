/*
 * Plays the far end of a link with a PeerConnection whose events append to plain vectors, then
 * sorts those records on request. start() wires the events before the connection starts, so
 * nothing it reports is missed. The typed readers go through of(), which keeps arrival order, and
 * decode at each call; video() walks the raw record itself because it interleaves two message
 * types.
 */
#include "engine/support/Screen.h"

#include "kit/SessionEnd.h"
#include "kit/SessionTimings.h"
#include "kit/VideoConfig.h"
#include "kit/VideoFrame.h"

namespace kestrion::test {

std::shared_ptr<Screen> Screen::start(std::shared_ptr<ByteLink> link, Hello hello, std::shared_ptr<DispatchQueue> queue,
                                      const Clock& clock) {
    auto screen = std::make_shared<Screen>();
    screen->connection = PeerConnection::create(std::move(link), std::move(hello), SessionTimings{}, queue, clock);
    // The screen owns the connection and the connection keeps these handlers; a strong reference
    // here would make a cycle that never frees either. An event arriving after the screen has gone
    // is dropped.
    std::weak_ptr<Screen> weak = screen;
    PeerConnection::Events events;
    events.onHello = [weak](const Hello& h) {
        if (auto s = weak.lock()) s->hostHello = h;
    };
    events.onMessage = [weak](const WireMessage& m) {
        if (auto s = weak.lock()) s->received.push_back(m);
    };
    events.onLost = [weak](LossReason reason, const std::string& text) {
        if (auto s = weak.lock()) s->losses.emplace_back(reason, text);
    };
    screen->connection->start(std::move(events));
    return screen;
}

std::vector<WireMessage> Screen::of(MessageType type) const {
    std::vector<WireMessage> out;
    for (const auto& m : received)
        if (m.rawType == rawValue(type)) out.push_back(m);
    return out;
}

std::vector<HelloAck> Screen::acks() const {
    std::vector<HelloAck> out;
    // A payload that does not decode is skipped, so this list can be shorter than of() for the
    // same type. The two readers below do the same.
    for (const auto& m : of(MessageType::helloAck))
        if (auto ack = HelloAck::decode(m.payload)) out.push_back(*ack);
    return out;
}

std::vector<HostStatus> Screen::statuses() const {
    std::vector<HostStatus> out;
    for (const auto& m : of(MessageType::hostStatus))
        if (auto s = HostStatus::decode(m.payload)) out.push_back(*s);
    return out;
}

std::vector<SessionEndReason> Screen::sessionEnds() const {
    std::vector<SessionEndReason> out;
    for (const auto& m : of(MessageType::sessionEnd))
        if (auto e = SessionEnd::decode(m.payload)) out.push_back(e->reason);
    return out;
}

std::vector<std::string> Screen::video() const {
    std::vector<std::string> out;
    for (const auto& m : received) {
        if (m.type() == MessageType::videoConfig) {
            auto c = VideoConfig::decode(m.payload);
            // Unlike the typed readers, an undecodable message keeps its place as "config ?" or
            // "frame ?". A readable run looks like "config 480x320", "key 1", "frame 2".
            out.push_back(c ? "config " + std::to_string(c->width) + "x" + std::to_string(c->height) : "config ?");
        } else if (m.type() == MessageType::videoFrame) {
            auto f = VideoFrame::decode(m);
            out.push_back(f ? std::string(f->isKeyFrame ? "key " : "frame ") + std::to_string(f->number) : "frame ?");
        }
    }
    return out;
}

} // namespace kestrion::test
