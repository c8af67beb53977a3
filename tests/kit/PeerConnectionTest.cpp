/*
 * Drives a PeerConnection over an in-memory link with a hand-moved clock and queue, so timeouts
 * are tested to the nanosecond without waiting. Bytes enter through the link's deliver, the
 * recorded callbacks show what the owner is told, and the link's sent bytes are parsed back to see
 * what went out. Work is queued, so results appear once the dispatcher has run; some tests look
 * before that on purpose. Tests that loop over cases swap in a new link and clear the lists they
 * compare, while the clock keeps running from case to case.
 */
#include "kit/PeerConnection.h"

#include "kit/ByeReason.h"
#include "kit/MessageParser.h"
#include "kit/Ping.h"
#include "kit/Pong.h"
#include "kit/ProtocolV1.h"
#include "kit/support/MemoryByteLink.h"

#include "platform/dispatch/ManualDispatcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace kestrion;
using namespace std::chrono_literals;
using kestrion::testing::MemoryByteLink;

namespace {

// The local side's hello, built afresh with the same values each time, so a test can compare it
// with what was sent.
Hello hostHello() {
    return Hello(PeerRole::host, "1.4 (88)", "Poste de Léa", std::nullopt, "host-installation", DeviceType::mac,
                 "Desktop1,1");
}

Hello screenHello() {
    return Hello(PeerRole::display, "3.1", "iPad de Léa", ScreenDescription{2048, 1536, 2.0}, "screen-1",
                 DeviceType::ipad, "iPad13,4");
}

// Joins the frames into one run of bytes, which lets a test have several messages arrive in a
// single chunk.
std::vector<std::uint8_t> framed(const std::vector<WireMessage>& messages) {
    std::vector<std::uint8_t> bytes;
    for (const auto& m : messages) {
        auto frame = ProtocolV1::frame(m.rawType, m.flags, m.payload);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

// The finger value fills the whole payload, so plain equality tells two touches apart.
WireMessage touchMessage(std::uint8_t finger) {
    // Carried as received: the connection does not read input payloads.
    return WireMessage(MessageType::touch, 0, std::vector<std::uint8_t>(22, finger));
}

class PeerConnectionTest : public ::testing::Test {
protected:
    struct Loss {
        LossReason reason;
        std::string text;
        // Lets a test compare the whole list at once, which checks the reason, the text and the
        // number of losses together.
        bool operator==(const Loss&) const = default;
    };

    // Comes first because the stamps and the queue below are made from it; members are built in
    // this order and destroyed in reverse.
    ManualDispatcher dispatcher;
    // Wire stamps read the process clock: keep it on the same timeline.
    ScopedProcessClock stamps{dispatcher.clock()};
    std::shared_ptr<DispatchQueue> queue = dispatcher.makeQueue("kestrion.moteur");
    std::shared_ptr<MemoryByteLink> link = std::make_shared<MemoryByteLink>();
    std::shared_ptr<PeerConnection> connection;

    // Every callback in order, each with the number of messages on the wire at that moment.
    std::vector<std::pair<std::string, std::size_t>> timeline;
    std::vector<WireMessage> delivered;
    std::vector<Hello> hellos;
    std::vector<ClockOffsetEstimator::Sample> samples;
    std::vector<Loss> losses;
    // Raw type and payload size of each message refused for its size.
    std::vector<std::pair<std::uint8_t, std::size_t>> oversized;

    // The callbacks hold a plain pointer to the fixture. Parsing the wire inside a callback is
    // what lets a test prove whether a reply went out before or after it.
    PeerConnection::Events recordingEvents() {
        PeerConnection::Events events;
        events.onHello = [this](const Hello& h) {
            hellos.push_back(h);
            timeline.emplace_back("hello", sent().size());
        };
        events.onMessage = [this](const WireMessage& m) {
            delivered.push_back(m);
            timeline.emplace_back("message", sent().size());
        };
        // Clock samples and oversize reports have their own lists and add nothing to the timeline,
        // so its length counts hellos, messages and losses.
        events.onClock = [this](const ClockOffsetEstimator::Sample& s) { samples.push_back(s); };
        events.onLost = [this](LossReason r, const std::string& text) {
            losses.push_back({r, text});
            timeline.emplace_back("lost", sent().size());
        };
        events.onOversize = [this](std::uint8_t type, std::size_t size) { oversized.emplace_back(type, size); };
        return events;
    }

    // On return the queue has run, so the hello and ping 0 are already on the wire. Starting again
    // replaces the previous connection; a test that does so sets a fresh link first.
    void start(SessionTimings timings = {}) {
        connection = PeerConnection::create(link, hostHello(), timings, queue, dispatcher.clock());
        connection->start(recordingEvents());
        dispatcher.runUntilIdle();
    }

    // Parses everything sent since the link was made, with a new parser each time, so an index
    // keeps meaning the same message as more are sent.
    std::vector<WireMessage> sent() const {
        MessageParser parser;
        return parser.feed(link->sentBytes()).messages;
    }

    std::vector<MessageType> sentTypes() const {
        std::vector<MessageType> types;
        // Expects known types on the wire: an unknown raw type has no value to dereference here.
        for (const auto& m : sent()) types.push_back(*m.type());
        return types;
    }

    std::size_t sentCount(MessageType type) const {
        std::size_t n = 0;
        for (const auto& m : sent()) n += m.type() == type;
        return n;
    }

    // The messages arrive as one chunk, and the queue is run before returning.
    void screenSends(const std::vector<WireMessage>& messages) {
        link->deliver(framed(messages));
        dispatcher.runUntilIdle();
    }

    // The screen's keep-alive: a ping right after each of our ticks.
    void advanceWithScreenPings(std::chrono::nanoseconds total) {
        // Steps by one tick of 500 ms, so a total between two ticks is rounded up. At each tick
        // the last received byte is 500 ms old, well inside the silence limit. Stops at the first
        // loss, so nothing is delivered to an ended link.
        for (auto done = 0ns; done < total; done += 500ms) {
            dispatcher.advance(500ms);
            if (!losses.empty()) return;
            screenSends({Ping{1, 5}.wireMessage()});
        }
    }
};

} // namespace

TEST_F(PeerConnectionTest, StartSendsHelloThenPingZeroAndOpensTheLink) {
    connection = PeerConnection::create(link, hostHello(), {}, queue, dispatcher.clock());
    EXPECT_EQ(link->openCount(), 0);
    EXPECT_TRUE(sent().empty());

    // Moves the clock between creation and start, so the stamp checked below must have been taken
    // at the start.
    dispatcher.clock().advance(7s);
    connection->start(recordingEvents());
    dispatcher.runUntilIdle();
    EXPECT_EQ(link->openCount(), 1);
    const auto messages = sent();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], hostHello().wireMessage());
    const auto ping = Ping::decode(messages[1].payload);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->sequence, 0u);
    EXPECT_EQ(ping->sentMicros, dispatcher.clock().monotonicMicros());
    // The count covers whole frames, headers included.
    EXPECT_EQ(connection->bytesSent(), static_cast<std::int64_t>(link->sentBytes().size()));
}

