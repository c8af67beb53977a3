#pragma once

#include <chrono>
#include <cstddef>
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
    // The answer is cut off as soon as its body passes this many bytes.
    std::optional<std::size_t> maxBodyBytes;
};

enum class HttpFailure {
    transport,  // no connection, reset, TLS refused, bad URL or scheme
    timeout,
    tooLarge,
    cancelled,  // refused before anything was sent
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
