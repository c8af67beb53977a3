/*
 * Runs one accepted connection on a detached thread that polls the socket together with an
 * eventfd, optionally after a TLS handshake with a pre-shared key. Callers on other threads never
 * touch the socket's data: they change queue and flags under a mutex, then write to the eventfd so
 * the loop looks again. Received bytes go out through the data handler, and an end the owner did
 * not ask for goes to the close handler. Connection state is shared between the link object and
 * its thread, so the object may be destroyed while the thread is still writing its last bytes. A
 * process-wide count of threads lets a caller wait for them all.
 */
#include "tools/screen-sim/SocketLink.h"

#include "kit/WifiKeys.h"
#include "platform/dispatch/SerialQueue.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kestrion::sim {

namespace {

constexpr const char* threadName = "sim.link";
// How long a closing link may take to write what it still holds (a bye).
constexpr auto flushLimit = std::chrono::seconds(1);

struct SslContextFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};

// These three count link threads across the whole process. They are separate from each link's own
// lock because waitForAll() has no particular link to look at.
std::mutex runningMutex;
std::condition_variable runningChanged;
int running = 0;

// The ex-data slot that ties an SSL object to its State, since OpenSSL hands the key callback only
// the SSL pointer. The local static allocates it once, even when several links start together.
int stateIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Takes the earliest error in this thread's OpenSSL queue and discards the rest, so that a later
// call does not report them. An empty queue gives the generic text.
std::string sslErrorText() {
    unsigned long code = ERR_get_error();
    if (code == 0) return "erreur TLS";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

} // namespace

// Everything the link and its thread share. It owns the descriptor, which is closed only when both
// have let go of it.
struct SocketLink::State final {
    State(int descriptor, std::optional<Tls> settings) : fd(descriptor), tls(std::move(settings)) {
        wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (tls) identity = WifiKeys::pskIdentity(tls->key);
    }
    // The SSL object goes first because it still refers to the descriptor. SSL_set_fd does not
    // pass ownership, so the explicit close is needed.
    ~State() {
        ssl.reset();
        context.reset();
        if (fd >= 0) ::close(fd);
        if (wake >= 0) ::close(wake);
    }

    const int fd;
    int wake = -1;
    std::optional<Tls> tls;
    std::string identity;
    // Written by the key callback during the handshake; it stays empty when the peer never got as
    // far as offering an identity.
    std::string offeredIdentity;
    bool unknownIdentity = false;
    std::unique_ptr<SSL_CTX, SslContextFree> context;
    std::unique_ptr<SSL, SslFree> ssl;

    // Guards the queue, the flags and the handlers below. The TLS members above are left out
    // because the link thread alone uses them once it runs.
    mutable std::mutex lock;
    std::deque<std::vector<std::uint8_t>> out;
    // How much of the front buffer is already written. With 60 of 100 bytes sent it is 60, and the
    // next write offers the remaining 40.
    std::size_t outOffset = 0;
    // Bytes queued and not yet written, kept as a sum so pendingBytes() need not walk the queue.
    std::size_t pending = 0;
    bool muted = false;
    bool opened = false;
    bool closing = false;
    bool aborting = false;
    // Set once the link is over, so that send() stops queueing bytes nobody would write.
    bool ended = false;
    DataHandler onData;
    CloseHandler onClosed;

    // Wakes the poll from any thread. Pokes add up in the eventfd counter, so several before the
    // thread wakes cost one wake-up.
    void poke() {
        std::uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    }

    // Resets the counter; otherwise poll would return at once forever. It must come before the
    // flags and queue are examined: a change made after the drain pokes again and is not missed.
    void drainWake() {
        std::uint64_t value;
        while (::read(wake, &value, sizeof value) > 0) {
        }
    }

