// The fake-usbmuxd executable driven on its standard input, as end-to-end runs
// use it, with our own client on the other side of its socket.
#include "Kestrion/engine/USBMux.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using namespace kestrion;

namespace {

// Runs the executable as a child with pipes on its standard input and output. Each command is one
// line and its reply is one line, so the two sides go in step. The end of its input is what tells
// the child to finish.
class Tool final {
public:
    explicit Tool(const std::string& socketPath) {
        int in[2], out[2];
        // Close-on-exec keeps the parent's pipe ends out of the child. If the child held the
        // writing end of its own input, it would not see that input end. The copies made by dup2
        // lack the flag and survive the exec.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::execl(FAKE_USBMUXD, FAKE_USBMUXD, "--socket", socketPath.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Tool() {
        // Closed before waiting, because waitpid would otherwise block on a child that still waits
        // for input. Descriptors and the pid are -1 once closeInput() or wait() has dealt with
        // them.
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (stdout_ >= 0) ::close(stdout_);
    }
    // One line of output, or "" when none comes in time.
    std::string line(std::chrono::milliseconds limit = 5000ms) {
        // One deadline covers the whole line, however many reads it takes to arrive.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Lines already buffered are handed out before any new read: "ok\nnext\n" gives "ok"
            // now and "next" on the following call.
            auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string out = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return out;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
            pollfd p{stdout_, POLLIN, 0};
            // On a timeout, an unfinished line stays in the buffer and is completed by a later
            // call.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return {};
            char chunk[256];
            auto n = ::read(stdout_, chunk, sizeof chunk);
            if (n <= 0) return {};
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Returns the next unread line as the reply, so earlier output must have been read first. An
    // empty result means that the write fell short or no line came.
    std::string command(const std::string& text) {
        const std::string withEnd = text + "\n";
        if (::write(stdin_, withEnd.data(), withEnd.size()) != static_cast<ssize_t>(withEnd.size())) return {};
        return line();
    }
    void closeInput() {
        ::close(stdin_);
        // Keeps the destructor from closing the number again after the system may have given it to
        // another descriptor.
        stdin_ = -1;
    }
    // The exit code, or -1 when a signal ended the child. Call closeInput() first, since this
    // waits without a limit.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string buffer_;
};

// Binds to port 0, so the system picks a free port, which is then read back into `port`. The
// caller closes the descriptor.
int loopbackListener(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
    return fd;
}

// The socket path is a static setting of USBMux, so it is put back after each test. The process id
// in the name keeps test processes running side by side apart.
class FakeUsbmuxdToolTest : public ::testing::Test {
protected:
    void SetUp() override { USBMux::setSocketPath(path); }
    void TearDown() override { USBMux::setSocketPath(USBMux::defaultSocketPath); }
    std::string path = "/tmp/kmux-tool-" + std::to_string(::getpid()) + ".sock";
};

} // namespace

TEST_F(FakeUsbmuxdToolTest, ScriptedOnStdinAndServedOnItsSocket) {
    Tool tool(path);
    // Waiting for this line ensures that the tool has started before the client first turns to its
    // socket.
    ASSERT_EQ(tool.line(), "ready " + path);

    EXPECT_EQ(tool.command("attach 5 00008030001A2B3C4D5E6F70"), "ok");
    // The serial has a dash here and none in the attach command or in the query below; both
    // spellings must lead to the same device.
    EXPECT_EQ(tool.command("trust 00008030-001A2B3C4D5E6F70"), "ok");
    EXPECT_TRUE(USBMux::isTrusted("00008030001A2B3C4D5E6F70"));

    std::mutex mutex;
    std::vector<std::string> events;
    USBMux::ListenStop stop;
    // listen() keeps its thread until stop.stop(), so it runs beside the test, and the event list
    // is locked on both sides.
    std::thread session([&] {
        USBMux::listen(
            [&](std::int64_t id, const std::string& serial) {
                std::lock_guard lock(mutex);
                events.push_back("attached " + std::to_string(id) + " " + serial);
            },
            [&](std::int64_t id) {
                std::lock_guard lock(mutex);
                events.push_back("detached " + std::to_string(id));
            },
            [&](std::int64_t id) {
                std::lock_guard lock(mutex);
                events.push_back("paired " + std::to_string(id));
            },
            &stop);
    });

    auto eventCount = [&] {
        std::lock_guard lock(mutex);
        return events.size();
    };
    // The device already there is told first, once the session is in.
    for (int i = 0; i < 500 && eventCount() < 1; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(eventCount(), 1u);

    std::uint16_t port = 0;
    // Stands in for the device's port: the tool forwards the client's connection to this listener,
    // so what is written to `fd` comes out at `peer`.
    int screen = loopbackListener(port);
    EXPECT_EQ(tool.command("connect 5 forward " + std::to_string(port)), "ok");
    auto result = USBMux::connect(5, 38470);
    ASSERT_TRUE(std::holds_alternative<USBMux::Connected>(result));
    const int fd = std::get<USBMux::Connected>(result).descriptor;
    pollfd p{screen, POLLIN, 0};
    // Polling first puts a limit of 5 seconds on the wait; accept alone could hang.
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    int peer = ::accept(screen, nullptr, nullptr);
    ASSERT_TRUE(writeAll(fd, std::vector<std::uint8_t>{'o', 'k'}));
    char got[2] = {};
    // Waits for both bytes, even when they arrive separately.
    ASSERT_EQ(::recv(peer, got, 2, MSG_WAITALL), 2);
    EXPECT_EQ(std::string(got, 2), "ok");
    ::close(peer);
    ::close(fd);
    ::close(screen);

    EXPECT_EQ(tool.command("connect 6 code 3"), "ok");
    EXPECT_TRUE(std::holds_alternative<USBMux::Refused>(USBMux::connect(6, 38470)));
    EXPECT_EQ(tool.command("format binary"), "ok");
    // A reply without a number must become Failed with code -1, whereas code 3 above became
    // Refused.
    EXPECT_EQ(tool.command("connect 6 nonumber"), "ok");
    auto failed = USBMux::connect(6, 38470);
    ASSERT_TRUE(std::holds_alternative<USBMux::Failed>(failed));
    EXPECT_EQ(std::get<USBMux::Failed>(failed).message, "usbmux code -1");

    EXPECT_EQ(tool.command("detach 5"), "ok");
    EXPECT_EQ(tool.command("bogus"), "error: unknown command");
    auto requests = tool.command("requests");
    // Only the beginning is compared, so requests after the first Connect do not matter.
    EXPECT_EQ(requests.rfind("ok ReadPairRecord ReadPairRecord Listen Connect", 0), 0u) << requests;

    // Then its detach.
    for (int i = 0; i < 500 && eventCount() < 2; ++i) std::this_thread::sleep_for(10ms);
    stop.stop();
    session.join();
    // Read without the lock because the session thread has been joined. Comparing the whole list
    // also shows that no "paired" event came.
    EXPECT_EQ(events, (std::vector<std::string>{"attached 5 00008030001A2B3C4D5E6F70", "detached 5"}));

    // The end of its input ends the daemon and removes its socket.
    tool.closeInput();
    EXPECT_EQ(tool.wait(), 0);
    EXPECT_EQ(::access(path.c_str(), F_OK), -1);
}

// Pulling the cable ends what was forwarded to the device, on both sides, and
// only for that device; a plug afterwards is forwarded afresh.
TEST_F(FakeUsbmuxdToolTest, ADetachEndsTheDevicesForwardedStreams) {
    Tool tool(path);
    ASSERT_EQ(tool.line(), "ready " + path);
    std::uint16_t port = 0;
    int screen = loopbackListener(port);
    // Attaches a device, sets its forwarding and connects to it. Returns the client's end first
    // and then the end accepted at the listener; device 2, for example, gets the serial "SERIAL2".
    auto plug = [&](int device) {
        const std::string id = std::to_string(device);
        EXPECT_EQ(tool.command("attach " + id + " SERIAL" + id), "ok");
        EXPECT_EQ(tool.command("connect " + id + " forward " + std::to_string(port)), "ok");
        auto result = USBMux::connect(device, 38470);
        EXPECT_TRUE(std::holds_alternative<USBMux::Connected>(result));
        pollfd p{screen, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 5000), 1);
        const int host = std::holds_alternative<USBMux::Connected>(result)
                             ? std::get<USBMux::Connected>(result).descriptor
                             : -1;
        // Accepted before the next plug connects, so the two descriptors belong to the same
        // stream.
        return std::pair{host, ::accept(screen, nullptr, nullptr)};
    };
    // Both ends of a stream read its end (0) within the limit; -1 while it stays open.
    auto ended = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        // The limit matters for a stream that wrongly stays open: recv would block the test for
        // good.
        if (::poll(&p, 1, 5000) != 1) return -1;
        char byte = 0;
        return int(::recv(fd, &byte, 1, 0));
    };
    auto [host1, peer1] = plug(1);
    auto [host2, peer2] = plug(2);
    ASSERT_TRUE(host1 >= 0 && peer1 >= 0 && host2 >= 0 && peer2 >= 0);

    EXPECT_EQ(tool.command("detach 1"), "ok");
    EXPECT_EQ(ended(host1), 0);
    EXPECT_EQ(ended(peer1), 0);
    // The other device's stream still carries bytes.
    ASSERT_EQ(::send(host2, "k", 1, 0), 1);
    char got = 0;
    EXPECT_EQ(::recv(peer2, &got, 1, MSG_WAITALL), 1);
    EXPECT_EQ(got, 'k');

    // The same device number again: the earlier detach must not affect its new stream.
    auto [host3, peer3] = plug(1);
    ASSERT_TRUE(host3 >= 0 && peer3 >= 0);
    ASSERT_EQ(::send(host3, "a", 1, 0), 1);
    EXPECT_EQ(::recv(peer3, &got, 1, MSG_WAITALL), 1);
    EXPECT_EQ(got, 'a');
    for (int fd : {host1, peer1, host2, peer2, host3, peer3, screen}) ::close(fd);
    tool.closeInput();
    EXPECT_EQ(tool.wait(), 0);
}
