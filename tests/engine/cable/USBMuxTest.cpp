#include "Kestrion/engine/USBMux.h"
#include "engine/cable/support/CableTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using namespace kestrion;
using kestrion::testing::FakeDaemonScope;
using kestrion::testing::LoopbackListener;
using Answer = FakeUsbmuxd::ConnectAnswer;

namespace {

// Flattens the three outcomes into one string, so that a table of cases can compare them and a
// failed check prints something readable.
std::string describe(const USBMux::ConnectResult& r) {
    if (auto* c = std::get_if<USBMux::Connected>(&r)) return "connected fd " + std::to_string(c->descriptor);
    if (auto* f = std::get_if<USBMux::Failed>(&r)) return "failed: " + f->message;
    return "refused";
}

// Gives null when the payload was no dictionary or lacks the key. The pointer leads into the
// request's own body, so the request must outlive it.
const PlistValue* field(const FakeUsbmuxd::Request& r, const std::string& key) {
    if (!r.body) return nullptr;
    auto it = r.body->find(key);
    return it == r.body->end() ? nullptr : &it->second;
}

struct ListenRecorder {
    std::mutex mutex;
    std::vector<std::string> events;
    std::atomic<bool> ended{false};
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    std::thread run(USBMux::ListenStop* stop = nullptr) {
        return std::thread([this, stop] {
            USBMux::listen([this](std::int64_t id,
                                  const std::string& serial) { add("attached " + std::to_string(id) + " " + serial); },
                           [this](std::int64_t id) { add("detached " + std::to_string(id)); },
                           [this](std::int64_t id) { add("paired " + std::to_string(id)); }, stop);
            ended = true;
        });
    }
};

class USBMuxTest : public ::testing::TestWithParam<FakeUsbmuxd::Format> {
protected:
    void SetUp() override {
        ASSERT_TRUE(scope.started()) << mux().error();
        mux().setReplyFormat(GetParam());
    }
    FakeUsbmuxd& mux() { return scope.daemon(); }
    // Built before SetUp runs, so the daemon is started and the client points at it by the time a
    // test begins. Its destructor undoes both.
    FakeDaemonScope scope{"client"};
};

} // namespace

TEST_P(USBMuxTest, RequestCarriesTheHeaderAndTheClientKeysInXml) {
    mux().setConnectAnswer(7, Answer::code(3));
    USBMux::connect(7, 38470);
    auto requests = mux().requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    // The length in the first word counts the 16 header bytes as well as the payload.
    EXPECT_EQ(r.header[0], r.payload.size() + 16);
    EXPECT_EQ(r.header[1], 1u);
    EXPECT_EQ(r.header[2], 8u);
    EXPECT_EQ(r.header[3], 1u);
    const std::string text(r.payload.begin(), r.payload.end());
    // Requests are XML even in the run where the daemon replies in binary.
    EXPECT_EQ(text.rfind("<?xml", 0), 0u) << text;
    ASSERT_TRUE(r.body);
    EXPECT_EQ(*field(r, "ClientVersionString")->string(), "kestrion");
    EXPECT_EQ(*field(r, "ProgName")->string(), "Kestrion");
    EXPECT_EQ(*field(r, "kLibUSBMuxVersion")->integer(), 3);
    EXPECT_EQ(r.messageType(), "Connect");
    EXPECT_EQ(*field(r, "DeviceID")->integer(), 7);
    // The daemon reads the port in network order: 38470 is 0x9646, sent as 0x4696.
    EXPECT_EQ(*field(r, "PortNumber")->integer(), 18070);
}

