#pragma once

#include "kit/ByteLink.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/tls/NetworkParameters.h"
#include "platform/tls/NetworkTarget.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrion {

class NetworkConnection;
struct ConnectionError;

// The Wi-Fi byte link: one TCP connection, with TLS 1.2 and a pre-shared key,
// run on a serial queue of its own ("kestrion.link.network"). Data and close
// handlers are called on that queue.
class NetworkLink final : public ByteLink, public std::enable_shared_from_this<NetworkLink> {
public:
    static constexpr std::size_t maximumChunk = 1'048'576;
    static constexpr const char* queueLabel = "kestrion.link.network";

    // Does not start the connection. Without `isAuthenticated`, a cable link
    // counts as proven and a Wi-Fi link does not.
    static std::shared_ptr<NetworkLink> create(const NetworkTarget& target, NetworkParameters parameters, LinkKind kind,
                                               std::optional<bool> isAuthenticated = std::nullopt,
                                               QueueFactory& queues = systemQueueFactory());
    ~NetworkLink() override;

    // TLS 1.2 only, the one cipher suite PSK-AES128-GCM-SHA256, one pre-shared key
    // per given key (under the key's identity), TCP no-delay.
    static NetworkParameters parameters(const std::vector<std::vector<std::uint8_t>>& keys);
    static NetworkParameters tcpParameters();

    LinkKind kind() const override { return kind_; }
    std::size_t pendingBytes() const override;
    bool isAuthenticated() const override { return isAuthenticated_; }
    void open(DataHandler onData, CloseHandler onClosed) override;
    void send(std::vector<std::uint8_t> bytes) override;
    void close() override;

    // Starts the connection and answers once: true when it is ready, false when
    // it waits, fails, is cancelled or is not ready in time (the link is then
    // finished and must not be opened).
    void prepare(std::chrono::duration<double> timeout, std::function<void(bool)> answer);
    void cancelPrepare();
    // The status of the last TLS failure seen; -9864 when the peer did not know
    // the offered pre-shared key.
    std::optional<std::int32_t> lastTLSError() const;

    NetworkLink(const NetworkLink&) = delete;
    NetworkLink& operator=(const NetworkLink&) = delete;

private:
    NetworkLink(LinkKind kind, bool isAuthenticated, std::shared_ptr<DispatchQueue> queue,
                std::shared_ptr<NetworkConnection> connection);

    void prepareOnQueue(std::function<void(bool)> answer);
    void givePrepareUp();
    void openOnQueue(DataHandler onData, CloseHandler onClosed);
    void closeOnQueue();
    void requestReceive();
    void receiveStep(std::vector<std::uint8_t> bytes, bool isComplete, std::optional<ConnectionError> error);
    void finish(const std::string& reason);
    void recordTLS(const ConnectionError& error);

    const LinkKind kind_;
    const bool isAuthenticated_;
    std::shared_ptr<DispatchQueue> queue_;
    std::shared_ptr<NetworkConnection> connection_;

    // On the queue only.
    bool closed_ = false;
    bool started_ = false;
    DataHandler onData_;
    CloseHandler onClosed_;
    std::function<void(bool)> prepareAnswer_;

    mutable std::mutex lock_;
    std::size_t pending_ = 0;
    std::optional<std::int32_t> tlsError_;
};

} // namespace kestrion