    // Called by OpenSSL inside SSL_accept. Returns the key length after copying the key out; a key
    // that would not fit OpenSSL's buffer is refused like a wrong identity.
    static unsigned int serverKey(SSL* s, const char* offered, unsigned char* psk, unsigned int maxPsk) {
        auto* self = static_cast<State*>(SSL_get_ex_data(s, stateIndex()));
        if (!self || !offered) return 0;
        self->offeredIdentity = offered;
        // Zero makes OpenSSL answer with the unknown_psk_identity alert.
        if (self->offeredIdentity != self->identity || self->tls->key.size() > maxPsk) {
            self->unknownIdentity = true;
            return 0;
        }
        std::memcpy(psk, self->tls->key.data(), self->tls->key.size());
        return static_cast<unsigned int>(self->tls->key.size());
    }

    // Ends the link by itself: onClosed with the reason unless the owner closed it.
    void end(const std::string& reason) {
        // The handler is moved out under the lock and called after it is released, so it can call
        // send() or close() without deadlocking on this non-recursive mutex. Moving it also means
        // it runs at most once.
        CloseHandler handler;
        {
            std::lock_guard guard(lock);
            ended = true;
            if (!closing) handler = std::move(onClosed);
            onClosed = nullptr;
            out.clear();
            pending = 0;
        }
        if (handler) handler(reason);
    }

    // Waits for the socket (and the wake descriptor). False when the owner closed.
    bool waitFor(short events) {
        pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        for (;;) {
            // The timeout only makes the loop check `closing` again. Any other result, even just a
            // wake, returns true and the caller retries its TLS call.
            int n = ::poll(fds, 2, 1000);
            if (n < 0 && errno == EINTR) continue;
            drainWake();
            std::lock_guard guard(lock);
            if (closing) return false;
            if (n != 0) return true;
        }
    }

    bool setUpTLS() {
        context.reset(SSL_CTX_new(TLS_server_method()));
        if (!context) return false;
        // Minimum and maximum are both 1.2 because the one cipher offered is a TLS 1.2 suite. It
        // authenticates by the shared key, so no certificate is loaded.
        SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
        if (SSL_CTX_set_cipher_list(context.get(), "PSK-AES128-GCM-SHA256") != 1) return false;
        // A peer that drops the connection without a close alert then reads as an ordinary end of
        // stream, not a protocol error.
        SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
        SSL_CTX_set_mode(context.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_CTX_set_psk_server_callback(context.get(), &State::serverKey);
        ssl.reset(SSL_new(context.get()));
        if (!ssl) return false;
        SSL_set_ex_data(ssl.get(), stateIndex(), this);
        return SSL_set_fd(ssl.get(), fd) == 1;
    }

    // Empty text on success.
    std::string handshake() {
        if (!setUpTLS()) return "préparation TLS : " + sslErrorText();
        for (;;) {
            // SSL_get_error also looks at the thread's error queue, so a leftover entry could turn
            // a mere "want read" into a failure. The same clearing precedes the other TLS calls.
            ERR_clear_error();
            int r = SSL_accept(ssl.get());
            if (r == 1) return {};
            int error = SSL_get_error(ssl.get(), r);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
                    return "fermé pendant la poignée de main";
                continue;
            }
            // Tested before the general error text, which would not say which identity was
            // offered.
            if (unknownIdentity) return "identité de clé inconnue " + offeredIdentity;
            if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return "fin de flux pendant la poignée de main";
            return sslErrorText();
        }
    }

    enum class Step { more, wouldBlock, endOfStream, failed };

