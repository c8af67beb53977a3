#pragma once

#include "kit/ByteLink.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::sim {

// The screen's end of one accepted connection: plain TCP (the cable, behind the
// multiplexer daemon) or TLS 1.2 with one pre-shared key (Wi-Fi). One thread
// polls the socket and does every read, write and TLS call, so the TLS state is
// only ever touched there. Handlers are called on that thread.
class SocketLink final : public ByteLink {
public:
    // Told once, on the link's thread, when the TLS handshake has ended:
    // empty text on success, else why it failed.
    using HandshakeHandler = std::function<void(const std::string& failure, const std::string& identity)>;

    struct Tls {
        std::vector<std::uint8_t> key; // 32 bytes; its identity is derived from it
        HandshakeHandler onHandshake;
    };

    // Takes the connected descriptor. Nothing runs before open().
    SocketLink(int descriptor, LinkKind kind, std::optional<Tls> tls);
    ~SocketLink() override;
    SocketLink(const SocketLink&) = delete;
    SocketLink& operator=(const SocketLink&) = delete;

    LinkKind kind() const override { return kind_; }
    std::size_t pendingBytes() const override;
    bool isAuthenticated() const override { return true; }
    void open(DataHandler onData, CloseHandler onClosed) override;
    void send(std::vector<std::uint8_t> bytes) override;
    void close() override;

    // While muted, bytes handed to send() are dropped whole: the peer hears
    // nothing, and the frames it does get stay intact.
    void setMuted(bool muted);
    // Ends the connection without a TLS close alert, as a screen that loses its
    // network would; onClosed is not called.
    void abort();

    static constexpr std::size_t readSize = 65536;

    // Waits until every link thread has ended (a closing link first writes what
    // it still holds); false when some are still running at the limit.
    static bool waitForAll(std::chrono::milliseconds limit);

private:
    struct State;
    const LinkKind kind_;
    std::shared_ptr<State> state_;
};

} // namespace kestrion::sim
