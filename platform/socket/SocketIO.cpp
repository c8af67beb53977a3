/*
 * Wraps the stream-socket system calls so that a caller gets a plain result and, where it asks for
 * one, the errno value of the failure. Nothing is shared between the calls: the descriptor passes
 * through as an int, and the caller of connectUnix() has to close what it receives. Reads and
 * writes repeat themselves after EINTR. The error pointer may be null, since setError() checks it
 * before writing.
 */
#include "platform/socket/SocketIO.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrion {

namespace {

void setError(int* error, int value) {
    if (error) *error = value;
}

// A negative timeout is raised to 0, which these socket options take as no limit. 1500 ms is split
// into 1 s and 500000 µs.
bool setTimeout(int descriptor, int option, std::chrono::milliseconds timeout) {
    timeval tv{};
    const auto ms = timeout.count() < 0 ? 0 : timeout.count();
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return ::setsockopt(descriptor, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

// Both strerror_r flavours, whichever the C library declares.
[[maybe_unused]] const char* pick(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
[[maybe_unused]] const char* pick(const char* result, const char*) { return result; }

} // namespace

std::optional<int> SocketIO::connectUnix(const std::string& path, int* error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The size test leaves room for the closing zero copied below. A zero byte inside the path
    // would end it early and name another socket, so it is refused under the same error code.
    if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos) {
        setError(error, ENAMETOOLONG);
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError(error, errno);
        return std::nullopt;
    }
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Stored before the close, which may change errno.
        setError(error, errno);
        ::close(fd);
        return std::nullopt;
    }
    return fd;
}

bool SocketIO::setReceiveTimeout(int descriptor, std::chrono::milliseconds timeout) {
    return setTimeout(descriptor, SO_RCVTIMEO, timeout);
}

bool SocketIO::setSendTimeout(int descriptor, std::chrono::milliseconds timeout) {
    return setTimeout(descriptor, SO_SNDTIMEO, timeout);
}

std::ptrdiff_t SocketIO::readSome(int descriptor, std::uint8_t* buffer, std::size_t size, int* error) {
    for (;;) {
        const ssize_t n = ::read(descriptor, buffer, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        setError(error, errno);
        return -1;
    }
}

bool SocketIO::writeAll(int descriptor, const std::uint8_t* bytes, std::size_t size, int* error) {
    std::size_t done = 0;
    bool plain = false;
    while (done < size) {
        // MSG_NOSIGNAL exists for send() alone, so that is tried first. ENOTSOCK means nothing was
        // sent: the same bytes go out again through write(), which then serves the rest of the
        // call.
        ssize_t n = plain ? ::write(descriptor, bytes + done, size - done)
                          : ::send(descriptor, bytes + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && !plain && errno == ENOTSOCK) {
            plain = true;
            continue;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            setError(error, errno);
            return false;
        }
        // No progress without an error would make this loop spin, so it ends as EIO.
        if (n == 0) {
            setError(error, EIO);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void SocketIO::shutdownBoth(int descriptor) { ::shutdown(descriptor, SHUT_RDWR); }

void SocketIO::close(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

std::string SocketIO::errorText(int error) {
    char buffer[256] = {};
    // One flavour returns an int and fills the buffer, the other returns a pointer that may lie
    // outside it; overload resolution on pick() settles which applies.
    const char* text = pick(::strerror_r(error, buffer, sizeof buffer), buffer);
    return text ? std::string(text) : "erreur " + std::to_string(error);
}

void SocketIO::ignoreSigpipe() { std::signal(SIGPIPE, SIG_IGN); }

} // namespace kestrion
