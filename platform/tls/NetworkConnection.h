#pragma once

#include "platform/dispatch/DispatchQueue.h"
#include "platform/socket/UniqueFd.h"
#include "platform/tls/NetworkParameters.h"
#include "platform/tls/NetworkTarget.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;
struct addrinfo;

namespace kestrion {

class SocketWatcher;

// A serial queue must not be destroyed by its own thread (its run loop still
// holds its lock then); a last reference dropped there is let go elsewhere.
void releaseQueueOffItsThread(std::shared_ptr<DispatchQueue> queue);

// Why a connection could not go on: a POSIX error, a name-resolution error or a
// TLS failure with its status. The description never holds key material.
struct ConnectionError {
    enum class Domain { posix, dns, tls };
    Domain domain = Domain::posix;
    std::int32_t code = 0;
    std::string description;
};

// One TCP connection, with TLS when the parameters ask for it, driven on one
// serial queue: every method runs there and every callback is called there, so
// all TLS calls of a connection happen on that queue. Application bytes move
// only once the connection is ready, that is after the TLS handshake.
class NetworkConnection final : public std::enable_shared_from_this<NetworkConnection> {
public:
    enum class State { setup, preparing, ready, waiting, failed, cancelled };
    using StateHandler = std::function<void(State, const std::optional<ConnectionError>&)>;
    using ReceiveCompletion =
        std::function<void(std::vector<std::uint8_t> bytes, bool isComplete, std::optional<ConnectionError>)>;
    using SendCompletion = std::function<void(std::optional<ConnectionError>)>;

    static std::shared_ptr<NetworkConnection> create(NetworkTarget target, NetworkParameters parameters,
                                                     std::shared_ptr<DispatchQueue> queue);
    ~NetworkConnection();
    NetworkConnection(const NetworkConnection&) = delete;
    NetworkConnection& operator=(const NetworkConnection&) = delete;

    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }
    State state() const { return state_; }

    void setStateHandler(StateHandler handler);
    void start();
    // One completion with up to `maximum` bytes, the end of the stream or an error.
    void receive(std::size_t maximum, ReceiveCompletion done);
    // Completes once every byte has been handed to the system, or with an error.
    void send(std::vector<std::uint8_t> bytes, SendCompletion done);
    // After the queued sends: the TLS close alert, then the end of our stream.
    void sendFinal(SendCompletion done);
    void cancel();

private:
    enum class Phase { idle, resolving, connecting, handshaking, open, stopped };
    struct Write {
        std::vector<std::uint8_t> bytes;
        std::size_t offset = 0;
        SendCompletion done;
        bool final = false;
    };
    struct Receive {
        std::size_t maximum = 0;
        ReceiveCompletion done;
    };
    struct SslDeleter {
        void operator()(ssl_st* ssl) const;
    };
    struct SslContextDeleter {
        void operator()(ssl_ctx_st* context) const;
    };
    struct AddressDeleter {
        void operator()(addrinfo* list) const;
    };

    NetworkConnection(NetworkTarget target, NetworkParameters parameters, std::shared_ptr<DispatchQueue> queue);

    void setState(State state, std::optional<ConnectionError> error = std::nullopt);
    // The lookup's answer, back on the queue.
    void lookedUp(int status, int savedErrno, addrinfo* list);
    void connectNext();
    void connected();
    void startTLS();
    void handshakeStep();
    void becomeReady();
    void stopWith(State state, ConnectionError error);
    void onSocketEvent(std::uint64_t socketSerial);
    void pump();
    void tryRead();
    void flushWrites();
    void failWrites(const ConnectionError& error);
    void updateInterest();
    void closeSocket();
    ConnectionError tlsFailure(int sslError, int savedErrno);
    unsigned int choosePreSharedKey(const char* hint, char* identity, unsigned int maxIdentity, unsigned char* secret,
                                    unsigned int maxSecret);

    static unsigned int pskClientCallback(ssl_st* ssl, const char* hint, char* identity, unsigned int maxIdentity,
                                          unsigned char* secret, unsigned int maxSecret);
    static void infoCallback(const ssl_st* ssl, int where, int value);

    const NetworkTarget target_;
    NetworkParameters parameters_;
    std::shared_ptr<DispatchQueue> queue_;

    Phase phase_ = Phase::idle;
    State state_ = State::setup;
    StateHandler stateHandler_;
    std::unique_ptr<addrinfo, AddressDeleter> addresses_;
    addrinfo* nextAddress_ = nullptr;
    std::optional<ConnectionError> lastConnectError_;
    UniqueFd socket_;
    std::uint64_t socketSerial_ = 0;
    std::unique_ptr<SocketWatcher> watcher_;
    std::unique_ptr<ssl_ctx_st, SslContextDeleter> context_;
    std::unique_ptr<ssl_st, SslDeleter> ssl_;
    bool handshakeWantsWrite_ = false;
    std::optional<int> peerAlert_;
    bool sslBroken_ = false;

    std::optional<Receive> receive_;
    bool readEnded_ = false;
    bool readWantsWrite_ = false;
    std::deque<Write> writes_;
    bool writeWantsRead_ = false;
    bool finalQueued_ = false;
    std::optional<ConnectionError> writeError_;
};

} // namespace kestrion
