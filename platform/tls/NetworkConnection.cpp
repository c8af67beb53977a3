/*
 * Runs one outgoing TCP connection, with TLS and pre-shared keys if asked, as a state machine on a
 * dispatch queue. Control goes from name lookup through the addresses in turn to an optional
 * handshake, and then to an open phase that serves one pending receive and a list of writes. The
 * socket watcher and the lookup thread only post work back to the queue; no lock guards the
 * members, so calls belong on that queue as well. Handlers and completions may call back into the
 * connection, which is why the phase is read again after they run. After each step the watched
 * directions are worked out anew from the phase and a few flags.
 */
#include "platform/tls/NetworkConnection.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/tls/SocketWatcher.h"
#include "platform/tls/TlsStatus.h"
#include "platform/text/LogNumber.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kestrion {

namespace {

// The most one read call asks for, so a large maximum does not reserve its whole buffer before any
// data has come.
constexpr std::size_t readStep = 64 * 1024;
constexpr int unknownPSKIdentityAlert = 115;

std::string number(long long value) { return logNumber::integer(std::int64_t(value)); }

// The English text, the same whatever the locale, and safe from any thread.
std::string describeErrno(int error) {
    const char* text = ::strerrordesc_np(error);
    return text ? text : "erreur " + number(error);
}

ConnectionError posixError(int error) {
    return {ConnectionError::Domain::posix, error, "erreur POSIX " + number(error) + " (" + describeErrno(error) + ")"};
}

ConnectionError tlsError(std::int32_t status, const std::string& detail) {
    return {ConnectionError::Domain::tls, status, "erreur TLS " + number(status) + " (" + detail + ")"};
}

} // namespace

// When the caller runs on a SerialQueue itself, its reference is dropped from a separate thread,
// so that this reference cannot be the one that destroys the queue from within. In other cases the
// parameter is released as usual on return.
void releaseQueueOffItsThread(std::shared_ptr<DispatchQueue> queue) {
    if (queue && queue->isCurrent() && dynamic_cast<SerialQueue*>(queue.get())) {
        std::thread([last = std::move(queue)]() mutable { last.reset(); }).detach();
    }
}

void NetworkConnection::SslDeleter::operator()(ssl_st* ssl) const { SSL_free(ssl); }
void NetworkConnection::SslContextDeleter::operator()(ssl_ctx_st* context) const { SSL_CTX_free(context); }
void NetworkConnection::AddressDeleter::operator()(addrinfo* list) const { freeaddrinfo(list); }

// The object must be owned by a shared_ptr: lookup, socket events and receive reach it through
// weak_from_this, which would be empty otherwise.
std::shared_ptr<NetworkConnection> NetworkConnection::create(NetworkTarget target, NetworkParameters parameters,
                                                             std::shared_ptr<DispatchQueue> queue) {
    return std::shared_ptr<NetworkConnection>(
        new NetworkConnection(std::move(target), std::move(parameters), std::move(queue)));
}

NetworkConnection::NetworkConnection(NetworkTarget target, NetworkParameters parameters,
                                     std::shared_ptr<DispatchQueue> queue)
    : target_(std::move(target)), parameters_(std::move(parameters)), queue_(std::move(queue)) {}

NetworkConnection::~NetworkConnection() {
    watcher_.reset();
    if (ssl_ && queue_ && !queue_->isCurrent()) {
        // TLS state is only ever touched on the connection's queue, its release
        // included. The descriptor is not the TLS layer's to close.
        auto doomed = std::make_shared<std::pair<decltype(ssl_), decltype(context_)>>(std::move(ssl_),
                                                                                      std::move(context_));
        // Once both pointers have moved into the closure, closeSocket finds them null and closes
        // only the descriptor. When already on the queue, it frees them itself.
        queue_->async([doomed] {
            doomed->first.reset();
            doomed->second.reset();
        });
    }
    closeSocket();
    for (auto& key : parameters_.preSharedKeys) {
        // The secrets are wiped before their memory goes back to the allocator; unlike a plain
        // memset, OPENSSL_cleanse is not optimised away.
        if (!key.secret.empty()) OPENSSL_cleanse(key.secret.data(), key.secret.size());
    }
    // Last, because the release of the TLS state above still needs the queue.
    releaseQueueOffItsThread(std::move(queue_));
}