TEST_P(USBMuxTest, ConnectResults) {
    struct Case {
        Answer answer;
        std::string expected;
    };
    // Code 3 alone counts as a refusal; other codes are failures that carry their number. A reply
    // without a number is reported as -1.
    const Case cases[] = {
        {Answer::code(3), "refused"},
        {Answer::code(2), "failed: usbmux code 2"},
        {Answer::code(1234), "failed: usbmux code 1234"},
        {Answer::noNumber(), "failed: usbmux code -1"},
    };
    std::int64_t id = 10;
    for (const auto& c : cases) {
        // Answers are stored by device id, so each case takes a fresh one, from 10 to 13.
        mux().setConnectAnswer(id, c.answer);
        EXPECT_EQ(describe(USBMux::connect(id, 38470)), c.expected) << "device " << id;
        ++id;
    }
    // A device the daemon never saw gets its own error number.
    EXPECT_EQ(describe(USBMux::connect(999, 38470)), "failed: usbmux code 2");
}

TEST_P(USBMuxTest, ConnectedDescriptorCarriesTheDevicePortBothWays) {
    LoopbackListener screen;
    ASSERT_NE(screen.port(), 0);
    mux().attach(4, "00008030001A2B3C4D5E6F70");
    mux().setConnectAnswer(4, Answer::forward(screen.port()));
    auto result = USBMux::connect(4, 38470);
    auto* connected = std::get_if<USBMux::Connected>(&result);
    ASSERT_NE(connected, nullptr) << describe(result);
    const int fd = connected->descriptor;
    // The connection arriving here shows that the daemon really forwarded to the screen's port.
    int peer = screen.acceptOne();
    ASSERT_GE(peer, 0);

    // Reads on the stream wait for the screen: no receive limit is left on it.
    timeval tv{9, 9};
    socklen_t size = sizeof tv;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &size), 0);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 0);
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &size), 0);
    // Writes do keep a limit: a send that stays blocked gives up after two seconds.
    EXPECT_EQ(tv.tv_sec, 2);

    const std::vector<std::uint8_t> hello{'h', 'e', 'l', 'l', 'o'};
    ASSERT_TRUE(writeAll(fd, hello));
    EXPECT_EQ(kestrion::testing::readFor(peer, hello.size()), hello);
    // Includes 0 and 255 to show that the stream carries raw bytes and does not stop at a zero.
    const std::vector<std::uint8_t> back{1, 2, 3, 0, 255};
    ASSERT_TRUE(writeAll(peer, back));
    EXPECT_EQ(kestrion::testing::readFor(fd, back.size()), back);
    ::close(peer);
    ::close(fd);
}

TEST_P(USBMuxTest, ForwardToAClosedPortIsRefused) {
    std::uint16_t port;
    {
        // The listener exists just long enough to learn a port number. Once the block ends nothing
        // listens there, so the daemon's forward is turned away.
        LoopbackListener gone;
        port = gone.port();
    }
    mux().setConnectAnswer(4, Answer::forward(port));
    EXPECT_EQ(describe(USBMux::connect(4, 38470)), "refused");
}

TEST_P(USBMuxTest, ReplyLengthBounds) {
    // A reply of exactly the largest length is read; one byte more, or a header
    // shorter than itself, is no reply at all.
    PlistDictionary body{{"MessageType", PlistValue("Result")}, {"Number", PlistValue(3)}, {"Pad", PlistValue("")}};
    auto base = PropertyList::xml(body);
    ASSERT_TRUE(base);
    // The limit covers the whole message: 0xFFFFF is 1,048,575, which leaves 1,048,559 bytes for
    // the payload after the header.
    const std::size_t payloadSize = 0xFFFFF - 16;
    // base was measured with an empty Pad and each 'x' adds one byte, so filling the difference
    // lands exactly on the limit. The size check below guards that arithmetic.
    body["Pad"] = PlistValue(std::string(payloadSize - base->size(), 'x'));
    auto largest = PropertyList::xml(body);
    ASSERT_TRUE(largest);
    ASSERT_EQ(largest->size(), payloadSize);
    auto reply = FakeUsbmuxd::rawHeader(0xFFFFF);
    reply.insert(reply.end(), largest->begin(), largest->end());

    mux().replaceNextReply(reply);
    // "refused" proves that the body was read and decoded, since it comes from the Number 3
    // inside.
    EXPECT_EQ(describe(USBMux::connect(1, 38470)), "refused");
    // 15 is one below the header's size and 0x100000 one above the limit. Taking 16 from 15 or 0
    // in unsigned arithmetic would wrap to a huge payload size. No payload follows, so the header
    // alone must decide.
    for (std::uint32_t length : {15u, 0u, 0x100000u, 0xFFFFFFFFu}) {
        mux().replaceNextReply(FakeUsbmuxd::rawHeader(length));
        EXPECT_EQ(describe(USBMux::connect(1, 38470)), "failed: pas de réponse d'usbmuxd") << length;
    }
}

