/*
 * Runs NetworkLink over real loopback sockets, mostly against a local TlsPskServer, and checks the
 * bytes, the close texts, the TLS status and the moment each is reported. Most tests put the link
 * on a ManualDispatcher: runUntil() gives real I/O time to happen, while advance() moves the
 * virtual clock that time-outs follow. Two tests leave the link on its own queue and meet its
 * handlers through a mutex and a condition variable. A Recorder keeps what a link reports, and the
 * last tests look at parameters and link properties without connecting.
 */
#include "Kestrion/engine/NetworkLink.h"

#include "kit/WifiKeys.h"
#include "platform/dispatch/ManualDispatcher.h"
#include "platform/tls/TlsStatus.h"
#include "engine/tls/support/TlsPskServer.h"

#include <openssl/ssl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <condition_variable>
#include <future>
#include <netdb.h>

namespace kestrion {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testing::TlsPskServer;

const std::vector<std::uint8_t> keyA(32, 0xA1);
const std::vector<std::uint8_t> keyB(32, 0xB2);

// Byte i is start + 31·i plus one for each 2048 bytes passed, modulo 256, so pattern(5, 1) is 1,
// 32, 63, 94, 125. Without the last term the sequence would repeat every 256 bytes, and a lost or
// swapped 2048-byte block would go unseen; with it, byte 2048 is start + 1 instead of start.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t start) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(start + i * 31 + (i >> 11));
    return bytes;
}

// What a link handed to its owner, in order.
struct Recorder {
    // Guards the fields below, since a link on its own queue calls the handlers from another
    // thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint8_t> data;
    std::vector<std::size_t> chunks;
    std::vector<std::string> closes;
    // One list for both handlers: `data` and `closes` alone cannot tell which came first.
    std::vector<std::string> events;

    ByteLink::DataHandler onData() {
        // The handler points at this recorder, which must outlive the last call the link can make.
        return [this](std::vector<std::uint8_t> bytes) {
            std::lock_guard lock(mutex);
            chunks.push_back(bytes.size());
            data.insert(data.end(), bytes.begin(), bytes.end());
            events.push_back("data");
            changed.notify_all();
        };
    }
    ByteLink::CloseHandler onClosed() {
        return [this](const std::string& reason) {
            std::lock_guard lock(mutex);
            closes.push_back(reason);
            events.push_back("closed");
            changed.notify_all();
        };
    }
    std::size_t received() {
        std::lock_guard lock(mutex);
        return data.size();
    }
    std::size_t closeCount() {
        std::lock_guard lock(mutex);
        return closes.size();
    }
};

class NetworkLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Writing to a socket the peer has closed raises SIGPIPE, which by default ends the
        // process; ignored, it becomes an ordinary write error the link can report.
        std::signal(SIGPIPE, SIG_IGN);
        // A link's queue thread may still be ending as the process exits; the
        // library's exit-time cleanup would then race it (and leave its
        // per-thread state behind as a leak).
        OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
    }

    std::shared_ptr<NetworkLink> makeLink(std::uint16_t port, NetworkParameters parameters) {
        return NetworkLink::create(NetworkTarget{"127.0.0.1", port}, std::move(parameters), LinkKind::wifi, true,
                                   dispatcher);
    }
    bool runUntil(const std::function<bool()>& done) { return dispatcher.runUntil(done, 10s); }
    // Gives real I/O a moment to happen when the point is that nothing does.
    void letIOHappen() {
        // The condition never holds, so the whole 300 ms go by and the result means nothing.
        dispatcher.runUntil([] { return false; }, 300ms);
    }

    static TlsPskServer::Options serverFor(std::vector<std::vector<std::uint8_t>> keys,
                                           TlsPskServer::Behaviour behaviour = TlsPskServer::Behaviour::echo) {
        TlsPskServer::Options options;
        // The server finds a key by the identity derived from it, the same derivation the link's
        // parameters use, so a shared key is all the two ends need to agree on.
        for (auto& key : keys) options.keys[WifiKeys::pskIdentity(key)] = key;
        options.behaviour = behaviour;
        return options;
    }

    ManualDispatcher dispatcher;
};