void NetworkConnection::setStateHandler(StateHandler handler) { stateHandler_ = std::move(handler); }

// The new state is stored before the handler runs. The handler may cancel the connection, so a
// caller with more to do must check phase_ afterwards.
void NetworkConnection::setState(State state, std::optional<ConnectionError> error) {
    state_ = state;
    // A handler may replace itself while it runs.
    if (auto handler = stateHandler_) handler(state, error);
}

void NetworkConnection::start() {
    // A connection starts once. No path leads back to idle, so trying again takes a new object.
    if (phase_ != Phase::idle) return;
    phase_ = Phase::resolving;
    setState(State::preparing);
    // The handler may have cancelled during preparing; the phase is then stopped and no lookup may
    // begin.
    if (phase_ != Phase::resolving) return;

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    const auto port = number(target_.port);
    // An address written as numbers is read at once; a name is looked up on a
    // thread of its own, so that the queue (a time-out, a close) never waits behind it.
    addrinfo numeric = hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    addrinfo* list = nullptr;
    // With AI_NUMERICHOST a name fails here without any query, and that error is dropped because
    // the real lookup follows. For a numeric address everything up to a failed connect can happen
    // inside start().
    if (::getaddrinfo(target_.host.c_str(), port.c_str(), &numeric, &list) == 0) {
        lookedUp(0, 0, list);
        return;
    }
    // A lookup given in the parameters must follow getaddrinfo's contract: the same status codes,
    // and a list that freeaddrinfo can release, since this object takes it over.
    NameLookup lookup = parameters_.lookup;
    if (!lookup) {
        lookup = [](const std::string& host, const std::string& service, const addrinfo& h, addrinfo** out) {
            return ::getaddrinfo(host.c_str(), service.c_str(), &h, out);
        };
    }
    // Weak references, because a lookup can block for long and must keep neither the queue nor the
    // connection alive meanwhile.
    std::weak_ptr<DispatchQueue> weakQueue = queue_;
    std::weak_ptr<NetworkConnection> weakSelf = weak_from_this();
    std::thread([lookup = std::move(lookup), host = target_.host, port, hints, weakQueue, weakSelf] {
        struct Found {
            int status = 0;
            int savedErrno = 0;
            std::unique_ptr<addrinfo, AddressDeleter> list;
        };
        auto found = std::make_shared<Found>();
        addrinfo* list = nullptr;
        found->status = lookup(host, port, hints, &list);
        // errno belongs to this thread, so it is saved here for the queue; it counts only when the
        // status is EAI_SYSTEM.
        found->savedErrno = errno;
        found->list.reset(list);
        auto queue = weakQueue.lock();
        if (!queue) return;
        // A connection cancelled meanwhile drops the answer, and the list with it.
        queue->async([weakSelf, found] {
            auto self = weakSelf.lock();
            if (!self || self->phase_ != Phase::resolving) return;
            self->lookedUp(found->status, found->savedErrno, found->list.release());
        });
    }).detach();
}

// Takes ownership of the list whatever the status. The error code is an EAI value, except for
// EAI_SYSTEM, where it is the saved errno.
void NetworkConnection::lookedUp(int status, int savedErrno, addrinfo* list) {
    std::unique_ptr<addrinfo, AddressDeleter> owned(list);
    if (status != 0) {
        int code = status == EAI_SYSTEM ? savedErrno : status;
        stopWith(State::waiting, ConnectionError{ConnectionError::Domain::dns, code,
                                                 std::string("erreur DNS (") + ::gai_strerror(status) + ")"});
        return;
    }
    addresses_ = std::move(owned);
    nextAddress_ = addresses_.get();
    connectNext();
}

