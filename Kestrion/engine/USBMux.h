#pragma once

#include "platform/plist/PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrion {

// Client of the USB multiplexer daemon: blocking, stateless operations that each
// open their own connection to the daemon's Unix socket, exchange property-list
// messages and close it again. Failures are values; nothing here logs.
struct USBMux {
    struct Device {
        std::int64_t deviceID = 0;
        std::string serialNumber;
        bool operator==(const Device&) const = default;
    };

    struct Connected {
        int descriptor = -1; // belongs to the caller from now on
    };
    struct Failed {
        std::string message;
    };
    struct Refused {};
    using ConnectResult = std::variant<Connected, Failed, Refused>;

    static constexpr const char* defaultSocketPath = "/var/run/usbmuxd";
    static constexpr const char* unreachableText = "usbmuxd injoignable";
    static constexpr const char* noReplyText = "pas de réponse d'usbmuxd";
    static constexpr const char* codeText = "usbmux code ";

    static constexpr std::uint32_t headerSize = 16;
    static constexpr std::uint32_t maxMessageLength = 0xFFFFF;

    // Where the daemon listens; "/var/run/usbmuxd" unless set (tests, a daemon
    // elsewhere). Safe to call from any thread.
    static std::string socketPath();
    static void setSocketPath(std::string path);

    // Ends a listen session from another thread: its blocking read returns once
    // the socket is shut down. A session started after stop() returns at once.
    class ListenStop final {
    public:
        void stop();
        bool stopped() const;

    private:
        friend struct USBMux;
        bool adopt(int descriptor);
        void release();
        mutable std::mutex mutex_;
        bool stopped_ = false;
        int descriptor_ = -1;
    };

    static std::optional<int> openSocket();
    // Adds the three client keys, encodes as XML, frames and writes one request.
    static bool send(PlistDictionary request, int descriptor);
    static std::optional<std::vector<std::uint8_t>> readExactly(int descriptor, std::size_t count);
    static std::optional<PlistDictionary> readMessage(int descriptor);

    // One listen session; returns when it ends. The callbacks run on the calling
    // thread in the daemon's order.
    static void listen(const std::function<void(std::int64_t, const std::string&)>& onAttached,
                       const std::function<void(std::int64_t)>& onDetached,
                       const std::function<void(std::int64_t)>& onPaired, ListenStop* stop = nullptr);

    // Whether the daemon holds a pairing record for the device.
    static bool isTrusted(const std::string& serial);
    // The identifiers the trust test tries, in order.
    static std::vector<std::string> pairRecordIdentifiers(const std::string& serial);

    static ConnectResult connect(std::int64_t deviceID, std::uint16_t port);
    // The daemon reads the port in network order as a host integer.
    static constexpr std::uint16_t swappedPort(std::uint16_t port) {
        return static_cast<std::uint16_t>(((port & 0xFF) << 8) | (port >> 8));
    }

    // The framed request as it goes on the wire: 16-byte header and XML payload.
    static std::optional<std::vector<std::uint8_t>> frame(PlistDictionary request);
};

// Writes every byte; repeats on EINTR. Never raises SIGPIPE on a socket.
// On failure *error holds the errno value.
bool writeAll(int descriptor, const std::uint8_t* bytes, std::size_t size, int* error = nullptr);
inline bool writeAll(int descriptor, const std::vector<std::uint8_t>& bytes, int* error = nullptr) {
    return writeAll(descriptor, bytes.data(), bytes.size(), error);
}

} // namespace kestrion