TEST_F(NetworkLinkTest, EchoesBothWaysOverTlsAndTcp) {
    for (bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        auto options = serverFor({keyA});
        options.tls = tls;
        TlsPskServer server(options);
        auto link = makeLink(server.port(), tls ? NetworkLink::parameters({keyA}) : NetworkLink::tcpParameters());
        Recorder recorder;
        link->open(recorder.onData(), recorder.onClosed());

        auto small = pattern(5, 1);
        // 3 MiB and 17 bytes: far more than one chunk and no round size, so both the splitting and
        // a partial last piece are exercised.
        auto large = pattern(3 * 1024 * 1024 + 17, 7);
        link->send(small);
        link->send(large);
        // Read before the dispatcher runs anything, so all 5 + 3,145,745 bytes still count as
        // waiting.
        EXPECT_EQ(link->pendingBytes(), small.size() + large.size());
        ASSERT_TRUE(runUntil([&] { return recorder.received() == small.size() + large.size(); }));

        auto expected = small;
        expected.insert(expected.end(), large.begin(), large.end());
        EXPECT_TRUE(recorder.data == expected);
        for (auto size : recorder.chunks) {
            // An empty chunk is never handed over, and a large arrival is cut at the maximum.
            EXPECT_GT(size, 0u);
            EXPECT_LE(size, NetworkLink::maximumChunk);
        }
        EXPECT_EQ(link->pendingBytes(), 0u);
        if (tls) {
            EXPECT_THAT(server.identitiesSeen(), ::testing::ElementsAre(WifiKeys::pskIdentity(keyA)));
        }

        link->close();
        ASSERT_TRUE(runUntil([&] { return server.cleanEnds() == 1; }));
        // Lets any timer left by the close come due; the owner's own close must not reach its
        // close handler, even late.
        dispatcher.advance(2s);
        EXPECT_TRUE(recorder.closes.empty());
        EXPECT_FALSE(link->lastTLSError());
    }
}

TEST_F(NetworkLinkTest, RunsOnItsOwnQueue) {
    TlsPskServer server(serverFor({keyA}));
    // No dispatcher is given, so the link brings its own queue and the fixture's runUntil() cannot
    // drive it.
    auto link = NetworkLink::create(NetworkTarget{"127.0.0.1", server.port()}, NetworkLink::parameters({keyA}),
                                    LinkKind::wifi);
    // Shared with the handlers: the link's queue may still call them after this
    // test has let the link go.
    auto recorder = std::make_shared<Recorder>();
    auto threadName = std::make_shared<std::string>();
    link->open(
        [recorder, threadName](std::vector<std::uint8_t> bytes) {
            // Linux limits a thread name to 15 characters and a terminating zero, which is why the
            // label is cut to 15 for the comparison below.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            std::lock_guard lock(recorder->mutex);
            *threadName = name;
            recorder->data.insert(recorder->data.end(), bytes.begin(), bytes.end());
            recorder->changed.notify_all();
        },
        [recorder](const std::string&) {});
    auto bytes = pattern(200'000, 3);
    link->send(bytes);
    std::unique_lock lock(recorder->mutex);
    // The condition is tested under the lock before waiting, so bytes that came earlier are not
    // missed. The lock is then kept while the handler's data and thread name are compared.
    ASSERT_TRUE(recorder->changed.wait_for(lock, 10s, [&] { return recorder->data.size() == bytes.size(); }));
    EXPECT_TRUE(recorder->data == bytes);
    EXPECT_EQ(*threadName, std::string(NetworkLink::queueLabel).substr(0, 15));
    // Released before the link is closed, because a handler still running on the link's queue
    // takes the same mutex.
    lock.unlock();
    link->close();
    link.reset();
}

TEST_F(NetworkLinkTest, OwnerMayDropTheLinkFromItsCloseHandler) {
    auto options = serverFor({keyA}, TlsPskServer::Behaviour::sendThenClose);
    options.payload = pattern(10, 5);
    TlsPskServer server(options);
    auto link = NetworkLink::create(NetworkTarget{"127.0.0.1", server.port()}, NetworkLink::parameters({keyA}),
                                    LinkKind::wifi);
    std::mutex mutex;
    std::condition_variable changed;
    std::string reason;
    link->open([](std::vector<std::uint8_t>) {},
               [&](const std::string& text) {
                   // Held until the handler returns, so once the waiting test sees a reason,
                   // `link` has been reset too.
                   std::lock_guard lock(mutex);
                   reason = text;
                   // The last reference goes on the link's own queue.
                   link.reset();
                   changed.notify_all();
               });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return !reason.empty(); }));
    EXPECT_EQ(reason, "fin de flux");
    EXPECT_FALSE(link);
}