    // One non-blocking read, TLS or plain, reduced to a Step. `got` is nonzero only with
    // Step::more, and `failure` is filled only with Step::failed.
    Step readOnce(std::vector<std::uint8_t>& buffer, std::size_t& got, std::string& failure) {
        got = 0;
        if (ssl) {
            ERR_clear_error();
            int n = SSL_read(ssl.get(), buffer.data(), static_cast<int>(buffer.size()));
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                return Step::more;
            }
            int error = SSL_get_error(ssl.get(), n);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return Step::wouldBlock;
            if (error == SSL_ERROR_ZERO_RETURN) return Step::endOfStream;
            if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
                if (errno == 0) return Step::endOfStream;
                failure = std::strerror(errno);
                return Step::failed;
            }
            failure = sslErrorText();
            return Step::failed;
        }
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            return Step::more;
        }
        if (n == 0) return Step::endOfStream;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Step::wouldBlock;
        failure = std::strerror(errno);
        return Step::failed;
    }

    // False with `failure` set when the socket broke.
    bool flush(std::string& failure) {
        for (;;) {
            const std::uint8_t* data = nullptr;
            std::size_t size = 0;
            {
                std::lock_guard guard(lock);
                if (out.empty()) return true;
                // The pointer stays valid after unlocking: send() only appends, which does not
                // move existing deque elements, and removal happens on this thread. The write
                // itself thus never holds up a sender.
                data = out.front().data() + outOffset;
                size = out.front().size() - outOffset;
            }
            std::size_t written = 0;
            if (ssl) {
                ERR_clear_error();
                int n = SSL_write(ssl.get(), data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
                if (n <= 0) {
                    int error = SSL_get_error(ssl.get(), n);
                    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return true;
                    failure = sslErrorText();
                    return false;
                }
                written = static_cast<std::size_t>(n);
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
                // SIGPIPE that would end the process.
                ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return true;
                    failure = std::strerror(errno);
                    return false;
                }
                written = static_cast<std::size_t>(n);
            }
            std::lock_guard guard(lock);
            pending -= std::min(pending, written);
            outOffset += written;
            if (outOffset == out.front().size()) {
                out.pop_front();
                outOffset = 0;
            }
        }
    }

    void closeQuietly(bool alert) {
        if (ssl && alert) {
            ERR_clear_error();
            SSL_shutdown(ssl.get());
        }
        ::shutdown(fd, SHUT_RDWR);
    }

    // The thread's body: handshake if TLS, then poll, read and flush until the stream ends,
    // something fails or the owner closes. onHandshake is called before any data or close handler.
    void run() {
        setCurrentThreadName(threadName);
        if (tls) {
            std::string failure = handshake();
            if (tls->onHandshake) tls->onHandshake(failure, offeredIdentity);
            if (!failure.empty()) {
                bool owner;
                {
                    std::lock_guard guard(lock);
                    owner = closing;
                }
                if (!owner) end("échec : " + failure);
                closeQuietly(false);
                return;
            }
        }
        std::vector<std::uint8_t> buffer(readSize);
        std::optional<std::chrono::steady_clock::time_point> closingSince;
        for (;;) {
            bool wantWrite;
            {
                std::lock_guard guard(lock);
                // An abort leaves before flushing, so queued bytes are dropped. A plain close
                // stays until the queue is empty or flushLimit has passed since the loop first saw
                // it.
                if (aborting) break;
                wantWrite = !out.empty();
                if (closing) {
                    if (!closingSince) closingSince = std::chrono::steady_clock::now();
                    if (!wantWrite || std::chrono::steady_clock::now() - *closingSince > flushLimit) break;
                }
            }
            // POLLOUT is requested only with something to write; an idle socket is nearly always
            // writable and the loop would spin.
            pollfd fds[2] = {{fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}, {wake, POLLIN, 0}};
            // The short timeout lets a closing link notice flushLimit even when the peer has
            // stopped reading and no event arrives.
            int n = ::poll(fds, 2, 200);
            if (n < 0 && errno != EINTR) break;
            drainWake();
            if (n <= 0) continue;
            std::string failure;
            // Hang-ups and errors also go to the read, which tells an end of stream from a failure
            // and delivers bytes that arrived before it.
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                // Reading goes on until it would block, because bytes already inside the SSL
                // object do not make the descriptor readable and poll would not report them.
                Step step = Step::more;
                // A TLS record may hold more than one read's worth.
                while (step == Step::more) {
                    std::size_t got = 0;
                    step = readOnce(buffer, got, failure);
                    if (got == 0) continue;
                    DataHandler handler;
                    {
                        std::lock_guard guard(lock);
                        // Once the owner has closed, incoming bytes are still drained but no
                        // longer delivered.
                        if (closing || aborting) continue;
                        handler = onData;
                    }
                    if (handler) handler(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + got));
                }
                if (step == Step::endOfStream) {
                    end("fin de flux");
                    break;
                }
                if (step == Step::failed) {
                    end("lecture : " + failure);
                    break;
                }
            }
            if (!flush(failure)) {
                end("écriture : " + failure);
                break;
            }
        }
        bool alert;
        {
            std::lock_guard guard(lock);
            alert = !aborting;
            ended = true;
            // Dropping the handlers frees whatever they captured, even if the link object lives
            // on.
            onClosed = nullptr;
            onData = nullptr;
        }
        closeQuietly(alert);
    }
};