TEST_F(PeerConnectionTest, PingsOnEveryTickBeforeAndAfterTheHelloWithGrowingSequence) {
    start();
    advanceWithScreenPings(1s); // ticks at 0.5 and 1.0, no hello yet
    screenSends({screenHello().wireMessage()});
    advanceWithScreenPings(1s);

    std::vector<std::uint32_t> sequences;
    for (const auto& m : sent())
        if (m.type() == MessageType::ping) sequences.push_back(Ping::decode(m.payload)->sequence);
    // Ping 0 goes out at the start, 1 and 2 on the ticks before the hello, 3 and 4 after it: the
    // hello resets neither the timer nor the numbering.
    EXPECT_EQ(sequences, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(losses.empty());
}

TEST_F(PeerConnectionTest, OneChunkWithHelloPingAndInputIsHandledInOrder) {
    start(); // hello + ping 0 on the wire
    screenSends({screenHello().wireMessage(), Ping{42, 1234}.wireMessage(), touchMessage(1)});

    ASSERT_EQ(timeline.size(), 2u);
    // The 2 stands for our own hello and ping 0; the pong makes it 3 by the time the touch is
    // delivered, so a chunk is worked through message by message.
    EXPECT_EQ(timeline[0], (std::pair<std::string, std::size_t>{"hello", 2}));
    // The pong went out between onHello and onMessage.
    EXPECT_EQ(timeline[1], (std::pair<std::string, std::size_t>{"message", 3}));
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos[0], screenHello());
    EXPECT_EQ(connection->peerHello(), screenHello());
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], touchMessage(1));

    // Index 2 follows our hello and ping 0. The peer's sequence and send time come back unchanged,
    // with our own clock beside them.
    const auto pong = Pong::decode(sent()[2].payload);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->sequence, 42u);
    EXPECT_EQ(pong->sentMicros, 1234u);
    EXPECT_EQ(pong->receiverMicros, dispatcher.clock().monotonicMicros());
}

