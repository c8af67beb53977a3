/*
 * Talks to the USB multiplexer daemon over its Unix socket in length-prefixed property-list
 * messages. Requests pass through frame() and send(), replies through readMessage() and
 * readExactly(), and a Connection closes the socket on every exit unless connect() releases it to
 * the caller. listen() holds its socket for a whole session, and a ListenStop shared with another
 * thread can end it. The socket path is the only process-wide state, under its own mutex.
 */
#include "Kestrion/engine/USBMux.h"

#include "platform/socket/SocketIO.h"
#include "platform/socket/UniqueFd.h"

namespace kestrion {

namespace {

using namespace std::chrono_literals;

constexpr auto exchangeTimeout = 2000ms;

std::mutex g_pathMutex;
std::string g_path = USBMux::defaultSocketPath;

// Least significant byte first, whatever the host's byte order: 316 (0x13C) goes out as 3C 01 00
// 00. wordAt() is the inverse.
void putWord(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t v = 0;
    // Starts at the highest byte and shifts down to the lowest. The caller must have checked that
    // four bytes exist from `at`, as there is no bounds check here.
    for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[at + static_cast<std::size_t>(i)];
    return v;
}

// The result points into `d`, so the dictionary must outlive it. An absent key gives null, which
// callers have to test before use.
const std::string* textField(const PlistDictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.string();
}

const std::int64_t* integerField(const PlistDictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.integer();
}

// Owns one client connection for the span of an operation.
class Connection final {
public:
    explicit Connection(std::optional<int> fd) : fd_(fd.value_or(-1)) {}
    bool valid() const { return fd_.valid(); }
    int get() const { return fd_.get(); }
    int release() { return fd_.release(); }

private:
    UniqueFd fd_;
};

} // namespace

std::string USBMux::socketPath() {
    std::lock_guard lock(g_pathMutex);
    return g_path;
}

void USBMux::setSocketPath(std::string path) {
    std::lock_guard lock(g_pathMutex);
    // An empty path restores the default, so a test can undo its override.
    g_path = path.empty() ? std::string(defaultSocketPath) : std::move(path);
}

void USBMux::ListenStop::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    // Shutting down rather than closing wakes the blocked read while the number stays owned by
    // listen(). Holding the lock keeps release() from passing in between.
    if (descriptor_ >= 0) SocketIO::shutdownBoth(descriptor_);
}

bool USBMux::ListenStop::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

bool USBMux::ListenStop::adopt(int descriptor) {
    std::lock_guard lock(mutex_);
    // Checking the flag and storing the descriptor under one lock leaves no gap: a stop() that
    // came earlier is seen here, and a later one finds the descriptor to shut down.
    if (stopped_) return false;
    descriptor_ = descriptor;
    return true;
}

void USBMux::ListenStop::release() {
    // Taken back before the descriptor is closed, so stop() never shuts down a
    // number the system has already handed to someone else.
    std::lock_guard lock(mutex_);
    descriptor_ = -1;
}

std::optional<int> USBMux::openSocket() {
    auto fd = SocketIO::connectUnix(socketPath());
    if (!fd) return std::nullopt;
    // Both limits keep a silent daemon from blocking a short exchange forever. Each applies to a
    // single socket call, so a reply arriving in pieces may take longer than two seconds in total.
    SocketIO::setReceiveTimeout(*fd, exchangeTimeout);
    SocketIO::setSendTimeout(*fd, exchangeTimeout);
    return fd;
}

std::optional<std::vector<std::uint8_t>> USBMux::frame(PlistDictionary request) {
    request.insert_or_assign("ClientVersionString", PlistValue("kestrion"));
    request.insert_or_assign("ProgName", PlistValue("Kestrion"));
    request.insert_or_assign("kLibUSBMuxVersion", PlistValue(3));
    auto payload = PropertyList::xml(request);
    // The limit covers header and payload together, so at most 1048575 - 16 = 1048559 payload
    // bytes pass. The same bound applies to incoming messages.
    if (!payload || payload->size() > maxMessageLength - headerSize) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(headerSize + payload->size());
    // The length word counts the header too: a 300-byte payload is announced as 316.
    putWord(out, static_cast<std::uint32_t>(payload->size() + headerSize));
    putWord(out, 1);
    putWord(out, 8);
    putWord(out, 1);
    out.insert(out.end(), payload->begin(), payload->end());
    return out;
}

bool USBMux::send(PlistDictionary request, int descriptor) {
    auto bytes = frame(std::move(request));
    if (!bytes) return false;
    return writeAll(descriptor, *bytes);
}

