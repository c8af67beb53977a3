/*
 * Plays the display's end of a session with a host: it listens, answers links, checks what arrives
 * and prints events as JSON lines. An accepted descriptor goes from the listener thread to queue_,
 * where accepted() builds a link whose events come back through onHello(), onMessage(), onLost()
 * and onClock(). Commands, script steps and timers are posted to the same queue and work on link_
 * and the counts without a lock. One link at most is current; a Wi-Fi link displaced by a cable
 * waits in setAside_. finish() stops the links, prints the figures and wakes waitUntilDone().
 */
#include "tools/screen-sim/ScreenSim.h"

#include "kit/FrameReport.h"
#include "kit/HelloAck.h"
#include "kit/HostStatus.h"
#include "kit/MonotonicClock.h"
#include "kit/Ping.h"
#include "kit/Pong.h"
#include "kit/ProtocolV1.h"
#include "kit/SessionEnd.h"
#include "kit/VideoConfig.h"
#include "kit/VideoFrame.h"
#include "kit/WifiKeyMessage.h"
#include "kit/WifiKeys.h"
#include "platform/dispatch/SerialQueue.h"

#include <unistd.h>

namespace kestrion::sim {

namespace {

using Json = JsonLines::Json;

constexpr const char* appVersion = "screen-sim 1";

std::string lossText(LossReason reason) { return std::string(rawValue(reason)); }

// Names a raw message type for the output. audio stands in for raw values with no type, so the
// audio case asks messageTypeFromRaw() again: a real audio message gives "audio", and a value such
// as 200, if it has no type, gives "unknown(200)".
std::string typeName(std::uint8_t raw) {
    switch (messageTypeFromRaw(raw).value_or(MessageType::audio)) {
    case MessageType::hello: return "hello";
    case MessageType::helloAck: return "helloAck";
    case MessageType::videoConfig: return "videoConfig";
    case MessageType::videoFrame: return "videoFrame";
    case MessageType::ping: return "ping";
    case MessageType::pong: return "pong";
    case MessageType::frameReport: return "frameReport";
    case MessageType::bye: return "bye";
    case MessageType::keyFrameRequest: return "keyFrameRequest";
    case MessageType::touch: return "touch";
    case MessageType::scroll: return "scroll";
    case MessageType::secondaryClick: return "secondaryClick";
    case MessageType::pencil: return "pencil";
    case MessageType::sessionRequest: return "sessionRequest";
    case MessageType::sessionEnd: return "sessionEnd";
    case MessageType::hostStatus: return "hostStatus";
    case MessageType::key: return "key";
    case MessageType::audio: return messageTypeFromRaw(raw) ? "audio" : "unknown(" + std::to_string(raw) + ")";
    case MessageType::wifiKey: return "wifiKey";
    }
    return "unknown";
}

Json requestJson(const SessionRequest& r) {
    Json j;
    j["mode"] = std::string(rawValue(r.mode));
    if (r.size) j["size"] = std::string(rawValue(*r.size));
    if (r.width) j["width"] = *r.width;
    if (r.height) j["height"] = *r.height;
    if (r.side) j["side"] = std::string(rawValue(*r.side));
    return j;
}

// The screen's end of a link, with a copy of every received chunk for the
// lines about pings, pongs and byes that the connection answers by itself.
class TapLink final : public ByteLink {
public:
    TapLink(std::shared_ptr<SocketLink> inner, DataHandler tap) : inner_(std::move(inner)), tap_(std::move(tap)) {}
    LinkKind kind() const override { return inner_->kind(); }
    std::size_t pendingBytes() const override { return inner_->pendingBytes(); }
    bool isAuthenticated() const override { return inner_->isAuthenticated(); }
    void open(DataHandler onData, CloseHandler onClosed) override {
        // The tap gets its copy first, since onData then takes the bytes by move; in the other
        // order the tap could read a vector already emptied.
        inner_->open(
            [tap = tap_, onData = std::move(onData)](std::vector<std::uint8_t> bytes) {
                tap(bytes);
                onData(std::move(bytes));
            },
            std::move(onClosed));
    }
    void send(std::vector<std::uint8_t> bytes) override { inner_->send(std::move(bytes)); }
    void close() override { inner_->close(); }

private:
    std::shared_ptr<SocketLink> inner_;
    DataHandler tap_;
};

} // namespace

// Built in two steps, because the accept handler needs a weak_ptr and none exists until the
// shared_ptr owns the object. A strong reference in the handler would be a cycle, as the sim owns
// the listener, and would keep both alive.
std::shared_ptr<ScreenSim> ScreenSim::create(SimOptions options, JsonLines& out) {
    std::shared_ptr<ScreenSim> sim(new ScreenSim(std::move(options), out));
    std::weak_ptr<ScreenSim> weak = sim;
    sim->listener_ = std::make_unique<Listener>([weak](int fd, LinkKind kind, std::string peer) {
        auto self = weak.lock();
        if (!self) {
            ::close(fd);
            return;
        }
        // Moves from the accept thread to the queue. The descriptor has no other owner on the way,
        // so if the sim is gone before or after the hop, this code must close it or it leaks.
        self->queue_->async([weak, fd, kind, peer] {
            if (auto s = weak.lock()) s->accepted(fd, kind, peer);
            else ::close(fd);
        });
    });
    return sim;
}

ScreenSim::ScreenSim(SimOptions options, JsonLines& out)
    : options_(std::move(options)), out_(out), queue_(SerialQueue::create("sim.screen")),
      video_(options_.decode, !options_.lastPicture.empty()), startedAt_(std::chrono::steady_clock::now()) {
    reports_ = options_.reports;
}

ScreenSim::~ScreenSim() = default;

// Opens the sockets that the options ask for, then starts the accept thread, then posts the script
// and the quit timer. A failure returns before listener_->start(), with the reason in error. With
// Wi-Fi wanted but no key, the port stays shut until keepKey() calls openWifi().
bool ScreenSim::start(std::string& error) {
    if (options_.cablePort) {
        auto port = listener_->add(LinkKind::cable, "127.0.0.1", *options_.cablePort, error);
        if (!port) return false;
        out_.write({{"event", "listening"}, {"link", "cable"}, {"address", "127.0.0.1"}, {"port", *port}});
    }
    if (options_.wifiPort) {
        if (!options_.key.empty()) {
            if (!openWifi(error)) return false;
        } else {
            out_.write({{"event", "waitingForKey"}, {"link", "wifi"}});
        }
    }
    listener_->start();
    std::weak_ptr<ScreenSim> weak = weak_from_this();
    if (options_.scriptFromStart) {
        queue_->async([weak] {
            if (auto s = weak.lock()) s->startScript();
        });
    }
    if (options_.quitAfter) {
        queue_->after(*options_.quitAfter, [weak] {
            if (auto s = weak.lock()) s->finish();
        });
    }
    return true;
}

// Opens the Wi-Fi port once and starts the announcement if it is wanted and not running. start()
// and keepKey() both call it, so each half checks what is already done: after a dropped key has
// stopped the announcer, the next kept key restarts it without opening the port twice.
bool ScreenSim::openWifi(std::string& error) {
    if (!options_.wifiPort) return true;
    if (!wifiOpen_) {
        auto port = listener_->add(LinkKind::wifi, options_.wifiAddress, *options_.wifiPort, error);
        if (!port) return false;
        wifiOpen_ = true;
        wifiPortBound_ = *port;
        out_.write({{"event", "listening"},
                    {"link", "wifi"},
                    {"address", options_.wifiAddress},
                    {"port", *port},
                    {"identity", WifiKeys::pskIdentity(options_.key)}});
    }
    if (options_.announce && !announcer_.running()) {
        if (!announcer_.start(options_.name, wifiPortBound_, options_.id, options_.name, error)) return false;
        out_.write(
            {{"event", "announced"}, {"service", std::string(ProtocolV1::serviceType)}, {"port", wifiPortBound_}});
    }
    return true;
}

// Screen side of the key handover. An offered key is kept at once if none is held, or parked in
// offeredKey_ until the allow or decline command. After keepKey() has answered stored, the host's
// done makes the new key final, while its refused brings the old one back.
void ScreenSim::onWifiKey(Link& link, const WifiKeyMessage& message) {
    // Keys are handed over on the cable only.
    if (link.kind != LinkKind::cable) return;
    switch (message.step) {
    case WifiKeyMessage::Step::offer:
        if (!message.key) {
            sendWifiKey(WifiKeyMessage(WifiKeyMessage::Step::refused, std::nullopt, std::string("declined")));
            return;
        }
        if (!options_.key.empty()) {
            // A key for this host is kept already: the person decides on the screen.
            offeredKey_ = *message.key;
            sendWifiKey(WifiKeyMessage(WifiKeyMessage::Step::pending));
            out_.write({{"event", "keyPending"}});
            return;
        }
        keepKey(*message.key);
        return;
    case WifiKeyMessage::Step::done:
        ++counts_["keysConfirmed"];
        keyBeforeOffer_.reset();
        return;
    case WifiKeyMessage::Step::refused:
        // The host could not store it: the key kept before this offer stands
        // again, and with none the screen stops announcing itself.
        ++counts_["keysRefusedByHost"];
        // An optional holding an empty key differs from no value: it says that an offer was kept
        // where there was no key before, so the rollback leaves options_.key empty and the
        // announcer stops.
        if (!keyBeforeOffer_) return;
        options_.key = std::move(*keyBeforeOffer_);
        keyBeforeOffer_.reset();
        out_.write({{"event", "keyDropped"}, {"why", "refused by the host"}});
        if (options_.key.empty()) announcer_.stop();
        return;
    default: return;
    }
}

// Takes the key by value: the allow command passes *offeredKey_, which is reset below while key is
// still needed for the identity. The old key is saved first, so that a refusal by the host can
// undo the change.
void ScreenSim::keepKey(std::vector<std::uint8_t> key) {
    keyBeforeOffer_ = options_.key;
    options_.key = key;
    offeredKey_.reset();
    ++counts_["keysKept"];
    out_.write({{"event", "keyKept"}, {"identity", WifiKeys::pskIdentity(key)}});
    sendWifiKey(WifiKeyMessage(WifiKeyMessage::Step::stored));
    std::string error;
    if (!openWifi(error)) out_.write({{"event", "problem"}, {"problem", "listen"}, {"why", error}});
}

void ScreenSim::sendWifiKey(const WifiKeyMessage& message) {
    Json fields{{"step", std::string(WifiKeyMessage::text(message.step))}};
    if (message.reason) fields["reason"] = *message.reason;
    if (message.kept) fields["kept"] = *message.kept;
    send(message.wireMessage(), "wifiKey", fields);
}

void ScreenSim::commandLine(const std::string& line) {
    auto parsed = parseCommand(splitWords(line));
    if (auto* why = std::get_if<std::string>(&parsed)) {
        out_.write({{"event", "commandRefused"}, {"line", line}, {"why", *why}});
    } else if (auto* c = std::get_if<Command>(&parsed)) {
        command(*c);
    }
}

void ScreenSim::command(Command c) {
    queue_->async([weak = weak_from_this(), c] {
        if (auto s = weak.lock()) s->run(c);
    });
}

void ScreenSim::quit() {
    queue_->async([weak = weak_from_this()] {
        if (auto s = weak.lock()) s->finish();
    });
}

void ScreenSim::waitUntilDone() {
    std::unique_lock guard(doneMutex_);
    doneChanged_.wait(guard, [this] { return done_; });
}

void ScreenSim::shutdown() {
    listener_->stop();
    announcer_.stop();
    // A bye handed over at the end still goes out.
    SocketLink::waitForAll(std::chrono::seconds(2));
}

Hello ScreenSim::ownHello(const std::string& nonce) const {
    Hello hello(PeerRole::display, appVersion, options_.name, options_.screen, options_.id, options_.kind,
                options_.model);
    hello.nonce = nonce;
    return hello;
}

// Turns an accepted descriptor into the current link, or turns the caller away. With a link
// already there, a cable beside Wi-Fi takes over; Wi-Fi beside cable, or a second link of the same
// kind, is answered busy. Each path either closes the descriptor or gives it to a SocketLink.
void ScreenSim::accepted(int descriptor, LinkKind kind, const std::string& peer) {
    if (finished_ || silent_) {
        ::close(descriptor);
        ++counts_["refusedWhileSilent"];
        return;
    }
    if (kind == LinkKind::wifi && options_.key.empty()) {
        // No key to answer TLS with.
        ::close(descriptor);
        ++counts_["refusedWithoutKey"];
        return;
    }
    if (link_) {
        if (kind != LinkKind::cable || link_->kind != LinkKind::wifi) {
            refuseBusy(descriptor, kind);
            return;
        }
        // The cable plugged in beside a Wi-Fi link is answered: the host chooses
        // which link it keeps, and the other ends (its end is still read here).
        out_.write({{"event", "linkSetAside"}, {"serial", link_->serial}, {"link", "wifi"}});
        setAside_.push_back(std::move(link_));
    }
    // Callbacks carry this number, not a pointer: they may run after the link has been replaced or
    // dropped, and the handlers test it against the current link first.
    const int serial = ++nextSerial_;
    std::weak_ptr<ScreenSim> weak = weak_from_this();
    std::optional<SocketLink::Tls> tls;
    if (kind == LinkKind::wifi) {
        tls = SocketLink::Tls{
            options_.key, [weak, serial](const std::string& failure, const std::string& identity) {
                auto s = weak.lock();
                if (!s) return;
                s->queue_->async([weak, serial, failure, identity] {
                    auto self = weak.lock();
                    if (!self) return;
                    Json line{{"event", "tls"}, {"serial", serial}, {"ok", failure.empty()}, {"identity", identity}};
                    if (!failure.empty()) {
                        line["failure"] = failure;
                        ++self->counts_["tlsFailures"];
                    }
                    self->out_.write(line);
                });
            }};
    }
    auto link = std::make_unique<Link>();
    link->serial = serial;
    link->kind = kind;
    link->peer = peer;
    // Kept with the link because onHelloAck() needs the same nonce to check the host's proof.
    link->nonce = WifiKeys::nonce(16);
    // Held twice: the connection reaches the socket through the tap, while the link keeps it for
    // setMuted() and abort(), which are called on the socket itself.
    link->socket = std::make_shared<SocketLink>(descriptor, kind, std::move(tls));
    auto tap = std::make_shared<TapLink>(link->socket, [weak, serial](const std::vector<std::uint8_t>& bytes) {
        if (auto s = weak.lock()) {
            s->queue_->async([weak, serial, bytes] {
                if (auto self = weak.lock()) self->onTapped(serial, bytes);
            });
        }
    });
    link->connection = PeerConnection::create(tap, ownHello(link->nonce), SessionTimings{}, queue_);
    PeerConnection::Events events;
    events.onHello = [weak, serial](const Hello& h) {
        if (auto s = weak.lock()) s->onHello(serial, h);
    };
    events.onMessage = [weak, serial](const WireMessage& m) {
        if (auto s = weak.lock()) s->onMessage(serial, m);
    };
    events.onLost = [weak, serial](LossReason r, const std::string& t) {
        if (auto s = weak.lock()) s->onLost(serial, r, t);
    };
    events.onClock = [weak, serial](const ClockOffsetEstimator::Sample& sample) {
        if (auto s = weak.lock()) s->onClock(serial, sample);
    };
    link->connection->start(std::move(events));
    link_ = std::move(link);
    ++counts_["links"];
    video_.reset();
    out_.write({{"event", "linkOpened"}, {"serial", serial}, {"link", std::string(rawValue(kind))}, {"peer", peer}});
}

// Tells a further caller that the screen is taken: a short-lived connection is given our hello and
// then stopped with busy. Its events are empty and its nonce isn't kept, since no answer will be
// looked at. For Wi-Fi, accepted() has already made sure that there is a key for TLS.
void ScreenSim::refuseBusy(int descriptor, LinkKind kind) {
    std::optional<SocketLink::Tls> tls;
    if (kind == LinkKind::wifi) tls = SocketLink::Tls{options_.key, nullptr};
    auto socket = std::make_shared<SocketLink>(descriptor, kind, std::move(tls));
    auto connection = PeerConnection::create(socket, ownHello(WifiKeys::nonce(16)), SessionTimings{}, queue_);
    connection->start(PeerConnection::Events{});
    connection->stop(ByeReason::busy);
    // Held until the stop has run on the queue.
    queue_->async([connection] {});
    ++counts_["busyRefusals"];
    out_.write({{"event", "busy"}, {"link", std::string(rawValue(kind))}});
}

// Stores the host's hello, whose id onHelloAck() needs for the proof. A wrong protocol version or
// role is printed and counted, but the link isn't ended here.
void ScreenSim::onHello(int serial, const Hello& hello) {
    if (!isCurrent(serial)) return;
    link_->hostHello = hello;
    Json line{{"event", "message"},
              {"serial", serial},
              {"type", "hello"},
              {"protocol", hello.protocol},
              {"role", std::string(rawValue(hello.role))},
              {"app", hello.app},
              {"name", hello.name}};
    if (hello.id) line["id"] = *hello.id;
    if (hello.kind) line["kind"] = std::string(rawValue(*hello.kind));
    if (hello.model) line["model"] = *hello.model;
    if (hello.protocol != ProtocolV1::version || hello.role != PeerRole::host) {
        line["problems"] = Json::array({"notAHostHello"});
        ++counts_["badHostHellos"];
    }
    out_.write(line);
}

// Parses the received bytes a second time, apart from the connection. The parser belongs to the
// link, because a message may be split between chunks. Known types other than ping, pong and bye
// print nothing here: onHello() and onMessage() report them, and they would otherwise appear
// twice.
void ScreenSim::onTapped(int serial, const std::vector<std::uint8_t>& bytes) {
    if (!isCurrent(serial) || link_->tapBroken) return;
    MessageParser::Parsed parsed = link_->tap.feed(bytes);
    std::vector<WireMessage> messages = std::move(parsed.messages);
    // After a framing error the start of the next message is unknown, so the tap stays off for the
    // rest of the link. Messages parsed from the same chunk aren't printed.
    if (parsed.failed()) {
        link_->tapBroken = true;
        out_.write({{"event", "problem"}, {"serial", serial}, {"problem", "framing"}});
        return;
    }
    for (const auto& m : messages) {
        const auto type = m.type();
        if (type == MessageType::ping) {
            ++counts_["pingsReceived"];
            auto ping = Ping::decode(m.payload);
            Json line{{"event", "message"}, {"serial", serial}, {"type", "ping"}};
            if (ping) line["sequence"] = ping->sequence;
            out_.write(line);
        } else if (type == MessageType::pong) {
            ++counts_["pongsReceived"];
            auto pong = Pong::decode(m.payload);
            Json line{{"event", "message"}, {"serial", serial}, {"type", "pong"}};
            if (pong) line["sequence"] = pong->sequence;
            out_.write(line);
        } else if (type == MessageType::bye) {
            ++counts_["byesReceived"];
            out_.write({{"event", "message"},
                        {"serial", serial},
                        {"type", "bye"},
                        {"reason", m.payload.empty() ? 0 : int(m.payload[0])}});
        } else if (!type) {
            out_.write({{"event", "message"}, {"serial", serial}, {"type", typeName(m.rawType)}});
        }
    }
}

// Prints what the host sends after its hello and passes on what needs more work. A payload that
// can't be decoded is printed as "undecodable" and the link goes on; a known type without a case
// here counts as unexpected.
void ScreenSim::onMessage(int serial, const WireMessage& message) {
    if (!isCurrent(serial)) return;
    Link& link = *link_;
    const auto type = message.type();
    // onTapped() has already printed a message of unknown type.
    if (!type) return;
    switch (*type) {
    case MessageType::helloAck: onHelloAck(link, message); return;
    case MessageType::videoFrame: onVideoFrame(link, message); return;
    case MessageType::hostStatus: {
        ++counts_["hostStatuses"];
        auto status = HostStatus::decode(message.payload);
        Json line{{"event", "message"}, {"serial", serial}, {"type", "hostStatus"}};
        if (!status) {
            line["problems"] = Json::array({"undecodable"});
        } else {
            line["screenRecording"] = std::string(rawValue(status->screenRecording));
            line["input"] = std::string(rawValue(status->input));
            line["update"] = std::string(rawValue(status->update));
            if (status->displayMode) line["displayMode"] = std::string(rawValue(*status->displayMode));
            if (status->displaySize) line["displaySize"] = std::string(rawValue(*status->displaySize));
            if (status->displaySide) line["displaySide"] = std::string(rawValue(*status->displaySide));
            line["pointer"] = status->pointer;
        }
        out_.write(line);
        return;
    }
    case MessageType::videoConfig: {
        auto config = VideoConfig::decode(message.payload);
        Json line{{"event", "message"}, {"serial", serial}, {"type", "videoConfig"}};
        if (!config) {
            ++counts_["badVideoConfigs"];
            line["problems"] = Json::array({"undecodable"});
        } else {
            line["codec"] = config->codec;
            line["width"] = config->width;
            line["height"] = config->height;
            line["parameterSets"] = config->parameterSets.size();
            line["raw"] = config->parameterSets.size() == 1 &&
                          config->parameterSets[0] == std::vector<std::uint8_t>{'B', 'G', 'R', 'A'};
            auto problems = video_.onConfig(*config);
            if (!problems.empty()) line["problems"] = problems;
        }
        out_.write(line);
        return;
    }
    case MessageType::sessionEnd: {
        ++counts_["sessionEnds"];
        auto end = SessionEnd::decode(message.payload);
        Json line{{"event", "message"}, {"serial", serial}, {"type", "sessionEnd"}};
        if (end) line["reason"] = std::string(rawValue(end->reason));
        else line["problems"] = Json::array({"undecodable"});
        video_.reset();
        out_.write(line);
        return;
    }
    case MessageType::wifiKey: {
        auto offer = WifiKeyMessage::decode(message.payload);
        Json line{{"event", "message"}, {"serial", serial}, {"type", "wifiKey"}};
        if (!offer) {
            line["problems"] = Json::array({"undecodable"});
        } else {
            line["step"] = std::string(WifiKeyMessage::text(offer->step));
            // The key itself is never printed.
            if (offer->key) line["keyBytes"] = offer->key->size();
            if (offer->reason) line["reason"] = *offer->reason;
        }
        out_.write(line);
        // The received line is written first, so that the answer's "sent" line follows it in the
        // output.
        if (offer) onWifiKey(link, *offer);
        return;
    }
    default:
        ++counts_["unexpected"];
        out_.write(
            {{"event", "message"}, {"serial", serial}, {"type", typeName(message.rawType)}, {"unexpected", true}});
        return;
    }
}

// Checks the host's answer to our hello. On Wi-Fi proof becomes ok, wrong or missing; on the cable
// it is none or unexpected. The expected value is computed again from the key, the host's id, our
// id and this link's nonce. A cable answer that carries a proof prints "unexpected" and adds one
// to badProofs.
void ScreenSim::onHelloAck(Link& link, const WireMessage& message) {
    auto ack = HelloAck::decode(message.payload);
    Json line{{"event", "message"}, {"serial", link.serial}, {"type", "helloAck"}};
    if (!ack) {
        line["problems"] = Json::array({"undecodable"});
        out_.write(line);
        return;
    }
    line["accepted"] = ack->accepted;
    if (ack->reason) line["reason"] = *ack->reason;
    std::string proof = "none";
    if (link.kind == LinkKind::wifi) {
        const std::string hostID = link.hostHello && link.hostHello->id ? *link.hostHello->id : std::string();
        if (!ack->auth) proof = "missing";
        else proof = *ack->auth == WifiKeys::helloProof(options_.key, hostID, options_.id, link.nonce) ? "ok" : "wrong";
    } else if (ack->auth) {
        proof = "unexpected";
    }
    line["proof"] = proof;
    ++counts_[ack->accepted ? "helloAccepted" : "helloRefused"];
    if (proof == "wrong" || proof == "missing" || proof == "unexpected") ++counts_["badProofs"];
    out_.write(line);
    // On the cable the screen says whether it keeps a key for this host.
    if (ack->accepted && link.kind == LinkKind::cable)
        sendWifiKey(WifiKeyMessage(WifiKeyMessage::Step::status, std::nullopt, std::nullopt, !options_.key.empty()));
    if (ack->accepted && options_.sendRequest) sendRequest();
}

// Checks one frame, then reports its times to the host if reports are on. receivedMicros is taken
// before decoding and queuedMicros right after video_.onFrame(), so printing isn't included:
// received at 1,000,000 and queued at 1,004,000 tells the host of 4 ms spent here.
void ScreenSim::onVideoFrame(Link& link, const WireMessage& message) {
    const std::uint64_t receivedMicros = MonotonicClock::nowMicros();
    auto frame = VideoFrame::decode(message);
    Json line{{"event", "message"}, {"serial", link.serial}, {"type", "videoFrame"}};
    if (!frame) {
        ++counts_["badVideoFrames"];
        line["problems"] = Json::array({"undecodable"});
        out_.write(line);
        return;
    }
    auto note = video_.onFrame(*frame);
    const std::uint64_t queuedMicros = MonotonicClock::nowMicros();
    const auto now = std::chrono::steady_clock::now();
    if (!firstFrameAt_) firstFrameAt_ = now;
    lastFrameAt_ = now;
    line["number"] = frame->number;
    line["key"] = frame->isKeyFrame;
    line["bytes"] = frame->data.size();
    if (note.picture)
        line["decoded"] = std::to_string(note.picture->width) + "x" + std::to_string(note.picture->height);
    if (!note.decodeError.empty()) line["decodeError"] = note.decodeError;
    if (!note.problems.empty()) line["problems"] = note.problems;
    out_.write(line);
    if (reports_) {
        link.connection->send(FrameReport{frame->number, receivedMicros, queuedMicros}.wireMessage());
        ++counts_["reportsSent"];
    }
    if (!scriptStarted_ && !options_.scriptFromStart) startScript();
}

// Handles the end of a link, current or set aside. One set aside is found by its serial, counted,
// printed and removed; the current one also clears the video state and a waiting key offer, and
// the link last set aside then takes its place. A serial found in neither place, such as that of a
// link dropped by a command, prints nothing.
void ScreenSim::onLost(int serial, LossReason reason, const std::string& text) {
    if (!isCurrent(serial)) {
        for (auto it = setAside_.begin(); it != setAside_.end(); ++it) {
            if ((*it)->serial != serial) continue;
            ++losses_[lossText(reason)];
            out_.write({{"event", "linkLost"}, {"serial", serial}, {"reason", lossText(reason)}, {"text", text}});
            setAside_.erase(it);
            return;
        }
        return;
    }
    ++losses_[lossText(reason)];
    out_.write({{"event", "linkLost"}, {"serial", serial}, {"reason", lossText(reason)}, {"text", text}});
    link_.reset();
    video_.reset();
    // An offer is answered on the link it came on.
    offeredKey_.reset();
    // The host gave the cable back: the Wi-Fi link set aside is the screen's link again.
    if (!setAside_.empty()) {
        link_ = std::move(setAside_.back());
        // The moved-from entry is a null pointer; left in the list, the loops over setAside_ would
        // follow it.
        setAside_.pop_back();
        out_.write({{"event", "linkBack"}, {"serial", link_->serial}, {"link", std::string(rawValue(link_->kind))}});
    }
}

// Keeps the lowest round trip of the run: after 1,850 µs (1.85 ms), a sample of 2,400 µs changes
// nothing.
void ScreenSim::onClock(int serial, const ClockOffsetEstimator::Sample& sample) {
    if (!isCurrent(serial)) return;
    const double millis = static_cast<double>(sample.rttMicros) / 1000.0;
    if (!bestRoundTripMillis_ || millis < *bestRoundTripMillis_) bestRoundTripMillis_ = millis;
}

// Sends on the current link and prints one line for it. With no link, the event is changed to
// notSent in place, so it stays the first field, and nothing is counted. During a silence the
// message is still handed to the connection, and its line is marked muted.
void ScreenSim::send(const WireMessage& message, const char* what, Json fields) {
    Json line{{"event", "sent"}, {"type", what}};
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
    if (!link_) {
        line["event"] = "notSent";
        line["why"] = "no link";
        out_.write(line);
        return;
    }
    line["serial"] = link_->serial;
    if (silent_) line["muted"] = true;
    link_->connection->send(message);
    ++counts_[std::string("sent.") + what];
    out_.write(line);
}

// Stamps and sends one input event. The sequence rises before send() looks for a link, so numbers
// used without one leave a gap. x and y are printed just for the event kinds that have them.
void ScreenSim::sendInput(const InputEvent& event) {
    const InputStamp stamp{++inputSequence_, MonotonicClock::nowMicros()};
    auto encoded = event.encode(stamp);
    Json fields{{"sequence", stamp.sequence}};
    std::visit(
        [&](const auto& v) {
            if constexpr (requires { v.x; }) {
                fields["x"] = v.x;
                fields["y"] = v.y;
            }
        },
        event.value);
    // c_str() points into a temporary string that lives until this statement ends, so send() must
    // be done with the name when it returns.
    send(WireMessage(encoded.type, 0, std::move(encoded.payload)), typeName(rawValue(encoded.type)).c_str(), fields);
}

void ScreenSim::sendRequest() { send(options_.request.wireMessage(), "sessionRequest", requestJson(options_.request)); }

// Posts the script's steps together, one time only. Each delay counts from the step before, so the
// times add up: delays of 100 ms and 250 ms run their steps 100 ms and 350 ms from now.
void ScreenSim::startScript() {
    if (scriptStarted_) return;
    scriptStarted_ = true;
    std::chrono::milliseconds at{0};
    std::weak_ptr<ScreenSim> weak = weak_from_this();
    for (const auto& step : options_.script) {
        at += step.after;
        queue_->after(at, [weak, command = step.command] {
            if (auto s = weak.lock()) s->run(command);
        });
    }
}

// Ends a silence if it is still the latest one. Say silent for 5 s, then after 3 s silent for 4 s:
// the first timer fires at 5 s with number 1 while silence_ is 2, and returns; the second ends the
// silence at 7 s.
void ScreenSim::endSilence(int silence) {
    if (silence != silence_ || !silent_) return;
    silent_ = false;
    if (link_) link_->socket->setMuted(false);
    std::string error;
    if (!finished_ && !listener_->resume(error))
        out_.write({{"event", "problem"}, {"problem", "listen"}, {"why", error}});
    out_.write({{"event", "back"}});
}

// Carries out one command, typed or from the script. Posted steps may still fire after finish(),
// so the first check makes them do nothing.
void ScreenSim::run(const Command& c) {
    if (finished_) return;
    using V = Command::Verb;
    switch (c.verb) {
    case V::silent: {
        silent_ = true;
        const int silence = ++silence_;
        if (link_) link_->socket->setMuted(true);
        listener_->pause();
        out_.write({{"event", "silent"}, {"seconds", static_cast<double>(c.duration.count()) / 1000.0}});
        queue_->after(c.duration, [weak = weak_from_this(), silence] {
            if (auto s = weak.lock()) s->endSilence(silence);
        });
        return;
    }
    case V::touch: sendInput(TouchInput{c.touchPhase, c.finger, c.x, c.y}); return;
    case V::tap:
        sendInput(TouchInput{TouchPhase::began, 0, c.x, c.y});
        sendInput(TouchInput{TouchPhase::ended, 0, c.x, c.y});
        return;
    case V::scroll: sendInput(ScrollInput{c.scrollPhase, c.x, c.y, c.dx, c.dy}); return;
    case V::click: sendInput(SecondaryClickInput{c.x, c.y}); return;
    case V::ping: {
        const Ping ping{++pingSequence_, MonotonicClock::nowMicros()};
        send(ping.wireMessage(), "ping", {{"sequence", ping.sequence}});
        return;
    }
    case V::keyFrame: send(WireMessage(MessageType::keyFrameRequest, 0, {}), "keyFrameRequest"); return;
    case V::request:
        // Replaces the request from the options too, so links accepted by the host later on send
        // this one by themselves.
        options_.request = c.request;
        options_.sendRequest = true;
        sendRequest();
        return;
    case V::end:
        send(SessionEnd{c.endReason}.wireMessage(), "sessionEnd", {{"reason", std::string(rawValue(c.endReason))}});
        video_.reset();
        return;
    case V::bye:
        if (!link_) {
            out_.write({{"event", "notSent"}, {"type", "bye"}, {"why", "no link"}});
            return;
        }
        // The bye goes out through stopNow(), not send(), so its count and line are made here. The
        // link is dropped at once rather than in onLost().
        ++counts_["sent.bye"];
        out_.write(
            {{"event", "sent"}, {"type", "bye"}, {"serial", link_->serial}, {"reason", int(rawValue(c.byeReason))}});
        link_->connection->stopNow(c.byeReason);
        link_.reset();
        video_.reset();
        return;
    case V::close:
        if (!link_) return;
        out_.write({{"event", "closed"}, {"serial", link_->serial}});
        // Aborted first, so that stopNow() has no working socket left for a bye: the host sees the
        // connection break without one.
        link_->socket->abort();
        link_->connection->stopNow(ByeReason::stopped);
        link_.reset();
        video_.reset();
        return;
    case V::reports: reports_ = c.on; return;
    case V::figures: out_.write(figures()); return;
    case V::quit: finish(); return;
    case V::allow:
    case V::decline:
        // Both answers need a waiting offer and a link to send them on. onLost() clears the offer
        // with the current link, so a late allow is refused here.
        if (!offeredKey_ || !link_) {
            out_.write({{"event", "commandRefused"},
                        {"line", c.verb == V::allow ? "allow" : "decline"},
                        {"why", "no key offer waits"}});
            return;
        }
        if (c.verb == V::allow) {
            keepKey(*offeredKey_);
        } else {
            offeredKey_.reset();
            sendWifiKey(WifiKeyMessage(WifiKeyMessage::Step::refused, std::nullopt, std::string("declined")));
        }
        return;
    }
}

// Ends the run once, though a quit command and the quitAfter timer may both get here. The links
// are stopped first, then the picture and the figures are written, and done_ is set last, so that
// waitUntilDone() doesn't return before the final lines are out.
void ScreenSim::finish() {
    if (finished_) return;
    if (link_) {
        link_->connection->stopNow(ByeReason::stopped);
        link_.reset();
    }
    for (auto& aside : setAside_) aside->connection->stopNow(ByeReason::stopped);
    setAside_.clear();
    if (!options_.lastPicture.empty()) writeLastPicture();
    out_.write(figures());
    finished_ = true;
    std::lock_guard guard(doneMutex_);
    done_ = true;
    doneChanged_.notify_all();
}

void ScreenSim::writeLastPicture() {
    Json line{{"event", "picture"}, {"path", options_.lastPicture}};
    auto picture = video_.lastPicture();
    // This text stays when there is no picture, as writePpm() is then not called.
    std::string error = "no picture was decoded";
    if (picture && VideoCheck::writePpm(*picture, options_.lastPicture, error)) {
        line["size"] = std::to_string(picture->width) + "x" + std::to_string(picture->height);
    } else {
        line["why"] = error;
    }
    out_.write(line);
}

// Builds the summary for finish() and the figures command. links comes first, as 0 if no link was
// opened, and the loop skips it so it isn't repeated. Other counts appear once they have been
// raised, and values not yet measured are left out.
Json ScreenSim::figures() const {
    const auto& v = video_.figures();
    Json j{{"event", "figures"}};
    j["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt_).count();
    j["links"] = counts_.contains("links") ? counts_.at("links") : 0;
    for (const auto& [name, count] : counts_)
        if (name != "links") j[name] = count;
    j["configs"] = v.configs;
    j["frames"] = v.frames;
    j["keyFrames"] = v.keyFrames;
    j["repeated"] = v.repeated;
    j["gaps"] = v.gaps;
    j["decoded"] = v.decoded;
    j["decodeErrors"] = v.decodeErrors;
    j["videoBytes"] = v.bytes;
    if (v.lastWidth > 0) j["lastDecoded"] = std::to_string(v.lastWidth) + "x" + std::to_string(v.lastHeight);
    // The rate is taken over the gaps between frames: 61 frames in 2 s have 60 gaps, which gives
    // 30. The checks keep out a single frame and an empty span, which would divide by zero.
    if (firstFrameAt_ && lastFrameAt_ && *lastFrameAt_ > *firstFrameAt_ && v.frames > 1) {
        j["framesPerSecond"] = static_cast<double>(v.frames - 1) /
                               std::chrono::duration<double>(*lastFrameAt_ - *firstFrameAt_).count();
    }
    if (bestRoundTripMillis_) j["bestRoundTripMillis"] = *bestRoundTripMillis_;
    j["problems"] = v.problems;
    j["losses"] = losses_;
    return j;
}

} // namespace kestrion::sim
