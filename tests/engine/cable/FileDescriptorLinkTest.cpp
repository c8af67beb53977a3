#include "Kestrion/engine/FileDescriptorLink.h"
#include "engine/cable/support/CableTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

using namespace std::chrono_literals;
using namespace kestrion;

namespace {

// What a link hands its owner, collected for the test thread.
struct Owner {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint8_t> received;
    std::vector<std::string> closes;

    ByteLink::DataHandler onData() {
        return [this](std::vector<std::uint8_t> bytes) {
            std::lock_guard lock(mutex);
            received.insert(received.end(), bytes.begin(), bytes.end());
            changed.notify_all();
        };
    }
    ByteLink::CloseHandler onClosed() {
        return [this](const std::string& reason) {
            std::lock_guard lock(mutex);
            closes.push_back(reason);
            changed.notify_all();
        };
    }
    template <class Pred> bool waitFor(Pred pred, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, pred);
    }
    std::vector<std::string> closeReasons() {
        std::lock_guard lock(mutex);
        return closes;
    }
};

// F_GETFD changes nothing and fails for a number that is not open. The answer concerns the number,
// whatever file it refers to.
bool descriptorOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Bounded wait for something another thread does.
template <class Pred> bool eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return pred();
}

// Linux lists the process's threads under /proc/self/task, each with its name in comm. Such a name
// holds at most 15 characters, which is exactly the length of "kestrion.link.c".
bool threadNamed(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text == name) return true;
    }
    return false;
}

class FileDescriptorLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        mine = fds[0];
        peer = fds[1];
        link = std::make_shared<FileDescriptorLink>(mine);
    }
    void TearDown() override {
        // A test that closes the peer itself sets it to -1, since closing the number twice could
        // hit a descriptor opened in between.
        if (peer >= 0) ::close(peer);
    }
    int mine = -1;
    int peer = -1;
    std::shared_ptr<FileDescriptorLink> link;
    Owner owner;
};

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

} // namespace

TEST_F(FileDescriptorLinkTest, ReadsReachTheOwnerOnTheReaderThread) {
    EXPECT_EQ(link->kind(), LinkKind::cable);
    EXPECT_TRUE(link->isAuthenticated());
    link->open(owner.onData(), owner.onClosed());
    ASSERT_TRUE(writeAll(peer, bytesOf("ping")));
    // A stream may deliver the four bytes over several callbacks, so the wait counts the total.
    ASSERT_TRUE(owner.waitFor([&] { return owner.received.size() == 4; }));
    EXPECT_EQ(owner.received, bytesOf("ping"));
    EXPECT_TRUE(threadNamed("kestrion.link.c"));
    link->close();
}

TEST_F(FileDescriptorLinkTest, OwnerCloseWritesEarlierBytesGivesNoCallbackAndClosesTheDescriptor) {
    link->open(owner.onData(), owner.onClosed());
    link->send(bytesOf("hello "));
    link->send(bytesOf("bye"));
    link->close();
    // Sent after the close, so these bytes must be dropped, and the second close must change
    // nothing.
    link->send(bytesOf("late"));
    link->close();

    // Everything sent before the close arrives, then the end of the stream.
    auto got = kestrion::testing::readFor(peer, 64, 5000ms);
    // The read asks for 64 bytes where 9 are due, so it does not stop at the ninth and a stray
    // "late" would show here.
    EXPECT_EQ(std::string(got.begin(), got.end()), "hello bye");
    ASSERT_TRUE(eventually([&] { return !descriptorOpen(mine); }));
    EXPECT_EQ(link->pendingBytes(), 0u);
    EXPECT_TRUE(owner.closeReasons().empty());
}