TEST_F(NetworkLinkTest, UnknownIdentityFailsWithItsStatus) {
    // The server knows only the other key, so the identity the link offers has no match.
    TlsPskServer server(serverFor({keyB}));
    auto link = makeLink(server.port(), NetworkLink::parameters({keyA}));
    Recorder recorder;
    ::testing::internal::CaptureStderr();
    link->open(recorder.onData(), recorder.onClosed());
    // Queued before the handshake can fail: the failure has to discard these 64 bytes, which the
    // pending count of 0 below confirms.
    link->send(pattern(64, 9));
    ASSERT_TRUE(runUntil([&] { return recorder.closeCount() == 1; }));
    auto printed = ::testing::internal::GetCapturedStderr();

    EXPECT_THAT(recorder.closes[0], StartsWith("échec : "));
    EXPECT_EQ(link->lastTLSError(), TlsStatus::unknownPSKIdentity);
    EXPECT_TRUE(recorder.data.empty());
    EXPECT_EQ(link->pendingBytes(), 0u);
    // Neither the key nor its identity shows in any text.
    for (const auto& secret : {WifiKeys::hex(keyA), WifiKeys::pskIdentity(keyA)}) {
        EXPECT_THAT(recorder.closes[0], Not(HasSubstr(secret)));
        EXPECT_THAT(printed, Not(HasSubstr(secret)));
    }
    // A failed link has nothing further to report; a leftover timer would show up as a second
    // close.
    dispatcher.advance(2s);
    EXPECT_EQ(recorder.closes.size(), 1u);
}

TEST_F(NetworkLinkTest, OtherTlsFailuresHaveAnotherNegativeStatus) {
    struct Case {
        const char* name;
        TlsPskServer::Behaviour behaviour;
    };
    const Case cases[] = {
        {"a peer that does not speak TLS", TlsPskServer::Behaviour::notTLS},
        {"a peer that hangs up during the handshake", TlsPskServer::Behaviour::sendThenClose},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = serverFor({keyA}, c.behaviour);
        // The link still speaks TLS, to a server that does not; the handshake fails before any key
        // is considered.
        options.tls = false;
        TlsPskServer server(options);
        auto link = makeLink(server.port(), NetworkLink::parameters({keyA}));
        Recorder recorder;
        link->open(recorder.onData(), recorder.onClosed());
        ASSERT_TRUE(runUntil([&] { return recorder.closeCount() == 1; }));
        EXPECT_THAT(recorder.closes[0], StartsWith("échec : "));
        // Must stop the test when there is no status, since the next lines dereference it.
        ASSERT_TRUE(link->lastTLSError());
        EXPECT_LT(*link->lastTLSError(), 0);
        EXPECT_NE(*link->lastTLSError(), TlsStatus::unknownPSKIdentity);
        EXPECT_TRUE(recorder.data.empty());
    }
}

TEST_F(NetworkLinkTest, BytesThenEndOfStream) {
    for (bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "TLS" : "TCP");
        auto options = serverFor({keyA}, TlsPskServer::Behaviour::sendThenClose);
        options.tls = tls;
        options.payload = pattern(10, 5);
        TlsPskServer server(options);
        auto link = makeLink(server.port(), tls ? NetworkLink::parameters({keyA}) : NetworkLink::tcpParameters());
        Recorder recorder;
        link->open(recorder.onData(), recorder.onClosed());
        ASSERT_TRUE(runUntil([&] { return recorder.closeCount() == 1; }));
        // The bytes that came ahead of the end are delivered in full, although the peer hangs up
        // straight after sending them.
        EXPECT_TRUE(recorder.data == options.payload);
        EXPECT_EQ(recorder.events.back(), "closed");
        EXPECT_EQ(recorder.events.front(), "data");
        EXPECT_EQ(recorder.closes[0], "fin de flux");
        // An orderly end of stream closes the link without counting as a TLS failure.
        EXPECT_FALSE(link->lastTLSError());
    }
}

