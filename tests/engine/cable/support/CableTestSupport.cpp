/*
 * Supplies the sockets the cable tests run on: a fake daemon the client is pointed at, a loopback
 * listener, and a read with a time limit. Failures in setup do not throw; they show as started()
 * being false or port() being 0, which a test must check before going on.
 */
#include "engine/cable/support/CableTestSupport.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrion::testing {

std::string uniqueSocketPath(const std::string& tag) {
    // The process id separates test processes running side by side, and the counter separates
    // calls within one.
    static std::atomic<int> counter{0};
    return "/tmp/kmux-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + tag + ".sock";
}

FakeDaemonScope::FakeDaemonScope(const std::string& tag)
    : daemon_(std::make_unique<FakeUsbmuxd>(uniqueSocketPath(tag))) {
    started_ = daemon_->start();
    // Done even if the start failed, so that the client does not reach a daemon of the machine.
    USBMux::setSocketPath(daemon_->socketPath());
}

FakeDaemonScope::~FakeDaemonScope() {
    daemon_->stop();
    USBMux::setSocketPath(USBMux::defaultSocketPath);
}

LoopbackListener::LoopbackListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0 for bind, so getsockname is needed to learn which one was given.
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return;
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
}

int LoopbackListener::acceptOne(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

std::vector<std::uint8_t> readFor(int fd, std::size_t count, std::chrono::milliseconds limit) {
    std::vector<std::uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::uint8_t buffer[4096];
    while (out.size() < count) {
        // Worked out anew each round, so bytes that trickle in cannot stretch the total wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
        // Takes no more than is still wanted, so later bytes stay in the socket for the next call.
        ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - out.size()));
        if (n <= 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

} // namespace kestrion::testing