// Tries the addresses in the order the resolver gave them. The cursor moves on before each
// attempt, so a failure reported later by onSocketEvent can simply call this again: if the first
// address is refused after EINPROGRESS, the next call closes that socket and tries the second.
void NetworkConnection::connectNext() {
    while (nextAddress_) {
        auto* address = nextAddress_;
        nextAddress_ = nextAddress_->ai_next;
        closeSocket();
        int descriptor = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                  address->ai_protocol);
        if (descriptor < 0) {
            lastConnectError_ = posixError(errno);
            continue;
        }
        socket_.reset(descriptor);
        // Marks events with the socket they came from. An event posted for socket 1 may run after
        // socket 2 was made, perhaps with the same descriptor number; its serial no longer matches
        // and it is ignored.
        ++socketSerial_;
        if (parameters_.noDelay) {
            int on = 1;
            ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        }
        std::weak_ptr<DispatchQueue> weakQueue = queue_;
        std::weak_ptr<NetworkConnection> weakSelf = weak_from_this();
        const auto serial = socketSerial_;
        // The callback touches no member and only posts to the queue, where the connection is
        // looked up again and may be gone.
        watcher_ = std::make_unique<SocketWatcher>(descriptor, [weakQueue, weakSelf, serial](short) {
            if (auto queue = weakQueue.lock()) {
                queue->async([weakSelf, serial] {
                    if (auto self = weakSelf.lock()) self->onSocketEvent(serial);
                });
            }
        });
        int result = ::connect(descriptor, address->ai_addr, address->ai_addrlen);
        if (result == 0) {
            connected();
            return;
        }
        // An interrupted connect goes on in the background just like one in progress, so both wait
        // for the socket to become writable instead of calling connect again.
        if (errno == EINPROGRESS || errno == EINTR) {
            phase_ = Phase::connecting;
            updateInterest();
            return;
        }
        lastConnectError_ = posixError(errno);
    }
    closeSocket();
    // The last attempt's error is the one reported; EHOSTUNREACH stands in when no attempt left
    // one.
    stopWith(State::waiting, lastConnectError_.value_or(posixError(EHOSTUNREACH)));
}

// From here on the address is settled: the list is freed, so a failed handshake does not move on
// to another address.
void NetworkConnection::connected() {
    addresses_.reset();
    nextAddress_ = nullptr;
    if (parameters_.useTLS) {
        startTLS();
    } else {
        becomeReady();
    }
}

