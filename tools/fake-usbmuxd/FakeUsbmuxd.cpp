/*
 * Serves a Unix socket on one thread that polls the clients, cuts their bytes into length-prefixed
 * property list messages and answers them from state the tests set. Requests travel from run()
 * through serve() and handle() to reply(), while the public methods change the same state from
 * other threads and broadcast events to listening clients. One mutex guards that shared state; the
 * private helpers expect it to be held already and must not lock it again. A forwarded Connect
 * takes its socket out of the client table and gives it to a Relay, whose two threads then carry
 * the bytes.
 */
#include "tools/fake-usbmuxd/FakeUsbmuxd.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kestrion {

namespace {

// Four 32-bit words: the length of the whole message including this header, two middle words, and
// the tag that a reply repeats.
constexpr std::uint32_t headerSize = 16;
// Largest length serve() accepts. A message that announces more closes the client at once instead
// of filling its inbox.
constexpr std::uint32_t maxLength = 0xFFFFF;

// Lowest byte first whatever the host's own order: 20 goes out as 14 00 00 00 in hex.
void putWord(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t wordAt(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// send() may take part of the data, so this loops until all is gone. MSG_NOSIGNAL turns a closed
// peer into a false return instead of a SIGPIPE that would end the process. After false, part of
// the data may already be sent.
bool sendAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int connectLoopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Null when the key is absent, so callers test the pointer before using it.
const std::string* textField(const PlistDictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.string();
}

const std::int64_t* integerField(const PlistDictionary& d, const char* key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.integer();
}

} // namespace

// Pumps bytes both ways between the client's socket and the local TCP port,
// passing each end of stream on as a half close.
class FakeUsbmuxd::Relay final {
public:
    // Takes over both descriptors and closes them in the destructor. The threads start in the
    // body, once the descriptors they read are set.
    Relay(std::int64_t deviceID, int client, int device) : deviceID_(deviceID), client_(client), device_(device) {
        up_ = std::thread([this] { pump(client_, device_); });
        down_ = std::thread([this] { pump(device_, client_); });
    }
    ~Relay() {
        ::shutdown(client_, SHUT_RDWR);
        ::shutdown(device_, SHUT_RDWR);
        // The shutdowns above wake a pump blocked in read(), without which these joins could wait
        // forever. Closing comes after the joins, so no pump can touch a descriptor number that
        // has been given out again.
        up_.join();
        down_.join();
        ::close(client_);
        ::close(device_);
    }
    std::int64_t deviceID() const { return deviceID_; }

private:
    // Runs until end of stream or an error on either side, then shuts down just the write side of
    // the target, so the opposite direction can go on.
    static void pump(int from, int to) {
        std::vector<std::uint8_t> buffer(65536);
        for (;;) {
            ssize_t n = ::read(from, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (!sendAll(to, buffer.data(), static_cast<std::size_t>(n))) break;
        }
        ::shutdown(to, SHUT_WR);
    }

    std::int64_t deviceID_;
    int client_;
    int device_;
    std::thread up_;
    std::thread down_;
};

// Empty when the body did not parse or names no type; handle() answers a parsed body without a
// type as an unknown request.
std::string FakeUsbmuxd::Request::messageType() const {
    if (!body) return {};
    const std::string* type = textField(*body, "MessageType");
    return type ? *type : std::string();
}

FakeUsbmuxd::FakeUsbmuxd(std::string socketPath) : socketPath_(std::move(socketPath)) {}

FakeUsbmuxd::~FakeUsbmuxd() { stop(); }

bool FakeUsbmuxd::start() {
    // A second call while serving changes nothing and reports success.
    if (thread_.joinable()) return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its closing zero, which the copy below includes.
    if (socketPath_.empty() || socketPath_.size() >= sizeof address.sun_path) {
        error_ = "socket path too long";
        return false;
    }
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    ::unlink(socketPath_.c_str());
    // A socket file left at this path would make bind() fail, hence the unlink before it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        // The text is built before close(), which may overwrite errno.
        error_ = std::string("cannot listen on ") + socketPath_ + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return false;
    }
    int pipeFds[2];
    // Non-blocking, so that run() can drain the pipe until read() fails instead of hanging on an
    // empty one.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        ::close(fd);
        return false;
    }
    listenFd_ = fd;
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    {
        // An earlier stop() left the flag set, and run() would return at once.
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    // Comes last, as the thread uses the descriptors stored above.
    thread_ = std::thread([this] { run(); });
    return true;
}

void FakeUsbmuxd::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // run() waits in poll() without a time limit and would not notice the flag alone; a byte in
    // the pipe wakes it. The flag is set first, so the woken thread is sure to see it.
    char byte = 1;
    [[maybe_unused]] auto n = ::write(wakeWrite_, &byte, 1);
    thread_.join();
    // The serving thread has ended, so its clients can be closed here. Relays are moved out and
    // destroyed after the lock is released, because their destructors join threads.
    std::vector<std::unique_ptr<Relay>> relays;
    {
        std::lock_guard lock(mutex_);
        for (auto& [fd, client] : clients_) ::close(fd);
        clients_.clear();
        relays.swap(relays_);
    }
    relays.clear();
    ::close(listenFd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    listenFd_ = wakeRead_ = wakeWrite_ = -1;
    ::unlink(socketPath_.c_str());
    changed();
}

void FakeUsbmuxd::run() {
    for (;;) {
        // Rebuilt on each round, with the wake pipe at index 0, the listening socket at 1 and the
        // clients from 2 on.
        std::vector<pollfd> fds;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            fds.push_back({wakeRead_, POLLIN, 0});
            fds.push_back({listenFd_, POLLIN, 0});
            for (const auto& [fd, client] : clients_) fds.push_back({fd, POLLIN, 0});
        }
        // Waits without the lock, so that tests can change devices and answers meanwhile.
        int rc = ::poll(fds.data(), fds.size(), -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) {
            char buffer[64];
            while (::read(wakeRead_, buffer, sizeof buffer) > 0) {
            }
        }
        if (fds[1].revents & POLLIN) accept();
        // A client accepted just above is not in this list yet; the next round picks it up.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            // Held through read, serve() and the replies, so a request sees one consistent state
            // and its answers do not mix with events sent by other threads.
            std::lock_guard lock(mutex_);
            auto it = clients_.find(fds[i].fd);
            if (it == clients_.end()) continue;
            std::uint8_t buffer[65536];
            // Data beyond the buffer stays in the socket, and poll() reports it again on the next
            // round.
            ssize_t n = ::read(it->first, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                ::close(it->first);
                clients_.erase(it);
                changed();
                continue;
            }
            it->second.inbox.insert(it->second.inbox.end(), buffer, buffer + n);
            if (!serve(it->second)) {
                // After a hand-off the descriptor belongs to the relay; closing it here would cut
                // the forwarded stream. The table entry goes in both cases.
                if (!it->second.handedOff) ::close(it->first);
                clients_.erase(it);
                changed();
            }
        }
    }
}

