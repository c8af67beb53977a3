#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kestrion::testing {

// A loopback HTTPS server for the updater's tests, on OpenSSL, with a
// certificate for 127.0.0.1 that it makes itself. It serves fixed answers by
// path, one connection at a time.
class HttpsTestServer {
public:
    struct Answer {
        int status = 200;
        std::vector<std::uint8_t> body;
        // Announce the whole body but close after this many bytes (a cut download).
        std::optional<std::size_t> cutAfter;
        // Read the request, then answer nothing until the server ends.
        bool stall = false;
    };

    HttpsTestServer();
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    void serve(const std::string& path, Answer answer);
    void serve(const std::string& path, const std::string& text);
    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:<port><path>"
    std::string url(const std::string& path) const;
    // The PEM file of the certificate, to trust it alone.
    const std::filesystem::path& caFile() const { return caFile_; }
    // How many GETs reached a path.
    int requests(const std::string& path) const;
    int connections() const { return connections_.load(); }

private:
    void run();
    void handle(int descriptor);

    struct Tls;
    std::unique_ptr<Tls> tls_;
    std::filesystem::path folder_;
    std::filesystem::path caFile_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Answer> answers_;
    std::map<std::string, int> requests_;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

} // namespace kestrion::testing