void NetworkConnection::startTLS() {
    phase_ = Phase::handshaking;
    // OpenSSL's error queue belongs to the thread, and SSL_get_error consults it. A leftover entry
    // would make a plain "want read" look like a failure, hence the same clearing before the other
    // SSL calls.
    ERR_clear_error();
    context_.reset(SSL_CTX_new(TLS_client_method()));
    bool configured = context_ && SSL_CTX_set_min_proto_version(context_.get(), parameters_.minimumTLSVersion) == 1 &&
                      SSL_CTX_set_max_proto_version(context_.get(), parameters_.maximumTLSVersion) == 1 &&
                      SSL_CTX_set_cipher_list(context_.get(), parameters_.cipherSuite.c_str()) == 1;
    if (configured) {
        // A peer that closes without the close alert still ends the stream
        // cleanly: the framed protocol above notices a cut frame.
        SSL_CTX_set_options(context_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
        // Partial writes let SSL_write return after taking part of the data, which flushWrites
        // records in the offset. The second mode lets a retry pass the same bytes from another
        // address.
        SSL_CTX_set_mode(context_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_CTX_set_psk_client_callback(context_.get(), &NetworkConnection::pskClientCallback);
        ssl_.reset(SSL_new(context_.get()));
        configured = ssl_ && SSL_set_fd(ssl_.get(), socket_.get()) == 1;
    }
    if (!configured) {
        auto reason = ERR_reason_error_string(ERR_peek_last_error());
        stopWith(State::failed, tlsError(TlsStatus::protocol, reason ? reason : "configuration TLS refusée"));
        return;
    }
    // Set before the handshake, because the static callbacks find the connection through it;
    // without it no key would be offered.
    SSL_set_app_data(ssl_.get(), this);
    SSL_set_info_callback(ssl_.get(), &NetworkConnection::infoCallback);
    SSL_set_connect_state(ssl_.get());
    handshakeStep();
}

// Runs once at the start and again on each socket event until the handshake is done or fails.
void NetworkConnection::handshakeStep() {
    ERR_clear_error();
    // Cleared so that a syscall error with errno still 0 can be told apart as a connection closed
    // by the peer.
    errno = 0;
    int result = SSL_do_handshake(ssl_.get());
    if (result == 1) {
        becomeReady();
        return;
    }
    int savedErrno = errno;
    int error = SSL_get_error(ssl_.get(), result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        handshakeWantsWrite_ = error == SSL_ERROR_WANT_WRITE;
        updateInterest();
        return;
    }
    sslBroken_ = true;
    stopWith(State::failed, tlsFailure(error, savedErrno));
}

// Goes from the most telling cause to the least: the peer's fatal alert, then the system error,
// then a close, then the OpenSSL reason. It reads the thread's error queue, so it must follow the
// failed call directly.
ConnectionError NetworkConnection::tlsFailure(int sslError, int savedErrno) {
    if (peerAlert_) {
        auto status = *peerAlert_ == unknownPSKIdentityAlert ? TlsStatus::unknownPSKIdentity : TlsStatus::fatalAlert;
        return tlsError(status, std::string("alerte du pair : ") + SSL_alert_desc_string_long(*peerAlert_));
    }
    if (sslError == SSL_ERROR_SYSCALL && savedErrno != 0) return posixError(savedErrno);
    if (sslError == SSL_ERROR_ZERO_RETURN || sslError == SSL_ERROR_SYSCALL) {
        return tlsError(TlsStatus::closedAbort, "le pair a fermé la connexion");
    }
    auto reason = ERR_reason_error_string(ERR_peek_last_error());
    return tlsError(TlsStatus::protocol, reason ? reason : "échec du protocole TLS");
}

void NetworkConnection::becomeReady() {
    phase_ = Phase::open;
    setState(State::ready);
    // The handler may have cancelled. Otherwise this serves the receive and the writes that were
    // queued before the connection was open.
    if (phase_ == Phase::open) pump();
}

// The phase changes before the handler runs, so calls made from it already see a stopped
// connection. The socket stays open and pending completions are held until cancel().
void NetworkConnection::stopWith(State state, ConnectionError error) {
    phase_ = Phase::stopped;
    if (watcher_) watcher_->watch(false, false);
    setState(state, std::move(error));
}

void NetworkConnection::onSocketEvent(std::uint64_t serial) {
    if (serial != socketSerial_) return;
    switch (phase_) {
    case Phase::connecting: {
        int error = 0;
        socklen_t size = sizeof error;
        // A writable socket only means that connect has finished; SO_ERROR tells whether it
        // succeeded.
        if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        if (error == 0) {
            connected();
        } else {
            lastConnectError_ = posixError(error);
            connectNext();
        }
        return;
    }
    case Phase::handshaking: handshakeStep(); return;
    case Phase::open: pump(); return;
    // Events posted before a stop or a cancel can still arrive here and have nothing left to do.
    default: return;
    }
}

void NetworkConnection::pump() {
    if (phase_ != Phase::open) return;
    if (receive_) tryRead();
    // The receive completion may have cancelled the connection, which also closes the socket, so
    // the phase is tested again.
    if (phase_ == Phase::open) flushWrites();
    updateInterest();
}

void NetworkConnection::receive(std::size_t maximum, ReceiveCompletion done) {
    if (phase_ == Phase::stopped || state_ == State::cancelled) {
        done({}, false, posixError(ECANCELED));
        return;
    }
    // There is a single slot, so the next receive belongs after this one's completion. A maximum
    // of 0 becomes 1, as otherwise the read loop would never run and the end would go unnoticed.
    // Before the open phase the request just waits for becomeReady.
    receive_ = Receive{std::max<std::size_t>(maximum, 1), std::move(done)};
    if (phase_ != Phase::open) return;
    // Bytes may wait inside the TLS layer where poll(2) cannot see them.
    queue_->async([weakSelf = weak_from_this()] {
        if (auto self = weakSelf.lock()) self->pump();
    });
}

// Gathers bytes until the maximum is reached, nothing more is ready, or the stream ends or fails.
// With a maximum of 100,000 the first call asks for 65,536; if all of it arrives, the second asks
// for 34,464. The buffer is grown before each call and cut back to what really came.
void NetworkConnection::tryRead() {
    if (!receive_) return;
    readWantsWrite_ = false;
    std::vector<std::uint8_t> bytes;
    // Once the stream has ended, a later receive is answered with no bytes and complete set,
    // without touching the socket.
    bool complete = readEnded_;
    std::optional<ConnectionError> error;
    while (!complete && bytes.size() < receive_->maximum) {
        const std::size_t old = bytes.size();
        const std::size_t step = std::min(readStep, receive_->maximum - old);
        bytes.resize(old + step);
        if (ssl_) {
            ERR_clear_error();
            errno = 0;
            int count = SSL_read(ssl_.get(), bytes.data() + old, static_cast<int>(step));
            int savedErrno = errno;
            if (count > 0) {
                bytes.resize(old + static_cast<std::size_t>(count));
                continue;
            }
            bytes.resize(old);
            int sslError = SSL_get_error(ssl_.get(), count);
            if (sslError == SSL_ERROR_WANT_READ) break;
            if (sslError == SSL_ERROR_WANT_WRITE) {
                // TLS may have to send before it can go on reading. updateInterest then waits for
                // writability instead of readability, which would not help.
                readWantsWrite_ = true;
                break;
            }
            if (sslError == SSL_ERROR_ZERO_RETURN) {
                complete = true;
                break;
            }
            // The session cannot be used after a fatal error, so flushWrites must make no further
            // SSL call on it; it fails the queued writes instead.
            sslBroken_ = true;
            error = tlsFailure(sslError, savedErrno);
            break;
        }
        auto count = ::recv(socket_.get(), bytes.data() + old, step, 0);
        if (count > 0) {
            bytes.resize(old + static_cast<std::size_t>(count));
            continue;
        }
        int savedErrno = errno;
        bytes.resize(old);
        if (count == 0) {
            complete = true;
            break;
        }
        if (savedErrno == EINTR) continue;
        if (savedErrno == EAGAIN || savedErrno == EWOULDBLOCK) break;
        error = posixError(savedErrno);
        break;
    }
    // Nothing came and nothing ended: the receive stays pending for the next event. Bytes read
    // before an error are delivered together with it.
    if (bytes.empty() && !complete && !error) return;
    if (complete || error) readEnded_ = true;
    auto done = std::move(receive_->done);
    // The slot is emptied before the completion runs, because the completion may ask for the next
    // receive at once.
    receive_.reset();
    done(std::move(bytes), complete && !error, std::move(error));
}

void NetworkConnection::send(std::vector<std::uint8_t> bytes, SendCompletion done) {
    if (state_ == State::cancelled) {
        done(posixError(ECANCELED));
        return;
    }
    // After a write error, that same error is given again; after sendFinal, the answer is EPIPE.
    if (writeError_ || finalQueued_) {
        done(writeError_.value_or(posixError(EPIPE)));
        return;
    }
    writes_.push_back(Write{std::move(bytes), 0, std::move(done), false});
    // The completion can run inside this call when the socket takes everything. It means the bytes
    // were handed over locally, not that the peer has them. Before the open phase the write only
    // waits in the list.
    if (phase_ == Phase::open) {
        flushWrites();
        updateInterest();
    }
}

void NetworkConnection::sendFinal(SendCompletion done) {
    if (state_ == State::cancelled || finalQueued_) {
        done(posixError(ECANCELED));
        return;
    }
    finalQueued_ = true;
    // An entry without bytes in the same list, so the stream is closed only after the earlier
    // writes have gone out.
    writes_.push_back(Write{{}, 0, std::move(done), true});
    if (phase_ == Phase::open) {
        flushWrites();
        updateInterest();
    }
}

// Works from the front of the list until it is empty or the socket would block. The offset stays
// in the entry, so the next event resumes where this one left off. Each entry is removed before
// its completion runs, since that may send more or cancel.
void NetworkConnection::flushWrites() {
    writeWantsRead_ = false;
    while (phase_ == Phase::open && !writes_.empty()) {
        if (sslBroken_ && !writeError_) writeError_ = tlsError(TlsStatus::protocol, "session TLS rompue");
        if (writeError_) {
            failWrites(*writeError_);
            return;
        }
        auto& front = writes_.front();
        if (front.final) {
            if (ssl_) {
                ERR_clear_error();
                // A result of 0 means our close alert is out and the peer's has not come, which is
                // enough here. Failures other than a wait go on to the half-close as well; reading
                // stays possible afterwards.
                int result = SSL_shutdown(ssl_.get());
                if (result < 0) {
                    int sslError = SSL_get_error(ssl_.get(), result);
                    if (sslError == SSL_ERROR_WANT_WRITE) return;
                    if (sslError == SSL_ERROR_WANT_READ) {
                        writeWantsRead_ = true;
                        return;
                    }
                }
            }
            ::shutdown(socket_.get(), SHUT_WR);
            auto done = std::move(front.done);
            writes_.pop_front();
            if (done) done(std::nullopt);
            continue;
        }
        while (front.offset < front.bytes.size()) {
            const std::size_t remaining = front.bytes.size() - front.offset;
            if (ssl_) {
                ERR_clear_error();
                errno = 0;
                // SSL_write takes an int, hence the cap. After a wait the offset has not moved, so
                // the retry offers the same bytes, as OpenSSL requires.
                int count = SSL_write(ssl_.get(), front.bytes.data() + front.offset,
                                      static_cast<int>(std::min<std::size_t>(remaining, 1 << 30)));
                int savedErrno = errno;
                if (count > 0) {
                    front.offset += static_cast<std::size_t>(count);
                    continue;
                }
                int sslError = SSL_get_error(ssl_.get(), count);
                if (sslError == SSL_ERROR_WANT_WRITE) return;
                if (sslError == SSL_ERROR_WANT_READ) {
                    writeWantsRead_ = true;
                    return;
                }
                sslBroken_ = true;
                writeError_ = tlsFailure(sslError, savedErrno);
                break;
            }
            auto count = ::send(socket_.get(), front.bytes.data() + front.offset, remaining, MSG_NOSIGNAL);
            if (count > 0) {
                front.offset += static_cast<std::size_t>(count);
                continue;
            }
            if (count < 0 && errno == EINTR) continue;
            if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            writeError_ = posixError(count < 0 ? errno : EPIPE);
            break;
        }
        // Back to the loop's top, where the stored error fails this entry and those behind it.
        if (writeError_) continue;
        auto done = std::move(front.done);
        writes_.pop_front();
        if (done) done(std::nullopt);
    }
}

void NetworkConnection::failWrites(const ConnectionError& error) {
    // The list is taken out first: a completion that sends or cancels then works on an empty list,
    // and each completion runs only once.
    auto failed = std::move(writes_);
    writes_.clear();
    for (auto& write : failed) {
        if (write.done) write.done(error);
    }
}

void NetworkConnection::updateInterest() {
    if (!watcher_) return;
    bool read = false;
    bool write = false;
    switch (phase_) {
    case Phase::connecting: write = true; break;
    case Phase::handshaking:
        write = handshakeWantsWrite_;
        read = !handshakeWantsWrite_;
        break;
    case Phase::open:
        // Reading is watched only while a receive is pending; otherwise unread data would wake the
        // watcher again and again. If a TLS write waits for input, read is on and write is off,
        // because a writable socket would wake it without any progress.
        read = (receive_ && !readEnded_ && !readWantsWrite_) || writeWantsRead_;
        write = (!writes_.empty() && !writeError_ && !writeWantsRead_) || readWantsWrite_;
        break;
    default: break;
    }
    watcher_->watch(read, write);
}

void NetworkConnection::closeSocket() {
    // The watcher polls the descriptor: it goes first, so the number is never
    // polled after it may have been reused.
    watcher_.reset();
    ssl_.reset();
    context_.reset();
    socket_.reset();
}

// Does nothing the second time. The phase is stopped and the socket closed before any handler
// runs, so nothing called from them can reach the old socket. The state handler comes first, then
// the pending receive, then the writes, both with ECANCELED.
void NetworkConnection::cancel() {
    if (state_ == State::cancelled) return;
    phase_ = Phase::stopped;
    closeSocket();
    addresses_.reset();
    nextAddress_ = nullptr;
    setState(State::cancelled);
    const auto error = posixError(ECANCELED);
    if (receive_) {
        auto done = std::move(receive_->done);
        receive_.reset();
        if (done) done({}, false, error);
    }
    failWrites(error);
}

// Offers the key whose identity equals the server's hint, or the first key when there is no hint
// or no match. Returning 0 means no key.
unsigned int NetworkConnection::choosePreSharedKey(const char* hint, char* identity, unsigned int maxIdentity,
                                                   unsigned char* secret, unsigned int maxSecret) {
    const auto& keys = parameters_.preSharedKeys;
    if (keys.empty()) return 0;
    auto chosen = keys.begin();
    if (hint) {
        auto match = std::find_if(keys.begin(), keys.end(), [hint](const auto& key) { return key.identity == hint; });
        if (match != keys.end()) chosen = match;
    }
    // The identity is copied with its terminating zero: with room for 128 bytes, 127 characters
    // fit and 128 do not. Nothing is cut to fit.
    if (chosen->identity.size() + 1 > maxIdentity || chosen->secret.size() > maxSecret || chosen->secret.empty()) {
        return 0;
    }
    std::memcpy(identity, chosen->identity.c_str(), chosen->identity.size() + 1);
    std::memcpy(secret, chosen->secret.data(), chosen->secret.size());
    return static_cast<unsigned int>(chosen->secret.size());
}

unsigned int NetworkConnection::pskClientCallback(ssl_st* ssl, const char* hint, char* identity,
                                                  unsigned int maxIdentity, unsigned char* secret,
                                                  unsigned int maxSecret) {
    auto* self = static_cast<NetworkConnection*>(SSL_get_app_data(ssl));
    return self ? self->choosePreSharedKey(hint, identity, maxIdentity, secret, maxSecret) : 0;
}

void NetworkConnection::infoCallback(const ssl_st* ssl, int where, int value) {
    // The alert packs its level in the high byte and its description in the low one: 0x0273 is
    // level 2 (fatal) with description 115. Warnings such as the ordinary close alert are passed
    // over, so they are never taken for the cause of a failure.
    if (!(where & SSL_CB_READ_ALERT) || (value >> 8) != SSL3_AL_FATAL) return;
    auto* self = static_cast<NetworkConnection*>(SSL_get_app_data(ssl));
    if (self) self->peerAlert_ = value & 0xFF;
}

} // namespace kestrion