void FakeUsbmuxd::accept() {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Sends happen with the lock held, so a client that stops reading may hold up the daemon for
    // two seconds per blocked send, not forever.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::lock_guard lock(mutex_);
    clients_[fd].fd = fd;
    changed();
}

// Handles the complete messages in the inbox and leaves a partial one for the next read. With 50
// bytes and a first length of 40, one message is handled and 10 bytes stay, too few for a header.
bool FakeUsbmuxd::serve(Client& client) {
    while (client.inbox.size() >= headerSize) {
        const std::uint32_t length = wordAt(client.inbox.data());
        // A length below 16 could not cover its own header, and a length of 0 would consume
        // nothing and keep this loop turning.
        if (length < headerSize || length > maxLength) return false;
        if (client.inbox.size() < length) return true;
        Request request;
        for (std::size_t i = 0; i < 4; ++i) request.header[i] = wordAt(client.inbox.data() + 4 * i);
        request.payload.assign(client.inbox.begin() + headerSize, client.inbox.begin() + length);
        request.body = PropertyList::dictionary(request.payload);
        // Removed before handling, so that on a Connect the inbox holds exactly the bytes that
        // came after the request.
        client.inbox.erase(client.inbox.begin(), client.inbox.begin() + length);
        const std::uint32_t tag = request.header[3];
        if (!handle(client, std::move(request), tag)) return false;
        // What is left in the inbox was stream data, already passed to the device, and must not be
        // parsed as a message.
        if (client.handedOff) return false;
    }
    return true;
}