TEST_F(NetworkLinkTest, RefusedPortWaits) {
    auto link = makeLink(testing::refusedPort(), NetworkLink::parameters({keyA}));
    Recorder recorder;
    link->open(recorder.onData(), recorder.onClosed());
    link->send(pattern(100, 1));
    ASSERT_TRUE(runUntil([&] { return recorder.closeCount() == 1; }));
    // A refused connection is reported as waiting, not as a failure ("échec"), and leaves no TLS
    // status because no handshake began. The queued bytes are dropped all the same.
    EXPECT_THAT(recorder.closes[0], StartsWith("en attente : "));
    EXPECT_FALSE(link->lastTLSError());
    EXPECT_EQ(link->pendingBytes(), 0u);
}

TEST_F(NetworkLinkTest, CloseTwiceEndsOnceWithoutCallback) {
    TlsPskServer server(serverFor({keyA}));
    auto link = makeLink(server.port(), NetworkLink::parameters({keyA}));
    Recorder recorder;
    link->open(recorder.onData(), recorder.onClosed());
    link->send(pattern(1000, 2));
    ASSERT_TRUE(runUntil([&] { return recorder.received() == 1000; }));

    // These 500 bytes are queued before the close and still go out; the 300 sent after it are
    // dropped. The server therefore counts 1000 + 500 = 1500.
    link->send(pattern(500, 4));
    link->close();
    link->close();
    link->send(pattern(300, 6));
    ASSERT_TRUE(runUntil([&] { return server.cleanEnds() == 1; }));
    EXPECT_EQ(server.bytesReceived(), 1500u);
    dispatcher.advance(1s);
    dispatcher.advance(1s);
    EXPECT_TRUE(recorder.closes.empty());
    EXPECT_EQ(link->pendingBytes(), 0u);
    // Checked again once the timers have run: the second close adds no second end.
    EXPECT_EQ(server.cleanEnds(), 1);
}

