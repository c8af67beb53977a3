#pragma once

#include "kit/LinkKind.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrion::sim {

// The screen's listening sockets. One thread accepts on all of them. A pause
// closes them (a connect is then refused, as by a screen app gone to the
// background) and a resume opens them again on the same ports.
class Listener final {
public:
    // The accepted descriptor now belongs to the handler; called on the thread.
    using AcceptHandler = std::function<void(int descriptor, LinkKind kind, std::string peer)>;

    explicit Listener(AcceptHandler onAccept);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Before or after start(). Port 0 picks a free one; the bound port is returned.
    std::optional<std::uint16_t> add(LinkKind kind, const std::string& address, std::uint16_t port, std::string& error);
    void start();
    void stop();

    void pause();
    // False (with why) when a port could not be taken again.
    bool resume(std::string& error);

private:
    struct Socket {
        LinkKind kind;
        std::string address;
        std::uint16_t port = 0;
        int fd = -1;
    };
    static int openSocket(const std::string& address, std::uint16_t port, std::uint16_t& bound, std::string& error);
    void run();
    void poke();

    AcceptHandler onAccept_;
    std::mutex mutex_;
    std::vector<Socket> sockets_;
    bool paused_ = false;
    bool stopping_ = false;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace kestrion::sim
