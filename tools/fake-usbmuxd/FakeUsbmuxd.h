#pragma once

#include "platform/plist/PropertyList.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrion {

// A USB multiplexer daemon of our own on a Unix socket, driven by tests: devices
// come and go, trust this host or not, and a Connect either answers a chosen
// code or is forwarded to a local TCP port (where a simulated screen listens).
// One thread serves the socket; each forwarded stream has two pump threads.
class FakeUsbmuxd final {
public:
    enum class Format { xml, binary };

    // How a Connect to one device is answered.
    struct ConnectAnswer {
        enum class Kind { forward, code, noNumber };
        Kind kind = Kind::code;
        std::int64_t number = 3;
        std::uint16_t port = 0;
        // 0 and the stream forwarded to 127.0.0.1:port; 3 when nothing listens there.
        static ConnectAnswer forward(std::uint16_t port) { return {Kind::forward, 0, port}; }
        static ConnectAnswer code(std::int64_t n) { return {Kind::code, n, 0}; }
        static ConnectAnswer noNumber() { return {Kind::noNumber, 0, 0}; }
    };

    // One request as it arrived.
    struct Request {
        std::array<std::uint32_t, 4> header{};
        std::vector<std::uint8_t> payload;
        std::optional<PlistDictionary> body;
        std::string messageType() const;
    };

    explicit FakeUsbmuxd(std::string socketPath);
    ~FakeUsbmuxd();
    FakeUsbmuxd(const FakeUsbmuxd&) = delete;
    FakeUsbmuxd& operator=(const FakeUsbmuxd&) = delete;

    // Binds and serves; false (with error()) when the socket cannot be made.
    bool start();
    // Closes every connection and removes the socket file. start() may follow.
    void stop();
    const std::string& socketPath() const { return socketPath_; }
    const std::string& error() const { return error_; }

    void setReplyFormat(Format format);

    // Devices. Attach and detach are told to every listener at once; a detach
    // also ends the device's forwarded streams, as pulling the cable does.
    void attach(std::int64_t deviceID, const std::string& serial, const std::string& connectionType = "USB");
    void detach(std::int64_t deviceID);
    // Pair records are kept by identifier, as the trust test asks for them.
    void addPairRecord(const std::string& recordID);
    void removePairRecord(const std::string& recordID);
    // The device now trusts this host: its serial gets a pair record and
    // listeners hear "Paired".
    void pair(std::int64_t deviceID);
    void setConnectAnswer(std::int64_t deviceID, ConnectAnswer answer);

    // Sends a message of our making to every listener.
    void sendEvent(const PlistDictionary& message);
    void sendRawToListeners(const std::vector<std::uint8_t>& bytes);
    // The next reply to any request is these bytes instead.
    void replaceNextReply(std::vector<std::uint8_t> bytes);
    // A header of 16 bytes carrying this length, nothing after it.
    static std::vector<std::uint8_t> rawHeader(std::uint32_t length);
    // As when the daemon restarts: every listen session is cut.
    void dropListeners();

    std::vector<Request> requests() const;
    std::size_t listenerCount() const;
    std::size_t forwardedCount() const;
    // Waits in real time until the condition holds (checked after every change).
    bool waitUntil(const std::function<bool()>& condition,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

private:
    struct Client {
        int fd = -1;
        std::vector<std::uint8_t> inbox;
        bool listening = false;
        bool handedOff = false; // the socket now belongs to a relay
    };
    struct Device {
        std::string serial;
        std::string connectionType;
    };
    class Relay;

    void run();
    void accept();
    // False when the client is to be closed (or was handed to a relay).
    bool serve(Client& client);
    bool handle(Client& client, Request request, std::uint32_t tag);
    void reply(Client& client, std::uint32_t tag, const PlistDictionary& body);
    bool writeMessage(int fd, std::uint32_t tag, const PlistDictionary& body);
    void broadcast(const PlistDictionary& message);
    PlistDictionary attachedMessage(std::int64_t id, const Device& device) const;
    void changed();

    std::string socketPath_;
    std::string error_;
    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Format format_ = Format::xml;
    std::map<std::int64_t, Device> devices_;
    std::set<std::string> pairRecords_;
    std::map<std::int64_t, ConnectAnswer> answers_;
    std::optional<std::vector<std::uint8_t>> nextReply_;
    std::vector<Request> requests_;
    std::map<int, Client> clients_;
    std::vector<std::unique_ptr<Relay>> relays_;
    bool stopping_ = false;
};

} // namespace kestrion