TEST_F(NetworkLinkTest, ByteSentThenLinkDroppedStillLeave) {
    TlsPskServer server(serverFor({keyA}, TlsPskServer::Behaviour::sink));
    auto link = makeLink(server.port(), NetworkLink::parameters({keyA}));
    Recorder recorder;
    link->open(recorder.onData(), recorder.onClosed());
    link->send(pattern(70'000, 8));
    link->close();
    // The test's reference goes before the dispatcher has run, so pending work has to keep the
    // link alive until the bytes are out. At 16,384 bytes a TLS record at most, 70,000 bytes need
    // at least five.
    link.reset();
    ASSERT_TRUE(runUntil([&] { return server.cleanEnds() == 1; }));
    EXPECT_EQ(server.bytesReceived(), 70'000u);
    dispatcher.advance(2s);
    EXPECT_TRUE(recorder.closes.empty());
}

TEST_F(NetworkLinkTest, NoApplicationByteBeforeTheHandshake) {
    TlsPskServer server(serverFor({keyA}, TlsPskServer::Behaviour::silent));
    auto link = makeLink(server.port(), NetworkLink::parameters({keyA}));
    Recorder recorder;
    const std::string marker = "application bytes that must wait";
    link->open(recorder.onData(), recorder.onClosed());
    link->send(std::vector<std::uint8_t>(marker.begin(), marker.end()));
    // Five bytes make one TLS record header, the least that the walk below can read.
    ASSERT_TRUE(runUntil([&] { return server.rawReceived().size() >= 5; }));
    letIOHappen();

    // Only handshake records (content type 22) went out; the peer has not answered.
    auto raw = server.rawReceived();
    std::size_t offset = 0;
    while (offset + 5 <= raw.size()) {
        EXPECT_EQ(raw[offset], 22) << "record at " << offset;
        // Steps over the 5-byte header and the body, whose length is big-endian in header bytes 3
        // and 4. A header ending in 0x00 0x60 moves the offset by 5 + 96 = 101.
        offset += 5 + (std::size_t(raw[offset + 3]) << 8 | raw[offset + 4]);
    }
    // Equal only if the capture ends on a record boundary, so no stray bytes escaped the type
    // check.
    EXPECT_EQ(offset, raw.size());
    EXPECT_EQ(std::search(raw.begin(), raw.end(), marker.begin(), marker.end()), raw.end());
    // Bytes held back for the handshake count as pending in full.
    EXPECT_EQ(link->pendingBytes(), marker.size());
    EXPECT_TRUE(recorder.data.empty());

    // A close during the handshake gives the waiting bytes up instead of waiting for a peer that
    // never answers.
    link->close();
    dispatcher.advance(1s);
    EXPECT_EQ(link->pendingBytes(), 0u);
    EXPECT_TRUE(recorder.closes.empty());
}

TEST_F(NetworkLinkTest, PreparationTimesOutAgainstASilentPeer) {
    TlsPskServer server(serverFor({keyA}, TlsPskServer::Behaviour::silent));
    auto link = makeLink(server.port(), NetworkLink::parameters({keyA}));
    std::vector<bool> answers;
    link->prepare(2s, [&](bool ready) { answers.push_back(ready); });
    // Waits until the client's first record has arrived, so what is timed is a silent peer and not
    // a connection that was never made.
    ASSERT_TRUE(runUntil([&] { return server.rawReceived().size() >= 5; }));
    // The two steps, 1.9 s and then 0.2 s, fall on either side of the 2 s limit: no answer before
    // it, one `false` after it.
    dispatcher.advance(1900ms);
    EXPECT_TRUE(answers.empty());
    dispatcher.advance(200ms);
    EXPECT_EQ(answers, std::vector<bool>{false});

    // A link whose preparation failed is finished: opening it reports nothing.
    Recorder recorder;
    link->open(recorder.onData(), recorder.onClosed());
    dispatcher.advance(5s);
    EXPECT_TRUE(recorder.closes.empty());
    EXPECT_EQ(answers.size(), 1u);
}

// A host name is looked up off the link's queue, here by a lookup the test
// holds: the time-out counts from the call, the lookup included, and a close
// does not wait behind it.
TEST_F(NetworkLinkTest, PreparationTimeOutCountsTheNameLookupAndCloseDoesNotWaitForIt) {
    struct Case {
        const char* name;
        bool answeredInTime;
    };
    for (const Case c : {Case{"the name is found in time", true}, Case{"the lookup outlasts the limit", false}}) {
        SCOPED_TRACE(c.name);
        TlsPskServer server(serverFor({keyA}));
        // The lookup blocks on this until the test releases it, which lets virtual time pass while
        // the lookup is under way.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> lookupEnded{false};
        NetworkParameters parameters = NetworkLink::parameters({keyA});
        std::vector<std::string> asked;
        parameters.lookup = [&, released](const std::string& host, const std::string& service, const addrinfo& hints,
                                          addrinfo** out) {
            // Written on the lookup's thread without a lock; the test reads it only after the
            // lookup has ended.
            asked.push_back(host);
            released.wait();
            // The made-up name is resolved to the loopback address here, so the test needs no name
            // server.
            int status = ::getaddrinfo("127.0.0.1", service.c_str(), &hints, out);
            lookupEnded = true;
            return status;
        };
        auto link = NetworkLink::create(NetworkTarget{"screen.test", server.port()}, std::move(parameters),
                                        LinkKind::wifi, true, dispatcher);
        std::vector<bool> answers;
        link->prepare(2s, [&](bool ready) { answers.push_back(ready); });
        dispatcher.advance(1900ms);
        EXPECT_TRUE(answers.empty());
        if (c.answeredInTime) {
            release.set_value();
            ASSERT_TRUE(runUntil([&] { return !answers.empty(); }));
            EXPECT_EQ(answers, std::vector<bool>{true});
            // The answer came from the handshake and not from the limit, which the virtual clock
            // has not reached.
            EXPECT_LT(dispatcher.clock().elapsed(), 2s);
            link->close();
        } else {
            // 1.9 s + 0.1 s is exactly the limit, and the answer is due at that moment, not after
            // it.
            dispatcher.advance(100ms);
            EXPECT_EQ(answers, std::vector<bool>{false}) << "2 s after the call, the lookup still under way";
            // Nothing on the link's queue waits for the lookup.
            link->close();
            dispatcher.runUntilIdle();
            // No task or timer is left, although the lookup's own thread is still blocked.
            EXPECT_EQ(dispatcher.pending(), 0u);
            release.set_value();
            ASSERT_TRUE(runUntil([&] { return lookupEnded.load(); }));
            // A connection made from the late answer would need real time to reach the server.
            letIOHappen();
            EXPECT_EQ(server.connections(), 0) << "an answer after the give-up is dropped";
            EXPECT_EQ(answers.size(), 1u);
        }
        EXPECT_EQ(asked, std::vector<std::string>{"screen.test"});
        // The lookup writes to this iteration's locals by reference, so it has to end before they
        // go out of scope.
        ASSERT_TRUE(runUntil([&] { return lookupEnded.load(); }));
        dispatcher.advance(2s);
    }
}

TEST_F(NetworkLinkTest, PreparationAnswersOnce) {
    struct Case {
        const char* name;
        bool reachable;
        bool cancel;
        bool expected;
    };
    const Case cases[] = {
        {"ready", true, false, true},
        {"refused", false, false, false},
        {"given up", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Held by pointer so that the ready case can destroy the server midway and thereby end an
        // open connection.
        auto server = std::make_unique<TlsPskServer>(
            serverFor({keyA}, c.cancel ? TlsPskServer::Behaviour::silent : TlsPskServer::Behaviour::echo));
        auto link = makeLink(c.reachable ? server->port() : testing::refusedPort(), NetworkLink::parameters({keyA}));
        std::vector<bool> answers;
        link->prepare(2s, [&](bool ready) { answers.push_back(ready); });
        if (c.cancel) {
            // Cancelling once the server has accepted places it in the handshake, which a silent
            // peer never lets finish. The cancel itself produces the `false` answer.
            ASSERT_TRUE(runUntil([&] { return server->connections() == 1; }));
            link->cancelPrepare();
        }
        ASSERT_TRUE(runUntil([&] { return !answers.empty(); }));
        EXPECT_EQ(answers, std::vector<bool>{c.expected});
        if (c.expected) {
            // Opening takes the ready connection over; its later end reaches the
            // close handler, never the answer.
            Recorder recorder;
            link->open(recorder.onData(), recorder.onClosed());
            link->send(pattern(20, 1));
            ASSERT_TRUE(runUntil([&] { return recorder.received() == 20; }));
            server.reset();
            ASSERT_TRUE(runUntil([&] { return recorder.closeCount() == 1; }));
        }
        // Goes past the 2 s limit, so a time-out not disarmed by the first answer would add a
        // second one.
        dispatcher.advance(3s);
        EXPECT_EQ(answers.size(), 1u);
    }
}

TEST_F(NetworkLinkTest, OffersTheKeyTheServerHints) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::uint8_t>> serverKeys;
        bool hintSecond;
        std::vector<std::vector<std::uint8_t>> linkKeys;
        std::optional<std::string> identity; // offered and accepted
    };
    const Case cases[] = {
        {"hint picks the second key", {keyB}, true, {keyA, keyB}, WifiKeys::pskIdentity(keyB)},
        {"no hint: the first key", {keyA}, false, {keyA, keyB}, WifiKeys::pskIdentity(keyA)},
        {"no hint and the first key unknown", {keyB}, false, {keyA, keyB}, std::nullopt},
        {"no key at all", {keyA}, false, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = serverFor(c.serverKeys);
        // The hint names the second key of the link's list; without it the link offers the first.
        if (c.hintSecond) options.hint = WifiKeys::pskIdentity(keyB);
        TlsPskServer server(options);
        auto link = makeLink(server.port(), NetworkLink::parameters(c.linkKeys));
        Recorder recorder;
        link->open(recorder.onData(), recorder.onClosed());
        link->send(pattern(10, 3));
        // Stops at either outcome, so a wrong one fails the checks below at once instead of using
        // up the whole wait.
        ASSERT_TRUE(runUntil([&] { return recorder.received() == 10 || recorder.closeCount() == 1; }));
        if (c.identity) {
            EXPECT_TRUE(recorder.closes.empty());
            // One identity in all: the link does not try its keys in turn. That is why the third
            // case fails, although its second key is the one the server knows.
            EXPECT_THAT(server.identitiesSeen(), ::testing::ElementsAre(*c.identity));
        } else {
            ASSERT_EQ(recorder.closes.size(), 1u);
            EXPECT_THAT(recorder.closes[0], StartsWith("échec : "));
            ASSERT_TRUE(link->lastTLSError());
            EXPECT_LT(*link->lastTLSError(), 0);
            // With no key to offer, the failure needs only a negative status; the unknown-identity
            // one is expected only where an identity was offered.
            if (!c.linkKeys.empty()) {
                EXPECT_EQ(*link->lastTLSError(), TlsStatus::unknownPSKIdentity);
            }
        }
        link->close();
        dispatcher.advance(2s);
    }
}

TEST(NetworkLinkParameters, OneKeyPerGivenKeyAndOnlyTls12) {
    auto two = NetworkLink::parameters({keyA, keyB});
    EXPECT_TRUE(two.useTLS);
    ASSERT_EQ(two.preSharedKeys.size(), 2u);
    EXPECT_EQ(two.preSharedKeys[0].identity, WifiKeys::pskIdentity(keyA));
    EXPECT_EQ(two.preSharedKeys[0].secret, keyA);
    // Order is kept, and it matters: without a hint from the server the first key is the one
    // offered.
    EXPECT_EQ(two.preSharedKeys[1].identity, WifiKeys::pskIdentity(keyB));

    // An empty key list still gives TLS parameters, with the same suite and versions, and not
    // plain TCP.
    for (const auto& parameters : {two, NetworkLink::parameters({})}) {
        EXPECT_EQ(parameters.cipherSuite, "PSK-AES128-GCM-SHA256");
        // 0x0303 is how TLS 1.2 is numbered on the wire; the same value as minimum and maximum
        // leaves no other version to negotiate.
        EXPECT_EQ(parameters.minimumTLSVersion, 0x0303);
        EXPECT_EQ(parameters.maximumTLSVersion, 0x0303);
        EXPECT_TRUE(parameters.noDelay);
    }
    EXPECT_TRUE(NetworkLink::parameters({}).preSharedKeys.empty());

    auto tcp = NetworkLink::tcpParameters();
    EXPECT_FALSE(tcp.useTLS);
    EXPECT_TRUE(tcp.preSharedKeys.empty());
    EXPECT_TRUE(tcp.noDelay);
}

TEST(NetworkLinkParameters, AuthenticationFollowsKindUnlessGiven) {
    struct Case {
        LinkKind kind;
        std::optional<bool> given;
        bool expected;
    };
    // Left open, a cable link counts as authenticated and a Wi-Fi link does not; a given value
    // wins in both directions.
    const Case cases[] = {
        {LinkKind::wifi, std::nullopt, false},
        {LinkKind::cable, std::nullopt, true},
        {LinkKind::wifi, true, true},
        {LinkKind::cable, false, false},
    };
    ManualDispatcher dispatcher;
    for (const auto& c : cases) {
        // The link is never opened, so nothing connects to port 1; these properties are settled at
        // creation.
        auto link = NetworkLink::create(NetworkTarget{"127.0.0.1", 1}, NetworkLink::tcpParameters(), c.kind, c.given,
                                        dispatcher);
        EXPECT_EQ(link->kind(), c.kind);
        EXPECT_EQ(link->isAuthenticated(), c.expected);
        EXPECT_EQ(link->pendingBytes(), 0u);
    }
}

} // namespace
} // namespace kestrion