TEST_P(USBMuxTest, ReplyThatIsNoDictionaryIsNoReply) {
    const std::string notPlist = "this is not a property list";
    // The length is right, 16 + 27 = 43, so it is the content that makes the reply fail.
    auto reply = FakeUsbmuxd::rawHeader(static_cast<std::uint32_t>(16 + notPlist.size()));
    reply.insert(reply.end(), notPlist.begin(), notPlist.end());
    mux().replaceNextReply(reply);
    EXPECT_EQ(describe(USBMux::connect(1, 38470)), "failed: pas de réponse d'usbmuxd");

    // This one is a well-formed property list, but its root is an array where a dictionary is
    // needed.
    std::string arrayText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><array/></plist>";
    reply = FakeUsbmuxd::rawHeader(static_cast<std::uint32_t>(16 + arrayText.size()));
    reply.insert(reply.end(), arrayText.begin(), arrayText.end());
    mux().replaceNextReply(reply);
    EXPECT_EQ(describe(USBMux::connect(1, 38470)), "failed: pas de réponse d'usbmuxd");
}

TEST_P(USBMuxTest, TrustTestTriesTheDashedFormOfA24CharacterSerial) {
    struct Case {
        std::string serial;
        std::string record; // identifier the daemon holds a record for ("" for none)
        bool trusted;
        std::vector<std::string> asked;
    };
    const Case cases[] = {
        {"00008030001A2B3C4D5E6F70",
         "00008030-001A2B3C4D5E6F70",
         true,
         {"00008030001A2B3C4D5E6F70", "00008030-001A2B3C4D5E6F70"}},
        {"00008101001122334455667A", "00008101001122334455667A", true, {"00008101001122334455667A"}},
        {"00008102001122334455667B", "", false, {"00008102001122334455667B", "00008102-001122334455667B"}},
        {"00008103-001122334455667C", "", false, {"00008103-001122334455667C"}},
        {"0123456789abcdef0123456789abcdef01234567", "", false, {"0123456789abcdef0123456789abcdef01234567"}},
        {"00008104-0011223344556", "", false, {"00008104-0011223344556"}},
    };
    for (const auto& c : cases) {
        if (!c.record.empty()) mux().addPairRecord(c.record);
        const std::size_t before = mux().requests().size();
        EXPECT_EQ(USBMux::isTrusted(c.serial), c.trusted) << c.serial;
        auto requests = mux().requests();
        std::vector<std::string> asked;
        for (std::size_t i = before; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].messageType(), "ReadPairRecord");
            if (auto* id = field(requests[i], "PairRecordID")) asked.push_back(*id->string());
        }
        EXPECT_EQ(asked, c.asked) << c.serial;
    }
}

