#pragma once

#include "kit/ResolvedConfig.h"
#include "platform/http/HttpClient.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrion {

// Where the configuration document lives and where its last good copy is
// cached. Always answers with a usable configuration: the fetched one, else
// the cache, else the built-in values. Keeps no state between calls.
class RemoteConfigStore final {
public:
    static constexpr std::size_t maxDocumentBytes = 65536;

    // No client given: libcurl.
    RemoteConfigStore(std::string url, std::optional<std::filesystem::path> cacheFile,
                      std::chrono::milliseconds timeout, std::shared_ptr<HttpClient> http = nullptr);

    // https://<configuration host>/config.json; empty when the build names no host.
    static std::string defaultURL();
    // <data folder>/config.json.
    static std::optional<std::filesystem::path> defaultCacheFile();

    const std::string& url() const { return url_; }
    const std::optional<std::filesystem::path>& cacheFile() const { return cacheFile_; }

    // No network.
    ResolvedConfig loadCache() const;
    // Blocks for at most the timeout; never fails.
    ResolvedConfig fetch() const;
    // Errors are ignored: the previous cache stays.
    void saveCache(std::string_view bytes) const;

private:
    std::string url_;
    std::optional<std::filesystem::path> cacheFile_;
    std::chrono::milliseconds timeout_;
    std::shared_ptr<HttpClient> http_;
};

} // namespace kestrion
