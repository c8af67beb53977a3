#include "engine/tls/support/TlsPskServer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrion::testing {

namespace {

// Carries what serverPsk() needs, since OpenSSL calls it as a plain function with no server
// object. The pointers borrow members of the server, and the instance lives on the stack of
// serveTLS() for one connection.
struct ServerContext {
    TlsPskServer::Options* options;
    std::mutex* mutex;
    std::vector<std::string>* identities;
};

// The slot number is reserved on the first call and reused afterwards. Several servers can share
// it, because each SSL_CTX stores its own pointer in that slot.
int contextIndex() {
    static int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// OpenSSL calls this during the handshake, once the client has named its identity. The result is
// the key's length in bytes: a 32-byte key is copied to `psk` and gives 32, provided `maxPsk` is
// at least that.
unsigned int serverPsk(SSL* ssl, const char* identity, unsigned char* psk, unsigned int maxPsk) {
    auto* context = static_cast<ServerContext*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextIndex()));
    if (!context || !identity) return 0;
    {
        // The identity is recorded before the lookup, so unknown ones show up in identitiesSeen()
        // too. The lock is needed because a test may be copying the list at that moment.
        std::lock_guard lock(*context->mutex);
        context->identities->push_back(identity);
    }
    auto found = context->options->keys.find(identity);
    // Zero makes OpenSSL answer with the unknown_psk_identity alert.
    if (found == context->options->keys.end() || found->second.size() > maxPsk) return 0;
    std::memcpy(psk, found->second.data(), found->second.size());
    return static_cast<unsigned int>(found->second.size());
}

// send() may take just a part: if 60 of 100 bytes go, `data` moves on by 60 and 40 remain for the
// next turn. A size of zero succeeds without a call.
bool writeAllRaw(int descriptor, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        auto n = ::send(descriptor, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

TlsPskServer::TlsPskServer(Options options) : options_(std::move(options)) {
    // OpenSSL writes with write(2) on both ends: a peer that has gone would end
    // the test process, so it ignores SIGPIPE as every executable of ours does.
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe(stopPipe_) != 0) throw std::runtime_error("pipe");
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0) {
        throw std::runtime_error("listen");
    }
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
}