TEST_F(PeerConnectionTest, MessagesBeforeTheHelloAndUnknownTypesAndUndecodablePings) {
    start();
    // The hello is no gate: the ping is answered and the two known messages are delivered without
    // it. Raw types 17, 0 and 21 are dropped without ending the link.
    screenSends({
        Ping{7, 70}.wireMessage(),
        WireMessage(std::uint8_t{17}, 0, {1, 2}),
        WireMessage(std::uint8_t{0}, 0, {}),
        WireMessage(std::uint8_t{21}, 0, {}),
        WireMessage(MessageType::ping, 0, std::vector<std::uint8_t>(11, 0)),
        WireMessage(MessageType::keyFrameRequest, 0, {}),
        WireMessage(MessageType::audio, 0, {9}),
    });
    EXPECT_EQ(sentCount(MessageType::pong), 1u); // the 11-byte ping is dropped
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].type(), MessageType::keyFrameRequest);
    EXPECT_EQ(delivered[1].type(), MessageType::audio);
    EXPECT_TRUE(hellos.empty());
    EXPECT_TRUE(losses.empty());
}

TEST_F(PeerConnectionTest, PongsBecomeClockSamples) {
    start();
    EXPECT_EQ(connection->clockEstimate(), std::nullopt);
    const std::uint64_t sentAt = dispatcher.clock().monotonicMicros();
    dispatcher.clock().advance(10ms);
    screenSends({Pong{0, sentAt, sentAt + 1'000'000}.wireMessage(),
                 Pong{1, sentAt + 50'000, 0}.wireMessage(), // claims a send time after now: rejected
                 WireMessage(MessageType::pong, 0, {1, 2, 3})});
    ASSERT_EQ(samples.size(), 1u);
    // The pong returns 10,000 µs after its ping, so the peer's stamp is set against the middle of
    // the trip: sentAt + 1,000,000 less sentAt + 5,000 gives 995,000. The pong from the future and
    // the three-byte one leave no sample.
    EXPECT_EQ(samples[0].rttMicros, 10'000);
    EXPECT_EQ(samples[0].offsetMicros, 1'000'000 - 5'000);
    EXPECT_EQ(connection->clockEstimate(), samples[0]);
}

struct ByeCase {
    std::vector<std::uint8_t> payload;
    LossReason reason;
    const char* text;
};

TEST_F(PeerConnectionTest, ByeFromThePeerEndsTheLinkWithoutAnswer) {
    // The first payload byte is the reason: an empty payload reads as 0 and a byte behind it is
    // ignored. Only 3, the version reason, counts as a refusal; unknown values such as 200 are
    // plain stops.
    const ByeCase cases[] = {
        {{}, LossReason::stopped, "bye 0"},     {{1}, LossReason::stopped, "bye 1"},
        {{2, 9}, LossReason::stopped, "bye 2"}, {{3}, LossReason::refused, "bye 3"},
        {{4}, LossReason::stopped, "bye 4"},    {{200}, LossReason::stopped, "bye 200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // An ended connection stays ended, so every case needs its own link and connection.
        link = std::make_shared<MemoryByteLink>();
        losses.clear();
        delivered.clear();
        start();
        screenSends({screenHello().wireMessage(), WireMessage(MessageType::bye, 0, c.payload), touchMessage(2)});
        EXPECT_EQ(losses, (std::vector<Loss>{{c.reason, c.text}}));
        EXPECT_TRUE(delivered.empty()); // nothing after the bye
        EXPECT_EQ(sentCount(MessageType::bye), 0u);
        EXPECT_EQ(link->closeCount(), 1);
        EXPECT_TRUE(connection->isFinished());
    }
}

TEST_F(PeerConnectionTest, FramingErrorAfterGoodFramesDeliversNothingAndSendsByeTwo) {
    struct Case {
        std::vector<std::uint8_t> tail;
        const char* text;
    };
    // The first tail has a wrong second magic byte. The second announces 0x01000001 = 16,777,217
    // bytes, one past the limit, and is refused from its header alone, since no payload follows.
    const Case cases[] = {
        {{0x51, 0x57, 10, 0, 0, 0, 0, 0}, "badMagic"},
        {{0x51, 0x56, 10, 0, 0x01, 0x00, 0x00, 0x01}, "payloadTooLarge(16777217)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        link = std::make_shared<MemoryByteLink>();
        losses.clear();
        delivered.clear();
        start();
        auto bytes = framed({touchMessage(1), touchMessage(2)});
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        link->deliver(bytes);
        dispatcher.runUntilIdle();

        // Both touches ahead of the bad header were whole, but they came in the same chunk and are
        // dropped with it.
        EXPECT_TRUE(delivered.empty());
        EXPECT_EQ(losses, (std::vector<Loss>{{LossReason::protocolError, c.text}}));
        const auto messages = sent();
        ASSERT_EQ(messages.back().type(), MessageType::bye);
        EXPECT_EQ(messages.back().payload, std::vector<std::uint8_t>{2});
        // The bye went out before the loss was reported, and the link is closed.
        EXPECT_EQ(timeline.back(), (std::pair<std::string, std::size_t>{"lost", messages.size()}));
        EXPECT_EQ(link->closeCount(), 1);
    }
}

TEST_F(PeerConnectionTest, HelloFaults) {
    // An unreadable hello ends the link without a bye.
    start();
    // An empty JSON object does not decode as a hello, and the touch behind it in the chunk is
    // dropped too.
    screenSends({WireMessage(MessageType::hello, 0, {'{', '}'}), touchMessage(1)});
    EXPECT_EQ(losses, (std::vector<Loss>{{LossReason::protocolError, "hello illisible"}}));
    EXPECT_EQ(sentCount(MessageType::bye), 0u);
    EXPECT_TRUE(delivered.empty());

    // A second hello is answered with bye 2; the first one stands.
    link = std::make_shared<MemoryByteLink>();
    losses.clear();
    hellos.clear();
    start();
    screenSends({screenHello().wireMessage()});
    // Differs from the first hello by its name alone, so the check on peerHello shows which of the
    // two was kept.
    Hello other = screenHello();
    other.name = "autre";
    screenSends({other.wireMessage(), touchMessage(1)});
    EXPECT_EQ(hellos.size(), 1u);
    EXPECT_EQ(connection->peerHello(), screenHello());
    EXPECT_EQ(losses, (std::vector<Loss>{{LossReason::protocolError, "second hello sur la même connexion"}}));
    ASSERT_EQ(sent().back().type(), MessageType::bye);
    EXPECT_EQ(sent().back().payload, std::vector<std::uint8_t>{2});
    EXPECT_TRUE(delivered.empty());
}

TEST_F(PeerConnectionTest, SilentPeerIsLostBySilenceBeforeTheHelloLimit) {
    start();
    dispatcher.advance(3s);
    EXPECT_TRUE(losses.empty()); // at exactly 3 s both checks still pass
    // Ping 0 plus the six ticks from 0.5 s to 3.0 s.
    EXPECT_EQ(sentCount(MessageType::ping), 7u);
    dispatcher.advance(500ms);
    // Silence is checked on ticks, so a limit of 3 s passed just after one tick is noticed at the
    // next, and the text gives the silence measured there.
    EXPECT_EQ(losses, (std::vector<Loss>{{LossReason::silence, "aucun octet reçu depuis 3.5 s"}}));
    EXPECT_EQ(sentCount(MessageType::ping), 7u); // the ending tick sends nothing
    EXPECT_EQ(link->closeCount(), 1);
    dispatcher.advance(5s);
    EXPECT_EQ(losses.size(), 1u);
    EXPECT_EQ(dispatcher.pending(), 0u); // the timer is gone
}

TEST_F(PeerConnectionTest, SilenceLimitExactlyAtTheLimitVersusJustPast) {
    struct Case {
        std::chrono::nanoseconds helloAt; // the screen's hello, the last byte it sends
        bool lostAtFourSeconds;
        const char* text;
    };
    // The limit itself is still allowed. With the hello at 1 s, the tick at 4 s measures exactly 3
    // s and the one at 4.5 s ends the link. One nanosecond earlier, the tick at 4 s measures
    // 3.000000001 s and ends it at once.
    const Case cases[] = {
        {1s, false, "aucun octet reçu depuis 3.5 s"},
        {1s - 1ns, true, "aucun octet reçu depuis 3.000000001 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        link = std::make_shared<MemoryByteLink>();
        losses.clear();
        start();
        // The clock is not reset between cases, so the 4 s mark is reckoned from this start.
        const auto startedAt = dispatcher.clock().elapsed();
        dispatcher.advance(c.helloAt);
        screenSends({screenHello().wireMessage()});
        dispatcher.advance(startedAt + 4s - dispatcher.clock().elapsed());
        EXPECT_EQ(losses.size(), c.lostAtFourSeconds ? 1u : 0u);
        dispatcher.advance(500ms);
        EXPECT_EQ(losses, (std::vector<Loss>{{LossReason::silence, c.text}}));
    }
}

TEST_F(PeerConnectionTest, HelloLimitExactlyAtTheLimitVersusJustPast) {
    struct Case {
        double helloLimit;
        const char* text;
        std::size_t ticksSurvived;
    };
    // Limits are in seconds, and the second is one nanosecond under 3. A tick that ends the link
    // sends no ping, hence 1 + 6 pings in the first case and 1 + 5 in the second.
    const Case cases[] = {
        {3.0, "pas de hello après 3.5 s", 6},        // the tick at 3.0 s still pings
        {3.0 - 1e-9, "pas de hello après 3.0 s", 5}, // the tick at 3.0 s ends it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        link = std::make_shared<MemoryByteLink>();
        losses.clear();
        SessionTimings timings;
        timings.helloLimit = c.helloLimit;
        start(timings);
        // The helper returns at the loss, so 5 s is an upper bound; its pings keep the silence
        // check from ending the link first.
        advanceWithScreenPings(5s); // bytes keep coming, the hello never does
        EXPECT_EQ(losses, (std::vector<Loss>{{LossReason::silence, c.text}}));
        EXPECT_EQ(sentCount(MessageType::ping), 1 + c.ticksSurvived);
    }
}

TEST_F(PeerConnectionTest, HelloThenSilenceIsLostEvenThoughWeKeepPinging) {
    start();
    screenSends({screenHello().wireMessage()});
    // Our own pings go out on every tick, but only received bytes renew the life of the link.
    dispatcher.advance(3s);
    EXPECT_TRUE(losses.empty());
    dispatcher.advance(500ms);
    EXPECT_EQ(losses, (std::vector<Loss>{{LossReason::silence, "aucun octet reçu depuis 3.5 s"}}));
}

TEST_F(PeerConnectionTest, DateStepDoesNotEndALiveLink) {
    start();
    screenSends({screenHello().wireMessage()});
    advanceWithScreenPings(1s);
    // Moves the calendar date and not the elapsed time. If the limits followed the date, the jump
    // forward would look like an hour of silence.
    dispatcher.clock().stepDate(1h);
    advanceWithScreenPings(1s);
    dispatcher.clock().stepDate(-2h);
    advanceWithScreenPings(10s);
    EXPECT_TRUE(losses.empty());
    EXPECT_FALSE(connection->isFinished());
}

TEST_F(PeerConnectionTest, AnyChunkCountsAsLifeEvenWithoutAWholeFrame) {
    start();
    screenSends({screenHello().wireMessage()});
    // Twenty bytes: 8 of header and 12 of payload. Feeding 19 of them takes 9.5 s, about three
    // times the silence limit.
    const auto ping = framed({Ping{1, 1}.wireMessage()});
    // One byte per tick: no frame completes for a long while, yet the link lives.
    for (std::size_t i = 0; i + 1 < ping.size(); ++i) {
        dispatcher.advance(500ms);
        link->deliver({ping[i]});
        dispatcher.runUntilIdle();
    }
    EXPECT_TRUE(losses.empty());
    EXPECT_EQ(sentCount(MessageType::pong), 0u);
    link->deliver({ping.back()});
    dispatcher.runUntilIdle();
    EXPECT_EQ(sentCount(MessageType::pong), 1u);
    // Received bytes are counted as they come, whether or not they complete a frame.
    EXPECT_EQ(connection->bytesReceived(),
              static_cast<std::int64_t>(framed({screenHello().wireMessage()}).size() + ping.size()));
}

TEST_F(PeerConnectionTest, OversizePayloadIsReportedNotSentAndTheLinkGoesOn) {
    start();
    const auto before = link->sentBytes().size();
    // One byte over the limit: the callback gets raw type 4 and the size, and not even a header is
    // written.
    connection->send(WireMessage(MessageType::videoFrame, 1, std::vector<std::uint8_t>(ProtocolV1::maxPayload + 1)));
    dispatcher.runUntilIdle();
    EXPECT_EQ(oversized, (std::vector<std::pair<std::uint8_t, std::size_t>>{{4, 16'777'217}}));
    EXPECT_EQ(link->sentBytes().size(), before);
    EXPECT_FALSE(connection->isFinished());

    connection->send(WireMessage(MessageType::videoFrame, 1, std::vector<std::uint8_t>(ProtocolV1::maxPayload)));
    dispatcher.runUntilIdle();
    EXPECT_EQ(oversized.size(), 1u);
    // A payload of exactly the maximum is sent; the 8 is the frame header.
    EXPECT_EQ(link->sentBytes().size(), before + 8 + ProtocolV1::maxPayload);
    EXPECT_EQ(connection->bytesSent(), static_cast<std::int64_t>(before + 8 + ProtocolV1::maxPayload));
}

TEST_F(PeerConnectionTest, StopTwiceSendsOneByeAndNeverReportsALoss) {
    start();
    // The first stop wins: its reason, 4, is the one on the wire, and the second stop and the
    // touch queued behind it have no effect. An end that the owner asks for is not reported as a
    // loss.
    connection->stop(ByeReason::busy);
    connection->stop(ByeReason::stopped);
    connection->send(touchMessage(1));
    dispatcher.runUntilIdle();
    EXPECT_EQ(sentTypes(), (std::vector<MessageType>{MessageType::hello, MessageType::ping, MessageType::bye}));
    EXPECT_EQ(sent().back().payload, std::vector<std::uint8_t>{4});
    EXPECT_EQ(framed({sent().back()}), (std::vector<std::uint8_t>{0x51, 0x56, 8, 0, 0, 0, 0, 1, 4}));
    EXPECT_EQ(link->closeCount(), 1);
    EXPECT_TRUE(losses.empty());

    // Later bytes, ticks and a close from the far side change nothing.
    link->deliver(framed({touchMessage(1)}));
    link->endFromFarSide("fin de flux");
    dispatcher.advance(10s);
    EXPECT_TRUE(losses.empty());
    EXPECT_TRUE(delivered.empty());
}

// The owner queues a last message and its stop, then lets go of the connection
// at once: both still reach the wire, in order, and the link is closed.
TEST_F(PeerConnectionTest, QueuedSendAndStopRunAfterTheOwnerLetsGo) {
    start();
    std::weak_ptr<PeerConnection> watched = connection;
    connection->send(touchMessage(5));
    connection->stop(ByeReason::stopped);
    connection.reset();
    // The queued work keeps the connection alive without its owner; once it has run, the last
    // reference is gone.
    EXPECT_FALSE(watched.expired());
    dispatcher.runUntilIdle();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(sentTypes(),
              (std::vector<MessageType>{MessageType::hello, MessageType::ping, MessageType::touch, MessageType::bye}));
    EXPECT_EQ(sent().back().payload, std::vector<std::uint8_t>{static_cast<std::uint8_t>(ByeReason::stopped)});
    EXPECT_EQ(link->closeCount(), 1);
    EXPECT_FALSE(link->isOpen());
    EXPECT_TRUE(losses.empty());
}

TEST_F(PeerConnectionTest, StopNowFromACallbackSkipsTheRestOfTheChunk) {
    connection = PeerConnection::create(link, hostHello(), {}, queue, dispatcher.clock());
    PeerConnection::Events events = recordingEvents();
    events.onMessage = [this](const WireMessage& m) {
        delivered.push_back(m);
        // Takes effect inside the callback, whereas stop is queued: the second touch and the ping
        // of the same chunk are skipped, and no pong follows the bye.
        connection->stopNow(ByeReason::stopped);
    };
    connection->start(events);
    dispatcher.runUntilIdle();
    screenSends({touchMessage(1), touchMessage(2), Ping{3, 3}.wireMessage()});

    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], touchMessage(1));
    EXPECT_EQ(sentTypes(), (std::vector<MessageType>{MessageType::hello, MessageType::ping, MessageType::bye}));
    EXPECT_EQ(sent().back().payload, std::vector<std::uint8_t>{1});
    EXPECT_TRUE(losses.empty());
    EXPECT_EQ(link->closeCount(), 1);
}

TEST_F(PeerConnectionTest, OwnerMayDropTheConnectionFromOnLost) {
    connection = PeerConnection::create(link, hostHello(), {}, queue, dispatcher.clock());
    PeerConnection::Events events;
    events.onLost = [this](LossReason r, const std::string& text) {
        // Drops the owner's pointer while the connection is still in this call, then reads the
        // text: both must last until the callback returns.
        connection.reset();
        losses.push_back({r, text});
    };
    connection->start(events);
    dispatcher.runUntilIdle();
    link->endFromFarSide("fin de flux");
    dispatcher.runUntilIdle();
    EXPECT_EQ(losses, (std::vector<Loss>{{LossReason::closed, "fin de flux"}}));
    EXPECT_EQ(connection, nullptr);
    EXPECT_EQ(link->closeCount(), 1);
}

TEST_F(PeerConnectionTest, LinkCloseIsReportedOnceWithTheLinksText) {
    start();
    // The link's own text is handed on unchanged. The connection still closes its side, once.
    link->endFromFarSide("en attente : connexion refusée");
    dispatcher.runUntilIdle();
    EXPECT_EQ(losses, (std::vector<Loss>{{LossReason::closed, "en attente : connexion refusée"}}));
    EXPECT_EQ(link->closeCount(), 1);
    dispatcher.advance(5s);
    EXPECT_EQ(losses.size(), 1u);
}

TEST_F(PeerConnectionTest, ChunkQueuedBeforeALossDoesNothing) {
    start();
    link->deliver(framed({WireMessage(MessageType::bye, 0, {1})}));
    const auto received = connection->bytesReceived();
    link->deliver(framed({touchMessage(5)})); // queued behind the bye, before it runs
    dispatcher.runUntilIdle();
    EXPECT_EQ(losses, (std::vector<Loss>{{LossReason::stopped, "bye 1"}}));
    EXPECT_TRUE(delivered.empty());
    // Chunks are counted when they run, not when they are delivered. The bye was still queued when
    // the count was read and adds 8 + 1 = 9 bytes; the 30 bytes of the touch behind it find the
    // connection finished and are not counted.
    EXPECT_EQ(connection->bytesReceived(), received + 9);
}

TEST_F(PeerConnectionTest, DroppedConnectionClosesItsLinkAndLateCallbacksDoNothing) {
    start();
    link->deliver(framed({touchMessage(1)})); // queued, then the owner lets go
    connection.reset();
    // Letting go closes the link at once, before the queue runs. Unlike a queued stop, a received
    // chunk does not keep the connection alive.
    EXPECT_EQ(link->closeCount(), 1);
    dispatcher.advance(10s);
    EXPECT_TRUE(delivered.empty());
    EXPECT_TRUE(losses.empty());
}

TEST_F(PeerConnectionTest, SecondStartIsIgnored) {
    start();
    connection->start(recordingEvents());
    dispatcher.runUntilIdle();
    // A second start neither reopens the link nor repeats the hello.
    EXPECT_EQ(link->openCount(), 1);
    EXPECT_EQ(sentCount(MessageType::hello), 1u);
}

TEST_F(PeerConnectionTest, ClearedCallbacksActAsNoOps) {
    connection = PeerConnection::create(link, hostHello(), {}, queue, dispatcher.clock());
    PeerConnection::Events events;
    // Empty callbacks have to be skipped, not called. The connection still does its own part: it
    // keeps the peer's hello and finishes on the bye.
    events.onHello = nullptr;
    events.onMessage = nullptr;
    events.onLost = nullptr;
    connection->start(events);
    dispatcher.runUntilIdle();
    screenSends({screenHello().wireMessage(), touchMessage(1), WireMessage(MessageType::bye, 0, {1})});
    EXPECT_TRUE(connection->isFinished());
    EXPECT_EQ(connection->peerHello(), screenHello());
}