TEST_P(USBMuxTest, ListenReportsUsbEventsInOrderAndSkipsTheRest) {
    mux().attach(1, "serial-one");
    ListenRecorder recorder;
    auto thread = recorder.run();
    ASSERT_TRUE(mux().waitUntil([&] { return mux().listenerCount() == 1; }));

    mux().attach(2, "serial-net", "Network");
    // No serial number, a device id of the wrong type, an unknown type: skipped.
    mux().sendEvent({{"MessageType", PlistValue("Attached")},
                     {"DeviceID", PlistValue(3)},
                     {"Properties", PlistValue(PlistDictionary{{"ConnectionType", PlistValue("USB")}})}});
    mux().sendEvent({{"MessageType", PlistValue("Attached")},
                     {"DeviceID", PlistValue("4")},
                     {"Properties", PlistValue(PlistDictionary{{"ConnectionType", PlistValue("USB")},
                                                               {"SerialNumber", PlistValue("s4")}})}});
    mux().sendEvent(
        {{"MessageType", PlistValue("Attached")}, {"DeviceID", PlistValue(4)}, {"Properties", PlistValue("USB")}});
    mux().sendEvent({{"MessageType", PlistValue("Detached")}, {"DeviceID", PlistValue("1")}});
    mux().sendEvent({{"MessageType", PlistValue(5)}, {"DeviceID", PlistValue(1)}});
    mux().sendEvent({{"MessageType", PlistValue("Logs")}});
    mux().attach(5, "serial-five");
    mux().pair(5);
    mux().detach(1);

    const std::vector<std::string> expected{"attached 1 serial-one", "attached 5 serial-five", "paired 5",
                                            "detached 1"};
    EXPECT_TRUE(mux().waitUntil([&] { return recorder.snapshot().size() >= expected.size(); }));
    EXPECT_EQ(recorder.snapshot(), expected);
    EXPECT_FALSE(recorder.ended);

    mux().dropListeners();
    thread.join();
    EXPECT_TRUE(recorder.ended);
    auto requests = mux().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].messageType(), "Listen");
    EXPECT_EQ(requests[0].header[3], 1u);
}

TEST_P(USBMuxTest, ListenEndsOnAnOutOfBoundsHeader) {
    for (std::uint32_t length : {15u, 0x100000u}) {
        SCOPED_TRACE(length);
        ListenRecorder recorder;
        auto thread = recorder.run();
        ASSERT_TRUE(mux().waitUntil([&] { return mux().listenerCount() == 1; }));
        mux().sendRawToListeners(FakeUsbmuxd::rawHeader(length));
        thread.join();
        EXPECT_TRUE(recorder.ended);
        // Waits until the daemon has let go of this session, so that a count of 1 in the next
        // round can only mean the new one.
        EXPECT_TRUE(mux().waitUntil([&] { return mux().listenerCount() == 0; }));
    }
    // A bad first reply ends the session before any event.
    mux().attach(1, "serial-one");
    // With a device attached, an event would be due if the session went on past this reply.
    mux().replaceNextReply(FakeUsbmuxd::rawHeader(0x100000));
    ListenRecorder recorder;
    recorder.run().join();
    EXPECT_TRUE(recorder.snapshot().empty());
}

TEST_P(USBMuxTest, ListenStopEndsABlockedSession) {
    USBMux::ListenStop stop;
    ListenRecorder recorder;
    auto thread = recorder.run(&stop);
    ASSERT_TRUE(mux().waitUntil([&] { return mux().listenerCount() == 1; }));
    // Called from the test thread while the session waits for a message that will not come.
    stop.stop();
    thread.join();
    EXPECT_TRUE(recorder.ended);
    // Once stopped, a new session does not even connect.
    const std::size_t before = mux().requests().size();
    // The stop object stays stopped, so this session returns by itself and the daemon's request
    // count does not move.
    recorder.run(&stop).join();
    EXPECT_EQ(mux().requests().size(), before);
}

// Runs each parameterised test twice, once with XML replies and once with binary ones, and names
// the runs accordingly.
INSTANTIATE_TEST_SUITE_P(ReplyFormats, USBMuxTest,
                         ::testing::Values(FakeUsbmuxd::Format::xml, FakeUsbmuxd::Format::binary),
                         [](const auto& info) { return info.param == FakeUsbmuxd::Format::xml ? "xml" : "binary"; });

