/*
 * Accepts TCP connections on several sockets with one poll() thread and hands the new descriptors
 * to onAccept_. sockets_, paused_ and stopping_ are shared under mutex_; after changing them,
 * add(), pause(), resume() and stop() write to a pipe through poke(), which wakes the thread to
 * build its poll list anew. pause() closes the sockets but keeps their entries, from which
 * resume() reopens them.
 */
#include "tools/screen-sim/Listener.h"

#include "platform/dispatch/SerialQueue.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrion::sim {

Listener::Listener(AcceptHandler onAccept) : onAccept_(std::move(onAccept)) {
    // Non-blocking at both ends: poke() must not stall, and the drain loop in run() ends when the
    // pipe is empty. If no pipe can be made, poll() ignores the -1 entry and changes are seen at
    // its 500 ms timeout.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

Listener::~Listener() {
    stop();
    for (auto& s : sockets_)
        if (s.fd >= 0) ::close(s.fd);
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

int Listener::openSocket(const std::string& address, std::uint16_t port, std::uint16_t& bound, std::string& error) {
    sockaddr_storage storage{};
    socklen_t size = 0;
    int family = AF_INET;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        size = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        size = sizeof *v6;
    } else {
        error = "not a numeric address: " + address;
        return -1;
    }
    // Non-blocking, because run() accepts while holding mutex_: a caller that has already gone
    // must not leave accept4() waiting.
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // Lets resume() bind the same port while earlier connections still linger in TIME_WAIT.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (family == AF_INET6) {
        // "::" takes IPv4 callers too.
        int off = 0;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 || ::listen(fd, 16) != 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // Port 0 becomes the number the kernel chose, for example 40123. size must first hold the
    // buffer's full capacity again.
    size = sizeof storage;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size);
    bound = ntohs(family == AF_INET ? v4->sin_port : v6->sin6_port);
    return fd;
}

std::optional<std::uint16_t> Listener::add(LinkKind kind, const std::string& address, std::uint16_t port,
                                           std::string& error) {
    std::uint16_t bound = 0;
    int fd = openSocket(address, port, bound, error);
    if (fd < 0) return std::nullopt;
    {
        std::lock_guard guard(mutex_);
        // The bound port is stored, not the asked one, so that a socket opened with port 0 comes
        // back on the same number after a pause.
        sockets_.push_back({kind, address, bound, fd});
    }
    // A running accept thread takes the new socket at its next turn.
    poke();
    return bound;
}

void Listener::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

// Final: stopping_ isn't set back, so a thread started later would return at once. Must not be
// called from the accept handler, as the thread would then join itself.
void Listener::stop() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    poke();
    if (thread_.joinable()) thread_.join();
}

void Listener::poke() {
    // The result can be ignored: if the pipe is full, a wake-up is already waiting in it.
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
}

void Listener::pause() {
    std::unique_lock guard(mutex_);
    paused_ = true;
    // Closed here, under the lock: the accept thread takes the list afresh
    // after every wake-up, so it never polls a closed descriptor for long.
    for (auto& s : sockets_) {
        if (s.fd >= 0) ::close(s.fd);
        s.fd = -1;
    }
    guard.unlock();
    poke();
}

bool Listener::resume(std::string& error) {
    std::unique_lock guard(mutex_);
    paused_ = false;
    bool ok = true;
    for (auto& s : sockets_) {
        // Open sockets are left alone. After a failure the rest are still tried, and error holds
        // the last failure.
        if (s.fd >= 0) continue;
        std::uint16_t bound = 0;
        s.fd = openSocket(s.address, s.port, bound, error);
        ok = ok && s.fd >= 0;
    }
    guard.unlock();
    poke();
    return ok;
}

void Listener::run() {
    setCurrentThreadName("sim.listen");
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<LinkKind> kinds;
        {
            std::lock_guard guard(mutex_);
            if (stopping_) return;
            // The pipe is entry 0, so the socket at fds[i] has its kind at kinds[i - 1].
            fds.push_back({wake_[0], POLLIN, 0});
            for (const auto& s : sockets_) {
                if (s.fd < 0) continue;
                fds.push_back({s.fd, POLLIN, 0});
                kinds.push_back(s.kind);
            }
        }
        int n = ::poll(fds.data(), fds.size(), 500);
        if (n < 0 && errno != EINTR) return;
        if (n <= 0) continue;
        if (fds[0].revents) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
            continue; // the list may have changed
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            sockaddr_storage peer{};
            socklen_t size = sizeof peer;
            int fd;
            {
                // Check and accept share one lock, so pause() cannot close the descriptor between
                // them.
                std::lock_guard guard(mutex_);
                if (paused_ || stopping_) break;
                // The number may have been closed and reused since the poll began.
                bool current = false;
                for (const auto& s : sockets_) current = current || s.fd == fds[i].fd;
                if (!current) continue;
                fd = ::accept4(fds[i].fd, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
            }
            if (fd < 0) continue;
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            char text[INET6_ADDRSTRLEN + 8] = "?";
            if (peer.ss_family == AF_INET) {
                auto* a = reinterpret_cast<sockaddr_in*>(&peer);
                ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
            } else if (peer.ss_family == AF_INET6) {
                auto* a = reinterpret_cast<sockaddr_in6*>(&peer);
                ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
            }
            // Called without the lock, so a handler may call add() or pause() without deadlock.
            onAccept_(fd, kinds[i - 1], text);
        }
    }
}

} // namespace kestrion::sim
