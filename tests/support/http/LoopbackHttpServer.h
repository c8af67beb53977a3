#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrion::testing {

// What the server received in one exchange. Header names are lower case.
struct HttpExchange {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;
    std::string body;
};

struct HttpReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Sent without a length, in one chunk, and the chunked body never ends:
    // the connection stays open until the client leaves or the server stops.
    bool chunkedAndHang = false;
    // Read the request, then answer nothing until the client leaves.
    bool silent = false;
};

// A plain HTTP/1.1 server on 127.0.0.1 and a port of its own, one connection
// at a time, each closed after its answer.
class LoopbackHttpServer final {
public:
    using Handler = std::function<HttpReply(const HttpExchange&)>;
    explicit LoopbackHttpServer(Handler handler);
    ~LoopbackHttpServer();

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    std::vector<HttpExchange> received() const;
    std::size_t hits() const;

    // A port that refuses connections: bound, never listened on, kept closed.
    static std::uint16_t closedPort();

private:
    void run();
    void serve(int fd);
    bool waitReadable(int fd);

    Handler handler_;
    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<HttpExchange> received_;
    std::thread thread_;
};

} // namespace kestrion::testing