TEST(USBMuxWithoutDaemon, EveryOperationFailsQuietly) {
    // A fresh path where nothing listens, so connecting fails at once.
    USBMux::setSocketPath(kestrion::testing::uniqueSocketPath("none"));
    EXPECT_EQ(describe(USBMux::connect(1, 38470)), "failed: usbmuxd injoignable");
    EXPECT_FALSE(USBMux::isTrusted("00008030001A2B3C4D5E6F70"));
    bool called = false;
    USBMux::listen([&](std::int64_t, const std::string&) { called = true; }, [&](std::int64_t) { called = true; },
                   [&](std::int64_t) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_FALSE(USBMux::openSocket());
    // The path outlives this test, so later ones in the same process would otherwise inherit it.
    USBMux::setSocketPath(USBMux::defaultSocketPath);
    EXPECT_EQ(USBMux::socketPath(), "/var/run/usbmuxd");
}

TEST(USBMuxFraming, ClientKeysReplaceTheCallersOwn) {
    auto bytes = USBMux::frame({{"MessageType", PlistValue("Listen")},
                                {"ProgName", PlistValue("other")},
                                {"kLibUSBMuxVersion", PlistValue(9)}});
    ASSERT_TRUE(bytes);
    ASSERT_GE(bytes->size(), 16u);
    const std::vector<std::uint8_t> header(bytes->begin(), bytes->begin() + 16);
    const auto length = static_cast<std::uint32_t>(bytes->size());
    const std::vector<std::uint8_t> expected{static_cast<std::uint8_t>(length),
                                             static_cast<std::uint8_t>(length >> 8),
                                             static_cast<std::uint8_t>(length >> 16),
                                             static_cast<std::uint8_t>(length >> 24),
                                             1,
                                             0,
                                             0,
                                             0,
                                             8,
                                             0,
                                             0,
                                             0,
                                             1,
                                             0,
                                             0,
                                             0};
    EXPECT_EQ(header, expected);
    auto body = PropertyList::dictionary(bytes->data() + 16, bytes->size() - 16);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), 4u);
    EXPECT_EQ(*body->at("ProgName").string(), "Kestrion");
    EXPECT_EQ(*body->at("kLibUSBMuxVersion").integer(), 3);
    EXPECT_EQ(*body->at("MessageType").string(), "Listen");
}

TEST(USBMuxReading, ReadExactlyAndMessageBoundsOverASocketPair) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    auto empty = USBMux::readExactly(fds[0], 0);
    // Zero bytes is a success with an empty vector, distinct from the empty optional that means
    // failure.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // A length field far above the limit is turned away before anything is read for it.
    auto header = FakeUsbmuxd::rawHeader(0xFFFFFFF0u);
    ASSERT_TRUE(writeAll(fds[1], header));
    // The 16 header bytes must be consumed here. Even one left over would join the three bytes
    // below and let the read of four succeed.
    EXPECT_FALSE(USBMux::readMessage(fds[0]));
    // A stream that ends half-way gives nothing.
    const std::vector<std::uint8_t> part{1, 2, 3};
    ASSERT_TRUE(writeAll(fds[1], part));
    ::shutdown(fds[1], SHUT_WR);
    EXPECT_FALSE(USBMux::readExactly(fds[0], 4));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(USBMuxWriting, WriteToAClosedPeerFailsWithoutSignal) {
    // The test process keeps SIGPIPE's default action: a write that raised it
    // would end the process here.
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    // Writing nothing succeeds, even with a null pointer.
    EXPECT_TRUE(writeAll(fds[0], nullptr, 0));
    ::close(fds[1]);
    const std::vector<std::uint8_t> bytes(1024, 7);
    int error = 0;
    // The optional last argument receives the system error, so callers can tell a broken pipe from
    // other failures.
    EXPECT_FALSE(writeAll(fds[0], bytes, &error));
    EXPECT_EQ(error, EPIPE);
    ::close(fds[0]);
}
