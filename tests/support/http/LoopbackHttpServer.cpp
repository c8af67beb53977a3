/*
 * Answers plain HTTP requests on a loopback port through a handler given by the test, and keeps a
 * record of each request read in full. One background thread accepts a connection, parses head and
 * body, records the exchange, calls the handler and sends its reply. Its waits for input go
 * through waitReadable(), which also watches the stop pipe, so the destructor can end the thread
 * in the middle of a request. The handler runs on that thread without the mutex held: it may call
 * received() or hits(), but state it shares with the test needs its own protection.
 */
#include "support/http/LoopbackHttpServer.h"
#include "support/http/LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kestrion::testing {

namespace {

// Repeats because send may take only part of the data. MSG_NOSIGNAL turns a vanished client into
// an error instead of SIGPIPE, and the rest is then dropped.
void sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

std::string lower(std::string s) {
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

} // namespace

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
    const LoopbackListener listener = listenOnLoopback(16, "loopback server");
    listenFd_ = listener.fd;
    port_ = listener.port;
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("loopback server: no pipe");
    // Started last, since run() uses the listener and the stop pipe at once.
    thread_ = std::thread([this] { run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    char b = 1;
    (void)!::write(stopPipe_[1], &b, 1);
    // Joined before the descriptors are closed, as the thread may still be polling them.
    thread_.join();
    ::close(listenFd_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpExchange> LoopbackHttpServer::received() const {
    std::lock_guard g(mutex_);
    // Returns a copy, so the caller can look through it while more requests arrive.
    return received_;
}

std::size_t LoopbackHttpServer::hits() const {
    std::lock_guard g(mutex_);
    return received_.size();
}

std::uint16_t LoopbackHttpServer::closedPort() {
    // Bound and closed again: nothing listens there for the rest of the test.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Port 0 was bound, so the system chose one; getsockname reads it back.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Readable data, or false when the server is stopping.
bool LoopbackHttpServer::waitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    // Stopping wins over waiting data. A hang-up on fd also answers true, and the caller's next
    // recv or accept then reports it.
    return !(fds[1].revents & POLLIN);
}

void LoopbackHttpServer::run() {
    for (;;) {
        if (!waitReadable(listenFd_)) return;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        serve(fd);
        ::close(fd);
    }
}

void LoopbackHttpServer::serve(int fd) {
    std::string data;
    char buf[16384];
    std::size_t headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (!waitReadable(fd)) return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        data.append(buf, static_cast<std::size_t>(n));
    }
    HttpExchange ex;
    std::string head = data.substr(0, headerEnd);
    std::size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    // "POST /a HTTP/1.1" has its first space at 4 and its last at 7, giving the method "POST" and
    // the target "/a".
    std::size_t s1 = requestLine.find(' '), s2 = requestLine.rfind(' ');
    ex.method = requestLine.substr(0, s1);
    ex.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
    // A head without a line break has no headers, so the loop is skipped.
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            // A value of spaces alone is erased whole, because the search then gives npos.
            value.erase(0, value.find_first_not_of(' '));
            // A repeated header overwrites the earlier value.
            ex.headers[lower(line.substr(0, colon))] = value;
        }
        pos = end + 2;
    }
    std::size_t length = 0;
    if (auto it = ex.headers.find("content-length"); it != ex.headers.end()) length = std::stoul(it->second);
    // The reads above may have run past the blank line; those bytes are the start of the body.
    ex.body = data.substr(headerEnd + 4);
    while (ex.body.size() < length) {
        if (!waitReadable(fd)) return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        ex.body.append(buf, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard g(mutex_);
        // Recorded before the handler runs, so hits() called there already includes this request,
        // and silent ones count too.
        received_.push_back(ex);
    }
    HttpReply reply = handler_(ex);
    if (!reply.silent) {
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
        for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
        if (reply.chunkedAndHang) {
            char size[32];
            // Chunk sizes are hexadecimal: a body of 26 bytes is announced as "1a". No closing
            // chunk of size 0 follows, so the client goes on waiting.
            std::snprintf(size, sizeof size, "%zx", reply.body.size());
            out += "Transfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + reply.body + "\r\n";
        } else {
            out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
                   reply.body;
        }
        sendAll(fd, out);
        if (!reply.chunkedAndHang) return;
    }
    // Hold the connection until the client goes away or the server stops.
    while (waitReadable(fd)) {
        // Whatever the client still sends is read and dropped; only its leaving or a stop ends the
        // loop.
        if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
}

} // namespace kestrion::testing