TEST_F(FileDescriptorLinkTest, BytesSentJustBeforeTheOwnerLetsGoStillArrive) {
    link->open(owner.onData(), owner.onClosed());
    link->send(std::vector<std::uint8_t>(200'000, 0x5A));
    link->send(bytesOf("bye"));
    link->close();
    // The test's pointer goes while bytes may still be queued, so the writing must not depend on
    // it.
    link.reset();
    // Asking for one byte more than the 200,000 + 3 sent makes the read go on to the end of the
    // stream, where a surplus byte would break the size check.
    auto got = kestrion::testing::readFor(peer, 200'003 + 1, 5000ms);
    ASSERT_EQ(got.size(), 200'003u);
    EXPECT_EQ(std::string(got.end() - 3, got.end()), "bye");
    ASSERT_TRUE(eventually([&] { return !descriptorOpen(mine); }));
    EXPECT_TRUE(owner.closeReasons().empty());
}

TEST_F(FileDescriptorLinkTest, PeerEndGivesEndOfStreamOnceAndDropsLaterSends) {
    link->open(owner.onData(), owner.onClosed());
    ::close(peer);
    peer = -1;
    // Waiting for the report first ensures that the link knows of the end before the next send,
    // which must then be dropped and not queued.
    ASSERT_TRUE(owner.waitFor([&] { return !owner.closes.empty(); }));
    link->send(bytesOf("after"));
    EXPECT_EQ(link->pendingBytes(), 0u);
    link->close();
    ASSERT_TRUE(eventually([&] { return !descriptorOpen(mine); }));
    EXPECT_EQ(owner.closeReasons(), std::vector<std::string>{"fin de flux"});
}

TEST_F(FileDescriptorLinkTest, WriteErrorWhileReadsStillWorkIsReportedOnce) {
    link->open(owner.onData(), owner.onClosed());
    // The peer still sends but takes nothing more: our writes fail with EPIPE.
    ASSERT_EQ(::shutdown(peer, SHUT_RD), 0);
    ASSERT_TRUE(writeAll(peer, bytesOf("still here")));
    // The ten bytes of "still here" show that reading works before any write fails.
    ASSERT_TRUE(owner.waitFor([&] { return owner.received.size() == 10; }));
    link->send(bytesOf("one"));
    // Two sends give the writer two chances to fail, yet one reason is expected.
    link->send(bytesOf("two"));
    ASSERT_TRUE(owner.waitFor([&] { return !owner.closes.empty(); }));
    // The shutdown that follows ends the read loop; its own end is not reported.
    ASSERT_TRUE(eventually([&] { return !descriptorOpen(mine); }));
    EXPECT_EQ(owner.closeReasons(), std::vector<std::string>{"écriture : Broken pipe"});
    EXPECT_EQ(link->pendingBytes(), 0u);
}

TEST_F(FileDescriptorLinkTest, PendingBytesFallBackToZeroWhenTheDeviceGoesAway) {
    link->open(owner.onData(), owner.onClosed());
    // The peer reads nothing: the writer blocks and the rest waits in the queue.
    for (int i = 0; i < 8; ++i) link->send(std::vector<std::uint8_t>(256 * 1024, static_cast<std::uint8_t>(i)));
    // Eight blocks of 256 KiB make 2 MiB, far more than a socket buffer holds by default.
    EXPECT_GT(link->pendingBytes(), 0u);
    ::close(peer);
    peer = -1;
    ASSERT_TRUE(eventually([&] { return link->pendingBytes() == 0; }));
    ASSERT_TRUE(owner.waitFor([&] { return !owner.closes.empty(); }));
    ASSERT_TRUE(eventually([&] { return !descriptorOpen(mine); }));
    // The read end and the write error race; only the first reaches the owner.
    auto reasons = owner.closeReasons();
    ASSERT_EQ(reasons.size(), 1u);
    // The text after the prefix depends on the system error. On Linux, closing a Unix socket with
    // unread data can make the other side's read fail with a reset, so "lecture" is possible
    // besides the plain end.
    EXPECT_TRUE(reasons[0] == "fin de flux" || reasons[0].rfind("écriture : ", 0) == 0 ||
                reasons[0].rfind("lecture : ", 0) == 0)
        << reasons[0];
}

TEST_F(FileDescriptorLinkTest, ClosingALinkThatWasNeverOpenedClosesAtOnce) {
    link->send(bytesOf("queued"));
    link->close();
    // Nothing waits for a reader that never ran (well within the reader's 2 s).
    ASSERT_TRUE(eventually([&] { return !descriptorOpen(mine); }, 1000ms));
    auto got = kestrion::testing::readFor(peer, 64, 2000ms);
    EXPECT_EQ(std::string(got.begin(), got.end()), "queued");
    // A link closed before it was opened starts no reader on the closed descriptor.
    link->open(owner.onData(), owner.onClosed());
    EXPECT_TRUE(owner.closeReasons().empty());
}

TEST_F(FileDescriptorLinkTest, DescriptorStaysOpenWhileTheReaderIsStillInsideOnData) {
    std::mutex gate;
    std::condition_variable opened;
    bool inside = false;
    bool release = false;
    link->open(
        [&](std::vector<std::uint8_t>) {
            std::unique_lock lock(gate);
            inside = true;
            opened.notify_all();
            // Holds the reader thread inside the handler. The wait gives up the mutex, which lets
            // the test see inside and later set release.
            opened.wait(lock, [&] { return release; });
        },
        owner.onClosed());
    ASSERT_TRUE(writeAll(peer, bytesOf("x")));
    {
        std::unique_lock lock(gate);
        ASSERT_TRUE(opened.wait_for(lock, 5000ms, [&] { return inside; }));
    }
    link->close();
    // The shutdown reaches the peer at once, but the number stays ours while
    // the reader may still read it.
    auto got = kestrion::testing::readFor(peer, 1, 2000ms);
    EXPECT_TRUE(got.empty());
    // If the number were freed now, another open could take it and the reader would return to a
    // foreign file.
    EXPECT_TRUE(descriptorOpen(mine));
    {
        std::lock_guard lock(gate);
        release = true;
    }
    opened.notify_all();
    ASSERT_TRUE(eventually([&] { return !descriptorOpen(mine); }));
    EXPECT_TRUE(owner.closeReasons().empty());
}