bool FakeUsbmuxd::handle(Client& client, Request request, std::uint32_t tag) {
    // Recorded before any check, so tests also see a request whose body did not parse; such a
    // request then closes the client.
    requests_.push_back(request);
    changed();
    if (!request.body) return false;
    const PlistDictionary& body = *request.body;
    const std::string type = request.messageType();
    if (type == "Listen") {
        // The result goes out before the devices, which are listed at once so that a late listener
        // learns what is already attached. Events carry tag 0.
        reply(client, tag, {{"MessageType", PlistValue("Result")}, {"Number", PlistValue(0)}});
        client.listening = true;
        for (const auto& [id, device] : devices_) writeMessage(client.fd, 0, attachedMessage(id, device));
        changed();
        return true;
    }
    if (type == "ReadPairRecord") {
        const std::string* id = textField(body, "PairRecordID");
        if (id && pairRecords_.count(*id)) {
            const std::string record = "<fake pair record for " + *id + ">";
            reply(client, tag, {{"PairRecordData", PlistValue(PlistData(record.begin(), record.end()))}});
        } else {
            reply(client, tag, {{"MessageType", PlistValue("Result")}, {"Number", PlistValue(2)}});
        }
        return true;
    }
    if (type == "Connect") {
        const std::int64_t* id = integerField(body, "DeviceID");
        // A chosen answer wins, even for a device that is not attached. Otherwise an attached
        // device gives 3, and an unknown or absent DeviceID gives 2.
        std::optional<ConnectAnswer> answer;
        if (id) {
            if (auto a = answers_.find(*id); a != answers_.end()) answer = a->second;
            else if (devices_.count(*id)) answer = ConnectAnswer::code(3);
        }
        if (!answer) answer = ConnectAnswer::code(2);
        // With replacement bytes queued, reply() sends those and ignores the empty dictionary; no
        // forwarding is attempted.
        if (nextReply_) {
            reply(client, tag, {});
            return true;
        }
        switch (answer->kind) {
        case ConnectAnswer::Kind::noNumber: reply(client, tag, {{"MessageType", PlistValue("Result")}}); return true;
        case ConnectAnswer::Kind::code:
            reply(client, tag, {{"MessageType", PlistValue("Result")}, {"Number", PlistValue(answer->number)}});
            return true;
        case ConnectAnswer::Kind::forward: {
            // Connected before replying, so that a 0 means the port really accepted.
            int device = connectLoopback(answer->port);
            if (device < 0) {
                reply(client, tag, {{"MessageType", PlistValue("Result")}, {"Number", PlistValue(3)}});
                return true;
            }
            reply(client, tag, {{"MessageType", PlistValue("Result")}, {"Number", PlistValue(0)}});
            // A client may send stream data right behind its request. Those bytes go to the device
            // before the relay starts, which keeps them ahead of whatever the relay reads later.
            if (!client.inbox.empty()) sendAll(device, client.inbox.data(), client.inbox.size());
            // The socket now belongs to the relay; the serving loop lets go of it.
            client.handedOff = true;
            client.listening = false;
            relays_.push_back(std::make_unique<Relay>(*id, client.fd, device));
            changed();
            return true;
        }
        }
    }
    // Any other type gets Number 1, and the connection stays open.
    reply(client, tag, {{"MessageType", PlistValue("Result")}, {"Number", PlistValue(1)}});
    return true;
}

// Replacement bytes go out as they are, with no header or tag added, and serve for one reply.
void FakeUsbmuxd::reply(Client& client, std::uint32_t tag, const PlistDictionary& body) {
    if (nextReply_) {
        sendAll(client.fd, nextReply_->data(), nextReply_->size());
        nextReply_.reset();
        return;
    }
    writeMessage(client.fd, tag, body);
}

// Replies and events both pass through here and follow the chosen format. If the body cannot be
// encoded, nothing is sent.
bool FakeUsbmuxd::writeMessage(int fd, std::uint32_t tag, const PlistDictionary& body) {
    std::vector<std::uint8_t> payload;
    if (format_ == Format::binary) {
        auto bin = PropertyList::binary(body);
        if (!bin) return false;
        payload = std::move(*bin);
    } else {
        auto xml = PropertyList::xml(body);
        if (!xml) return false;
        payload.assign(xml->begin(), xml->end());
    }
    std::vector<std::uint8_t> out;
    // The length counts the header too: a payload of 100 bytes is announced as 116.
    putWord(out, static_cast<std::uint32_t>(payload.size() + headerSize));
    putWord(out, 1);
    putWord(out, 8);
    putWord(out, tag);
    out.insert(out.end(), payload.begin(), payload.end());
    return sendAll(fd, out.data(), out.size());
}

PlistDictionary FakeUsbmuxd::attachedMessage(std::int64_t id, const Device& device) const {
    PlistDictionary properties{{"ConnectionType", PlistValue(device.connectionType)},
                               {"DeviceID", PlistValue(id)},
                               {"LocationID", PlistValue(0)},
                               {"ProductID", PlistValue(0x12AB)}};
    // An empty serial leaves the key out altogether, which differs from sending an empty string.
    if (!device.serial.empty()) properties.emplace("SerialNumber", PlistValue(device.serial));
    return {{"MessageType", PlistValue("Attached")},
            {"DeviceID", PlistValue(id)},
            {"Properties", PlistValue(std::move(properties))}};
}

// Needs the lock held. A failed send is not acted on here; run() drops a closed client when poll()
// reports it.
void FakeUsbmuxd::broadcast(const PlistDictionary& message) {
    for (auto& [fd, client] : clients_) {
        if (client.listening) writeMessage(fd, 0, message);
    }
}

void FakeUsbmuxd::changed() { changed_.notify_all(); }