std::optional<std::vector<std::uint8_t>> USBMux::readExactly(int descriptor, std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::size_t done = 0;
    while (done < count) {
        int error = 0;
        auto n = SocketIO::readSome(descriptor, out.data() + done, count - done, &error);
        // End of stream, an error and a timeout all end the read alike, and the bytes already
        // received are discarded. The stream is then no longer at a message boundary, so callers
        // give up the connection.
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return out;
}

std::optional<PlistDictionary> USBMux::readMessage(int descriptor) {
    auto header = readExactly(descriptor, headerSize);
    if (!header) return std::nullopt;
    // Checked before anything is allocated for the payload.
    const std::uint32_t length = wordAt(*header, 0);
    // A length below 16 would wrap around in the unsigned subtraction below and ask for a huge
    // buffer. Exactly 16 is allowed and means an empty payload.
    if (length < headerSize || length > maxMessageLength) return std::nullopt;
    auto payload = readExactly(descriptor, length - headerSize);
    if (!payload) return std::nullopt;
    return PropertyList::dictionary(*payload);
}

void USBMux::listen(const std::function<void(std::int64_t, const std::string&)>& onAttached,
                    const std::function<void(std::int64_t)>& onDetached,
                    const std::function<void(std::int64_t)>& onPaired, ListenStop* stop) {
    Connection socket(openSocket());
    if (!socket.valid()) return;
    if (stop && !stop->adopt(socket.get())) return;
    // Declared after `socket`, so it is destroyed first: the stop object forgets the descriptor
    // before the Connection closes it, on every return below.
    struct Release {
        ListenStop* stop;
        ~Release() {
            if (stop) stop->release();
        }
    } release{stop};

    // Events come whenever a device is plugged in: no read limit from here on.
    SocketIO::setReceiveTimeout(socket.get(), 0ms);
    if (!send({{"MessageType", PlistValue("Listen")}}, socket.get())) return;

    for (;;) {
        auto message = readMessage(socket.get());
        if (!message) return;
        const std::string* type = textField(*message, "MessageType");
        // Messages without a type, of another type or lacking a needed field are skipped, and the
        // session goes on. Only a failed read or an undecodable message ends it.
        if (!type) continue;
        if (*type == "Attached") {
            auto props = message->find("Properties");
            if (props == message->end()) continue;
            const PlistDictionary* properties = props->second.dictionary();
            if (!properties) continue;
            const std::string* connection = textField(*properties, "ConnectionType");
            if (!connection || *connection != "USB") continue;
            const std::int64_t* id = integerField(*message, "DeviceID");
            if (!id) continue;
            const std::string* serial = textField(*properties, "SerialNumber");
            if (!serial) continue;
            if (onAttached) onAttached(*id, *serial);
        } else if (*type == "Detached") {
            // The connection type is not looked at here, so the callback may get the id of a
            // device whose attachment was filtered out above.
            if (const std::int64_t* id = integerField(*message, "DeviceID"); id && onDetached) onDetached(*id);
        } else if (*type == "Paired") {
            if (const std::int64_t* id = integerField(*message, "DeviceID"); id && onPaired) onPaired(*id);
        }
    }
}

std::vector<std::string> USBMux::pairRecordIdentifiers(const std::string& serial) {
    std::vector<std::string> ids{serial};
    // A 24-character serial without a hyphen is also tried in hyphenated form:
    // ABCDEFGH0123456789012345 adds ABCDEFGH-0123456789012345. The serial as given stays first.
    if (serial.size() == 24 && serial.find('-') == std::string::npos) {
        ids.push_back(serial.substr(0, 8) + "-" + serial.substr(8));
    }
    return ids;
}

bool USBMux::isTrusted(const std::string& serial) {
    for (const auto& identifier : pairRecordIdentifiers(serial)) {
        // A fresh connection for each identifier, so a failed or late reply to the first cannot be
        // mistaken for the answer to the second.
        Connection socket(openSocket());
        if (!socket.valid()) return false;
        if (!send({{"MessageType", PlistValue("ReadPairRecord")}, {"PairRecordID", PlistValue(identifier)}},
                  socket.get()))
            continue;
        auto reply = readMessage(socket.get());
        if (reply && reply->count("PairRecordData")) return true;
    }
    return false;
}

USBMux::ConnectResult USBMux::connect(std::int64_t deviceID, std::uint16_t port) {
    Connection socket(openSocket());
    if (!socket.valid()) return Failed{unreachableText};
    // The port goes in with its bytes swapped: 7000 (0x1B58) is sent as 22555 (0x581B).
    PlistDictionary request{{"MessageType", PlistValue("Connect")},
                            {"DeviceID", PlistValue(deviceID)},
                            {"PortNumber", PlistValue(std::int64_t{swappedPort(port)})}};
    if (!send(std::move(request), socket.get())) return Failed{noReplyText};
    auto reply = readMessage(socket.get());
    if (!reply) return Failed{noReplyText};
    const std::int64_t* number = integerField(*reply, "Number");
    // A reply without a number becomes -1, so it can never pass for the success code 0 and ends as
    // a Failed result.
    const std::int64_t code = number ? *number : -1;
    if (code == 0) {
        // From here the socket carries the device port's bytes; reads wait for the screen.
        SocketIO::setReceiveTimeout(socket.get(), 0ms);
        SocketIO::setSendTimeout(socket.get(), exchangeTimeout);
        // Ownership leaves the Connection here; without the release its destructor would close the
        // descriptor just handed to the caller.
        return Connected{socket.release()};
    }
    if (code == 3) return Refused{};
    return Failed{std::string(codeText) + std::to_string(code)};
}

bool writeAll(int descriptor, const std::uint8_t* bytes, std::size_t size, int* error) {
    return SocketIO::writeAll(descriptor, bytes, size, error);
}

} // namespace kestrion
