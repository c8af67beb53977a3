#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrion::testing {

// A loopback peer for link tests, written straight on OpenSSL: TLS 1.2 with the
// one PSK cipher suite, or plain TCP. It serves one connection at a time.
class TlsPskServer {
public:
    enum class Behaviour {
        echo,          // sends every received byte back
        sendThenClose, // sends `payload`, then the close alert, then closes
        sink,          // reads and counts, answers nothing
        silent,        // accepts and records raw bytes, never answers (no TLS)
        notTLS,        // answers the first raw bytes with text that is not TLS
        greetAndKeep,  // sends `payload`, then keeps what it reads (rawReceived)
    };
    struct Options {
        bool tls = true;
        std::map<std::string, std::vector<std::uint8_t>> keys; // identity → key
        std::string hint;
        Behaviour behaviour = Behaviour::echo;
        std::vector<std::uint8_t> payload;
    };

    explicit TlsPskServer(Options options);
    ~TlsPskServer();
    TlsPskServer(const TlsPskServer&) = delete;
    TlsPskServer& operator=(const TlsPskServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::vector<std::string> identitiesSeen() const;
    std::vector<std::uint8_t> rawReceived() const;
    std::size_t bytesReceived() const { return bytesReceived_.load(); }
    // Connections whose peer ended with the TLS close alert (or a clean end on TCP).
    int cleanEnds() const { return cleanEnds_.load(); }
    int connections() const { return connections_.load(); }

private:
    void run();
    void serve(int descriptor);
    void serveTLS(int descriptor);
    void serveRaw(int descriptor);
    bool waitReadable(int descriptor);

    Options options_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> identities_;
    std::vector<std::uint8_t> raw_;
    std::atomic<std::size_t> bytesReceived_{0};
    std::atomic<int> cleanEnds_{0};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// A listening port that nothing accepts on, released again: connecting to it is refused.
std::uint16_t refusedPort();

} // namespace kestrion::testing