void FakeUsbmuxd::setReplyFormat(Format format) {
    std::lock_guard lock(mutex_);
    format_ = format;
}

// Attaching an identifier again replaces its serial and connection type and announces it once
// more.
void FakeUsbmuxd::attach(std::int64_t deviceID, const std::string& serial, const std::string& connectionType) {
    std::lock_guard lock(mutex_);
    Device device{serial, connectionType};
    devices_[deviceID] = device;
    broadcast(attachedMessage(deviceID, device));
}

void FakeUsbmuxd::detach(std::int64_t deviceID) {
    // Relays to be ended are collected here and destroyed after the lock is released, since that
    // joins their threads. The partition keeps the other devices' relays in order at the front.
    std::vector<std::unique_ptr<Relay>> cut;
    {
        std::lock_guard lock(mutex_);
        // A chosen Connect answer is kept, so it still applies after the detach.
        devices_.erase(deviceID);
        // As a pulled cable does: the device's streams end with it.
        auto gone = std::stable_partition(relays_.begin(), relays_.end(),
                                          [deviceID](const auto& r) { return r->deviceID() != deviceID; });
        std::move(gone, relays_.end(), std::back_inserter(cut));
        relays_.erase(gone, relays_.end());
        broadcast({{"MessageType", PlistValue("Detached")}, {"DeviceID", PlistValue(deviceID)}});
    }
    cut.clear();
    changed();
}

void FakeUsbmuxd::addPairRecord(const std::string& recordID) {
    std::lock_guard lock(mutex_);
    pairRecords_.insert(recordID);
}

void FakeUsbmuxd::removePairRecord(const std::string& recordID) {
    std::lock_guard lock(mutex_);
    pairRecords_.erase(recordID);
}

void FakeUsbmuxd::pair(std::int64_t deviceID) {
    std::lock_guard lock(mutex_);
    // An unknown device gets no pair record, yet the "Paired" message is still sent.
    if (auto it = devices_.find(deviceID); it != devices_.end()) pairRecords_.insert(it->second.serial);
    broadcast({{"MessageType", PlistValue("Paired")}, {"DeviceID", PlistValue(deviceID)}});
}

void FakeUsbmuxd::setConnectAnswer(std::int64_t deviceID, ConnectAnswer answer) {
    std::lock_guard lock(mutex_);
    // Applies to later Connects; streams already forwarded go on.
    answers_[deviceID] = answer;
}

void FakeUsbmuxd::sendEvent(const PlistDictionary& message) {
    std::lock_guard lock(mutex_);
    broadcast(message);
}

// No header is added, so the bytes can be a broken or partial message.
void FakeUsbmuxd::sendRawToListeners(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    for (auto& [fd, client] : clients_) {
        if (client.listening) sendAll(fd, bytes.data(), bytes.size());
    }
}

// A second call before the next reply replaces the first. Events do not use the bytes up, as they
// bypass reply().
void FakeUsbmuxd::replaceNextReply(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    nextReply_ = std::move(bytes);
}

// The length is written as given, without a check, so a header can announce a payload that does
// not follow.
std::vector<std::uint8_t> FakeUsbmuxd::rawHeader(std::uint32_t length) {
    std::vector<std::uint8_t> out;
    putWord(out, length);
    putWord(out, 1);
    putWord(out, 8);
    putWord(out, 1);
    return out;
}

void FakeUsbmuxd::dropListeners() {
    std::lock_guard lock(mutex_);
    // The serving thread sees the end of stream and closes them.
    for (auto& [fd, client] : clients_) {
        if (client.listening) ::shutdown(fd, SHUT_RDWR);
    }
}

std::vector<FakeUsbmuxd::Request> FakeUsbmuxd::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeUsbmuxd::listenerCount() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // The count drops once the serving thread has removed a client, which may be a little after
    // dropListeners() returns.
    for (const auto& [fd, client] : clients_) n += client.listening ? 1 : 0;
    return n;
}

// Counts relays still held: a stream that both sides have finished stays in the count until its
// device is detached or the daemon stops.
std::size_t FakeUsbmuxd::forwardedCount() const {
    std::lock_guard lock(mutex_);
    return relays_.size();
}

bool FakeUsbmuxd::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Called without the lock, because conditions may use listenerCount() and the like, which
        // take the same non-recursive mutex.
        if (condition()) return true;
        std::unique_lock lock(mutex_);
        // Sleeps at most 10 ms at a time, so a change that falls between the check and the wait,
        // or one that notifies nobody, is still noticed.
        if (changed_.wait_until(lock,
                                std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(10))) ==
                std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline) {
            // Released first for the same reason; one last check then decides the result at the
            // deadline.
            lock.unlock();
            return condition();
        }
    }
}

} // namespace kestrion
