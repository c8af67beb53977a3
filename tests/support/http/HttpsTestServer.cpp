/*
 * Runs a one-thread TLS server inside the test process. The constructor makes a self-signed
 * certificate, saves it as a PEM file for clients to trust, opens the listener and starts the
 * thread last. That thread waits on the listener and a stop pipe together, and takes one
 * connection from handshake to answer before it accepts the next. Answers and request counts are
 * shared with the test's threads under one mutex, so answers may be added while the server runs.
 * The destructor signals the pipe and joins the thread before it releases what the thread uses.
 */
#include "support/http/HttpsTestServer.h"
#include "support/http/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace kestrion::testing {

namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;
using CtxPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
using SslPtr = std::unique_ptr<SSL, decltype(&SSL_free)>;

void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Issuer and subject are the same certificate because it signs itself.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("extension");
    // The certificate takes a copy, placed last by -1, so the extension is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

} // namespace

struct HttpsTestServer::Tls {
    PkeyPtr key{nullptr, &EVP_PKEY_free};
    X509Ptr cert{nullptr, &X509_free};
    CtxPtr ctx{nullptr, &SSL_CTX_free};
};

HttpsTestServer::HttpsTestServer() : tls_(std::make_unique<Tls>()) {
    // Without this, writing to a client that has already left could kill the whole test process.
    // The setting is process-wide and outlasts the server.
    std::signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/kestrion-https-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    folder_ = pattern;

    tls_->key.reset(EVP_EC_gen("P-256"));
    tls_->cert.reset(X509_new());
    X509* cert = tls_->cert.get();
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from an hour ago until a day ahead, so a small clock difference does not matter.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, tls_->key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    addExtension(cert, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, NID_subject_alt_name, "IP:127.0.0.1");
    // The signature covers all the fields set above, so it has to come after them.
    X509_sign(cert, tls_->key.get(), EVP_sha256());

    caFile_ = folder_ / "ca.pem";
    FILE* f = std::fopen(caFile_.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);

    tls_->ctx.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate(tls_->ctx.get(), cert);
    SSL_CTX_use_PrivateKey(tls_->ctx.get(), tls_->key.get());

    const LoopbackListener listener = listenOnLoopback(8, "https test server");
    listener_ = listener.fd;
    port_ = listener.port;
    if (::pipe(stopPipe_) != 0) throw std::runtime_error("pipe");
    // run() reads the context, the listener and the pipe, so the thread starts once they are
    // ready.
    thread_ = std::thread([this] { run(); });
}

HttpsTestServer::~HttpsTestServer() {
    // Nobody reads this byte, so the pipe stays readable and wakes both a stalled handle() and the
    // loop in run() after it.
    char b = 1;
    (void)!::write(stopPipe_[1], &b, 1);
    // The thread may be polling these descriptors until it ends, so they are closed after the
    // join.
    thread_.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

void HttpsTestServer::serve(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    // A second answer for the same path replaces the first.
    answers_[path] = std::move(answer);
}

void HttpsTestServer::serve(const std::string& path, const std::string& text) {
    Answer a;
    a.body.assign(text.begin(), text.end());
    serve(path, std::move(a));
}

std::string HttpsTestServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

int HttpsTestServer::requests(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
}

void HttpsTestServer::run() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Stopping goes first: a connection still waiting in the queue is then not served.
        if (fds[1].revents) return;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        // Counted before the handshake, so a client that rejects the certificate adds a connection
        // but no request.
        ++connections_;
        handle(fd);
        ::close(fd);
    }
}

void HttpsTestServer::handle(int descriptor) {
    SslPtr ssl(SSL_new(tls_->ctx.get()), &SSL_free);
    SSL_set_fd(ssl.get(), descriptor);
    if (SSL_accept(ssl.get()) != 1) return;
    std::string request;
    char buffer[4096];
    // Reads up to the blank line that ends the headers, or about 64 KiB without one. A request
    // body is not looked at.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
        if (n <= 0) return;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    std::string path;
    if (request.rfind("GET ", 0) == 0) {
        // "GET /a HTTP/1.1" has its second space at 6, so two characters from 4 give "/a". Other
        // methods leave the path empty and are counted under "".
        const auto end = request.find(' ', 4);
        path = request.substr(4, end == std::string::npos ? std::string::npos : end - 4);
    }
    Answer answer;
    answer.status = 404;
    {
        std::lock_guard lock(mutex_);
        ++requests_[path];
        // Copied under the lock, so a slow or stalled client does not block serve() or requests().
        // An unknown path keeps the 404.
        if (auto it = answers_.find(path); it != answers_.end()) answer = it->second;
    }
    if (answer.stall) {
        pollfd stop{stopPipe_[0], POLLIN, 0};
        ::poll(&stop, 1, -1);
        return;
    }
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) +
                       " X\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    SSL_write(ssl.get(), head.data(), static_cast<int>(head.size()));
    // The header above gives the full size even for a cut: with a body of 100 and a cut after 40,
    // it announces 100 and 40 are sent.
    std::size_t toSend = answer.cutAfter ? std::min(*answer.cutAfter, answer.body.size()) : answer.body.size();
    std::size_t sent = 0;
    while (sent < toSend) {
        const int n = SSL_write(ssl.get(), answer.body.data() + sent,
                                static_cast<int>(std::min<std::size_t>(toSend - sent, 16384)));
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
    SSL_shutdown(ssl.get());
}

} // namespace kestrion::testing
