#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion {

// One HTTPS GET, blocking, on the caller's thread: TLS verified, HTTPS only
// (no other scheme, no redirect), no cookies, no netrc, and the body cut off
// as soon as it passes `maxBytes`.
struct HttpsRequest {
    std::string url;
    std::size_t maxBytes = 0;
    std::chrono::seconds timeout{60};
    // Trust only this CA file instead of the system's (tests with their own certificate).
    std::optional<std::filesystem::path> caFile;
    // Set from another thread, it ends the transfer within about a second.
    std::shared_ptr<const std::atomic<bool>> cancelled;
};

struct HttpsResponse {
    bool ok = false;         // a complete answer arrived (any status)
    long status = 0;
    std::vector<std::uint8_t> body;
    bool tooLarge = false;   // the body passed maxBytes and was dropped
    std::string problem;     // why it failed, when !ok
};

// True when the text is an absolute https:// address with a host.
bool isHttpsUrl(const std::string& url);

HttpsResponse httpsGet(const HttpsRequest& request);

} // namespace kestrion
