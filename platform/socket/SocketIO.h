#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrion {

// Thin layer over the POSIX stream-socket calls the cable code needs. Descriptors
// are plain ints owned by the caller; errors come back as errno values.
struct SocketIO {
    // A connected Unix-domain stream socket, or nothing (a path longer than the
    // address can hold is refused, never cut).
    static std::optional<int> connectUnix(const std::string& path, int* error = nullptr);
    // Zero means no limit.
    static bool setReceiveTimeout(int descriptor, std::chrono::milliseconds timeout);
    static bool setSendTimeout(int descriptor, std::chrono::milliseconds timeout);

    // One read: the byte count (0 at end of stream), or -1 with *error set.
    // EINTR is repeated here.
    static std::ptrdiff_t readSome(int descriptor, std::uint8_t* buffer, std::size_t size, int* error);
    // Every byte, or false with *error set. On a socket the write never raises
    // SIGPIPE (MSG_NOSIGNAL); other descriptors use write(2).
    static bool writeAll(int descriptor, const std::uint8_t* bytes, std::size_t size, int* error = nullptr);

    static void shutdownBoth(int descriptor);
    static void close(int descriptor);
    // The system's text for an error number ("Broken pipe").
    static std::string errorText(int error);
    // Every executable calls this at start: a peer that went away must give a
    // write error, never end the process.
    static void ignoreSigpipe();
};

} // namespace kestrion