SocketLink::SocketLink(int descriptor, LinkKind kind, std::optional<Tls> tls)
    : kind_(kind), state_(std::make_shared<State>(descriptor, std::move(tls))) {}

// Does not wait for the thread, which may go on flushing with its own reference to the state.
SocketLink::~SocketLink() { close(); }

std::size_t SocketLink::pendingBytes() const {
    std::lock_guard guard(state_->lock);
    return state_->pending;
}

// Works once: a second call, or one after close(), is ignored and its handlers are dropped.
void SocketLink::open(DataHandler onData, CloseHandler onClosed) {
    {
        std::lock_guard guard(state_->lock);
        if (state_->opened || state_->closing) return;
        state_->opened = true;
        state_->onData = std::move(onData);
        state_->onClosed = std::move(onClosed);
    }
    {
        // Counted before the thread exists, so a waitForAll() right after open() cannot see zero
        // and return too early.
        std::lock_guard guard(runningMutex);
        ++running;
    }
    // The thread holds the state, so it may outlive this object.
    std::thread([state = state_] {
        state->run();
        std::lock_guard guard(runningMutex);
        --running;
        runningChanged.notify_all();
    }).detach();
}

void SocketLink::send(std::vector<std::uint8_t> bytes) {
    if (bytes.empty()) return;
    {
        std::lock_guard guard(state_->lock);
        if (state_->closing || state_->ended || state_->muted) return;
        // The size must be added before the move, which leaves `bytes` empty.
        state_->pending += bytes.size();
        state_->out.push_back(std::move(bytes));
    }
    state_->poke();
}

// Lets queued bytes go out first and does not call onClosed. Calling it again does nothing.
void SocketLink::close() {
    bool opened;
    {
        std::lock_guard guard(state_->lock);
        if (state_->closing) return;
        state_->closing = true;
        state_->onClosed = nullptr;
        opened = state_->opened;
    }
    // Without open() there is no thread to shut the socket down, so it happens here; the
    // descriptor itself is closed with the state.
    if (!opened) ::shutdown(state_->fd, SHUT_RDWR);
    state_->poke();
}

// Has no early return for a link already closing, so it can also cut short a close() that is still
// flushing.
void SocketLink::abort() {
    {
        std::lock_guard guard(state_->lock);
        state_->aborting = true;
        state_->closing = true;
        state_->onClosed = nullptr;
    }
    // No linger: the peer gets a reset, as from a screen whose network went away.
    linger hard{1, 0};
    ::setsockopt(state_->fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    state_->poke();
}

bool SocketLink::waitForAll(std::chrono::milliseconds limit) {
    std::unique_lock guard(runningMutex);
    return runningChanged.wait_for(guard, limit, [] { return running == 0; });
}

// Affects later send() calls only; what is already queued still goes out.
void SocketLink::setMuted(bool muted) {
    std::lock_guard guard(state_->lock);
    state_->muted = muted;
}

} // namespace kestrion::sim
