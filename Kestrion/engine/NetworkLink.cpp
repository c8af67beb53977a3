#include "Kestrion/engine/NetworkLink.h"

#include "kit/WifiKeys.h"
#include "platform/tls/NetworkConnection.h"

namespace kestrion {

namespace {

constexpr const char* cipherSuite = "PSK-AES128-GCM-SHA256";
constexpr std::uint16_t tls12 = 0x0303;
constexpr auto finalCancelDelay = std::chrono::seconds(1);

// Close reasons; the platform's error text follows the prefix.
constexpr const char* reasonWaiting = "en attente : ";
constexpr const char* reasonFailed = "échec : ";
constexpr const char* reasonRead = "lecture : ";
constexpr const char* reasonWrite = "écriture : ";
constexpr const char* reasonEndOfStream = "fin de flux";
constexpr const char* reasonCancelled = "fermé";

} // namespace

std::shared_ptr<NetworkLink> NetworkLink::create(const NetworkTarget& target, NetworkParameters parameters,
                                                 LinkKind kind, std::optional<bool> isAuthenticated,
                                                 QueueFactory& queues) {
    auto queue = queues.makeQueue(queueLabel);
    auto connection = NetworkConnection::create(target, std::move(parameters), queue);
    bool authenticated = isAuthenticated.value_or(kind == LinkKind::cable);
    return std::shared_ptr<NetworkLink>(new NetworkLink(kind, authenticated, std::move(queue), std::move(connection)));
}

NetworkLink::NetworkLink(LinkKind kind, bool isAuthenticated, std::shared_ptr<DispatchQueue> queue,
                         std::shared_ptr<NetworkConnection> connection)
    : kind_(kind), isAuthenticated_(isAuthenticated), queue_(std::move(queue)), connection_(std::move(connection)) {}

// The last reference can be one locked inside a queue task, so this may run on the queue's own
// thread; the queue is therefore handed off instead of simply dropped. The connection goes first,
// as it was created with that queue.
NetworkLink::~NetworkLink() {
    connection_.reset();
    releaseQueueOffItsThread(std::move(queue_));
}

NetworkParameters NetworkLink::parameters(const std::vector<std::vector<std::uint8_t>>& keys) {
    NetworkParameters parameters;
    parameters.useTLS = true;
    for (const auto& key : keys) parameters.preSharedKeys.push_back({key, WifiKeys::pskIdentity(key)});
    parameters.cipherSuite = cipherSuite;
    // Equal lower and upper bounds pin the version, which the pre-shared-key suite above needs: it
    // is a TLS 1.2 suite.
    parameters.minimumTLSVersion = tls12;
    parameters.maximumTLSVersion = tls12;
    parameters.noDelay = true;
    return parameters;
}

NetworkParameters NetworkLink::tcpParameters() {
    NetworkParameters parameters;
    parameters.noDelay = true;
    return parameters;
}

std::size_t NetworkLink::pendingBytes() const {
    std::lock_guard guard(lock_);
    return pending_;
}

std::optional<std::int32_t> NetworkLink::lastTLSError() const {
    std::lock_guard guard(lock_);
    return tlsError_;
}

void NetworkLink::recordTLS(const ConnectionError& error) {
    if (error.domain != ConnectionError::Domain::tls) return;
    std::lock_guard guard(lock_);
    tlsError_ = error.code;
}

void NetworkLink::prepare(std::chrono::duration<double> timeout, std::function<void(bool)> answer) {
    std::weak_ptr<NetworkLink> weakSelf = weak_from_this();
    queue_->async([weakSelf, answer = std::move(answer)]() mutable {
        if (auto self = weakSelf.lock()) self->prepareOnQueue(std::move(answer));
    });
    // Armed at the call, after the start is queued: the time-out counts the
    // wait for the queue and the name lookup too.
    auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
    queue_->after(delay, [weakSelf] {
        if (auto self = weakSelf.lock()) self->givePrepareUp();
    });
}

void NetworkLink::prepareOnQueue(std::function<void(bool)> answer) {
    prepareAnswer_ = std::move(answer);
    std::weak_ptr<NetworkLink> weakSelf = weak_from_this();
    connection_->setStateHandler([weakSelf](NetworkConnection::State state, const auto&) {
        auto self = weakSelf.lock();
        if (!self || !self->prepareAnswer_) return;
        switch (state) {
        case NetworkConnection::State::ready: {
            auto answer = std::move(self->prepareAnswer_);
            self->prepareAnswer_ = nullptr;
            self->connection_->setStateHandler(nullptr);
            answer(true);
            return;
        }
        case NetworkConnection::State::waiting:
        case NetworkConnection::State::failed:
        case NetworkConnection::State::cancelled: self->givePrepareUp(); return;
        default: return;
        }
    });
    started_ = true;
    connection_->start();
}

void NetworkLink::givePrepareUp() {
    // The stored answer works as a once-only token: the time-out, cancelPrepare() and a bad state
    // can all arrive here, and a later one finds it empty. The timer still fires after a
    // successful prepare and stops here.
    if (!prepareAnswer_) return;
    auto answer = std::move(prepareAnswer_);
    prepareAnswer_ = nullptr;
    connection_->setStateHandler(nullptr);
    closed_ = true;
    connection_->cancel();
    answer(false);
}

void NetworkLink::cancelPrepare() {
    queue_->async([weakSelf = weak_from_this()] {
        if (auto self = weakSelf.lock()) self->givePrepareUp();
    });
}

void NetworkLink::open(DataHandler onData, CloseHandler onClosed) {
    queue_->async([weakSelf = weak_from_this(), onData = std::move(onData), onClosed = std::move(onClosed)]() mutable {
        if (auto self = weakSelf.lock()) self->openOnQueue(std::move(onData), std::move(onClosed));
    });
}

void NetworkLink::openOnQueue(DataHandler onData, CloseHandler onClosed) {
    onClosed_ = std::move(onClosed);
    onData_ = std::move(onData);
    std::weak_ptr<NetworkLink> weakSelf = weak_from_this();
    connection_->setStateHandler(
        [weakSelf](NetworkConnection::State state, const std::optional<ConnectionError>& error) {
            auto self = weakSelf.lock();
            if (!self) return;
            switch (state) {
            case NetworkConnection::State::waiting:
            case NetworkConnection::State::failed:
                if (!error) return;
                self->recordTLS(*error);
                self->finish((state == NetworkConnection::State::waiting ? reasonWaiting : reasonFailed) +
                             error->description);
                return;
            case NetworkConnection::State::cancelled: self->finish(reasonCancelled); return;
            default: return;
            }
        });
    if (!started_) {
        started_ = true;
        connection_->start();
    }
    requestReceive();
}

void NetworkLink::requestReceive() {
    std::weak_ptr<NetworkLink> weakSelf = weak_from_this();
    connection_->receive(maximumChunk, [weakSelf](std::vector<std::uint8_t> bytes, bool isComplete,
                                                  std::optional<ConnectionError> error) {
        if (auto self = weakSelf.lock()) self->receiveStep(std::move(bytes), isComplete, std::move(error));
    });
}

void NetworkLink::receiveStep(std::vector<std::uint8_t> bytes, bool isComplete, std::optional<ConnectionError> error) {
    if (closed_) return;
    // Bytes that arrive together with an error or the end of the stream are delivered first; only
    // then does the link finish.
    if (!bytes.empty() && onData_) {
        // The copy keeps the function alive even if onData_ is cleared while it runs.
        auto onData = onData_;
        onData(std::move(bytes));
        if (closed_) return;
    }
    if (error) {
        recordTLS(*error);
        finish(reasonRead + error->description);
    } else if (isComplete) {
        finish(reasonEndOfStream);
    } else {
        // The next request goes out only after the data handler has returned, so a slow handler
        // holds back reading, with at most maximumChunk bytes asked for at a time.
        requestReceive();
    }
}

void NetworkLink::finish(const std::string& reason) {
    if (closed_) return;
    // Set before cancel(): a cancelled state that follows then stops at the check above instead of
    // reporting a second close.
    closed_ = true;
    auto onClosed = std::move(onClosed_);
    onClosed_ = nullptr;
    onData_ = nullptr;
    connection_->cancel();
    if (onClosed) onClosed(reason);
}

void NetworkLink::send(std::vector<std::uint8_t> bytes) {
    const auto count = bytes.size();
    {
        std::lock_guard guard(lock_);
        pending_ += count;
    }
    // The connection, not the link, is held: bytes sent just before the owner
    // lets go of the link still leave.
    queue_->async([connection = connection_, weakSelf = weak_from_this(), count, bytes = std::move(bytes)]() mutable {
        connection->send(std::move(bytes), [weakSelf, count](std::optional<ConnectionError> error) {
            auto self = weakSelf.lock();
            if (!self) return;
            {
                std::lock_guard guard(self->lock_);
                self->pending_ -= count;
            }
            if (!error) return;
            self->queue_->async([weakSelf, reason = reasonWrite + error->description] {
                if (auto link = weakSelf.lock()) link->finish(reason);
            });
        });
    });
}

void NetworkLink::close() {
    // Held strongly: an owner usually closes and lets go at once, and the close
    // must still reach the peer.
    queue_->async([self = shared_from_this()] { self->closeOnQueue(); });
}

void NetworkLink::closeOnQueue() {
    if (closed_) return;
    // Sends queued before close() have run by now, so their bytes were handed over ahead of the
    // final message. The handlers are dropped uncalled: an owner that closes gets no close reason.
    closed_ = true;
    onClosed_ = nullptr;
    onData_ = nullptr;
    // Held weakly, because a callback kept by the connection and owning it would form a reference
    // cycle.
    std::weak_ptr<NetworkConnection> weakConnection = connection_;
    connection_->sendFinal([weakConnection](std::optional<ConnectionError>) {
        if (auto connection = weakConnection.lock()) connection->cancel();
    });
    // In case the final message never completes; this task also keeps the
    // connection alive until then.
    queue_->after(finalCancelDelay, [connection = connection_] { connection->cancel(); });
}

} // namespace kestrion
