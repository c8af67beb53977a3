#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrion {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The whole exchange, connection included.
    std::chrono::milliseconds timeout{5000};
    // The connection alone; the whole timeout when unset.
    std::optional<std::chrono::milliseconds> connectTimeout;
    // The answer is cut off as soon as its body passes this many bytes.
    std::optional<std::size_t> maxBodyBytes;
    // Refuse anything but an absolute https:// address with a host.
    bool httpsOnly = false;
    // Trust only this CA file instead of the system's.
    std::optional<std::filesystem::path> caFile;
    // Set from another thread, it ends the transfer within about a second.
    std::shared_ptr<const std::atomic<bool>> cancelled;
};

enum class HttpFailure {
    transport, // no connection, reset, TLS refused, bad URL or scheme
    timeout,
    tooLarge,
    cancelled, // refused before anything was sent, or stopped by the caller
};

struct HttpResponse {
    std::optional<HttpFailure> failure;
    long status = 0;
    std::string body;
    // Why it failed, for logs; never holds the URL or the body.
    std::string error;

    bool ok() const { return !failure; }
    bool success() const { return !failure && status >= 200 && status < 300; }
};

// One exchange at a time per call; implementations are safe from any thread.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual HttpResponse perform(const HttpRequest& request) = 0;
};

} // namespace kestrion