TlsPskServer::~TlsPskServer() {
    (void)!::write(stopPipe_[1], "x", 1);
    // The byte in the pipe is not read back, so the pipe stays readable and stops first the
    // connection loop, then run(). The descriptors are closed after the join because the thread
    // polls them until then.
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::vector<std::string> TlsPskServer::identitiesSeen() const {
    std::lock_guard lock(mutex_);
    return identities_;
}

// Filled by the silent and notTLS behaviours, and by greetAndKeep over TLS. The bytes of
// successive connections follow one another with no mark between them.
std::vector<std::uint8_t> TlsPskServer::rawReceived() const {
    std::lock_guard lock(mutex_);
    return raw_;
}

// Waits without a time limit. True means that the descriptor has something to report, which
// includes the peer's end or an error, so the caller's read finds out which. When the stop pipe is
// ready as well, stopping wins.
bool TlsPskServer::waitReadable(int descriptor) {
    pollfd fds[2] = {{descriptor, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    for (;;) {
        int n = ::poll(fds, 2, -1);
        // A signal handled during poll() is no reason to drop the connection, so the wait starts
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[1].revents) return false;
        return true;
    }
}

void TlsPskServer::run() {
    for (;;) {
        if (!waitReadable(listener_)) return;
        int descriptor = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0) continue;
        int on = 1;
        ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // A stuck client must not keep the test from ending.
        timeval limit{10, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Counted before serving, so a client that fails the handshake or says nothing is
        // included.
        ++connections_;
        serve(descriptor);
        ::close(descriptor);
    }
}

void TlsPskServer::serve(int descriptor) {
    // Two behaviours take the raw path even with `tls` set: what they need is the client's bytes
    // as they arrive, before a TLS library has consumed them.
    if (options_.tls && options_.behaviour != Behaviour::silent && options_.behaviour != Behaviour::notTLS) {
        serveTLS(descriptor);
    } else {
        serveRaw(descriptor);
    }
}

void TlsPskServer::serveRaw(int descriptor) {
    std::uint8_t buffer[64 * 1024];
    bool answered = false;
    // Only the sending side is shut, so the client sees the end of the stream while the loop below
    // goes on reading until the client ends too.
    if (options_.behaviour == Behaviour::sendThenClose) {
        writeAllRaw(descriptor, options_.payload.data(), options_.payload.size());
        ::shutdown(descriptor, SHUT_WR);
    }
    for (;;) {
        if (!waitReadable(descriptor)) return;
        auto n = ::recv(descriptor, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // Zero is the peer's orderly end. A negative result, such as a reset, ends the
            // connection without being counted.
            if (n == 0) ++cleanEnds_;
            return;
        }
        bytesReceived_ += static_cast<std::size_t>(n);
        if (options_.behaviour == Behaviour::silent || options_.behaviour == Behaviour::notTLS) {
            std::lock_guard lock(mutex_);
            raw_.insert(raw_.end(), buffer, buffer + n);
        }
        if (options_.behaviour == Behaviour::echo && !writeAllRaw(descriptor, buffer, static_cast<std::size_t>(n))) {
            return;
        }
        // The flag keeps it to one answer, even when the client's first message arrives in several
        // reads.
        if (options_.behaviour == Behaviour::notTLS && !answered) {
            static const char text[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
            writeAllRaw(descriptor, reinterpret_cast<const std::uint8_t*>(text), sizeof text - 1);
            answered = true;
        }
    }
}

void TlsPskServer::serveTLS(int descriptor) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
    // SSL_CTX_set_cipher_list() has no effect on TLS 1.3 suites, so both bounds are pinned to 1.2
    // to leave the PSK suite as the sole choice.
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(context.get(), "PSK-AES128-GCM-SHA256");
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(context.get(), SSL_MODE_AUTO_RETRY);
    if (!options_.hint.empty()) SSL_CTX_use_psk_identity_hint(context.get(), options_.hint.c_str());
    ServerContext shared{&options_, &mutex_, &identities_};
    SSL_CTX_set_ex_data(context.get(), contextIndex(), &shared);
    SSL_CTX_set_psk_server_callback(context.get(), &serverPsk);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
    SSL_set_fd(ssl.get(), descriptor);
    // SSL_accept() watches its own socket alone. Waiting here first lets the destructor stop a
    // connection whose client has not said anything yet.
    if (!waitReadable(descriptor)) return;
    if (SSL_accept(ssl.get()) != 1) return;

    if (options_.behaviour == Behaviour::sendThenClose) {
        SSL_write(ssl.get(), options_.payload.data(), static_cast<int>(options_.payload.size()));
        SSL_shutdown(ssl.get());
        return;
    }
    if (options_.behaviour == Behaviour::greetAndKeep &&
        SSL_write(ssl.get(), options_.payload.data(), static_cast<int>(options_.payload.size())) <= 0) {
        return;
    }
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        // Bytes already decrypted sit inside the SSL object, where poll() cannot see them. Without
        // the SSL_pending() check the loop could wait for new traffic while data is still there to
        // read.
        if (SSL_pending(ssl.get()) == 0 && !waitReadable(descriptor)) return;
        int n = SSL_read(ssl.get(), buffer.data(), static_cast<int>(buffer.size()));
        if (n <= 0) {
            if (SSL_get_error(ssl.get(), n) == SSL_ERROR_ZERO_RETURN) ++cleanEnds_;
            return;
        }
        bytesReceived_ += static_cast<std::size_t>(n);
        if (options_.behaviour == Behaviour::greetAndKeep) {
            std::lock_guard lock(mutex_);
            raw_.insert(raw_.end(), buffer.begin(), buffer.begin() + n);
        }
        if (options_.behaviour == Behaviour::echo) {
            int offset = 0;
            while (offset < n) {
                int written = SSL_write(ssl.get(), buffer.data() + offset, n - offset);
                if (written <= 0) return;
                offset += written;
            }
        }
    }
}

// The socket is bound but does not listen. The system picks a free port, which is read back before
// the socket is closed; the refusal holds as long as nothing else binds that port.
std::uint16_t refusedPort() {
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(descriptor);
    return ntohs(address.sin_port);
}

} // namespace kestrion::testing
