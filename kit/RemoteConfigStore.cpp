/*
 * Resolves a configuration by falling through its sources: a failed step in fetch() returns
 * loadCache(), and a failed step there returns the built-in values. fetch() saves a download only
 * once it has decoded, for later calls to fall back on. The source stored with each result tells
 * the caller which step answered.
 */
#include "kit/RemoteConfigStore.h"

#include "platform/bundle/DataFolder.h"
#include "platform/http/CurlHttpClient.h"

#ifndef KESTRION_CONFIG_HOST
#define KESTRION_CONFIG_HOST ""
#endif

namespace kestrion {

RemoteConfigStore::RemoteConfigStore(std::string url, std::optional<std::filesystem::path> cacheFile,
                                     std::chrono::milliseconds timeout, std::shared_ptr<HttpClient> http)
    : url_(std::move(url)), cacheFile_(std::move(cacheFile)), timeout_(timeout),
      http_(http ? std::move(http) : std::make_shared<CurlHttpClient>()) {}

std::string RemoteConfigStore::defaultURL() {
    static const std::string host = KESTRION_CONFIG_HOST;
    if (host.empty()) return {};
    return "https://" + host + "/config.json";
}

std::optional<std::filesystem::path> RemoteConfigStore::defaultCacheFile() { return dataFolder() / "config.json"; }

ResolvedConfig RemoteConfigStore::loadCache() const {
    if (!cacheFile_) return ResolvedConfig::builtIn();
    auto bytes = readFileLimited(*cacheFile_, maxDocumentBytes);
    if (!bytes) return ResolvedConfig::builtIn();
    // The file may have changed since it was saved, so it is decoded as strictly as a download.
    auto config = RemoteConfig::decode(*bytes);
    if (!config) return ResolvedConfig::builtIn();
    return {std::move(*config), ConfigSource::cache};
}

ResolvedConfig RemoteConfigStore::fetch() const {
    // A build without a configuration host reaches nothing.
    if (url_.empty()) return loadCache();
    HttpRequest request;
    request.url = url_;
    request.timeout = timeout_;
    request.maxBodyBytes = maxDocumentBytes;
    request.httpsOnly = true;
    HttpResponse response = http_->perform(request);
    // Any other status, even a successful 204, falls back to the cache.
    if (!response.ok() || response.status != 200) return loadCache();
    auto config = RemoteConfig::decode(response.body);
    if (!config) return loadCache();
    // Saving after the decode keeps a malformed 200 reply from replacing the last good copy.
    saveCache(response.body);
    return {std::move(*config), ConfigSource::remote};
}

void RemoteConfigStore::saveCache(std::string_view bytes) const {
    if (!cacheFile_) return;
    (void)writeFileAtomically(*cacheFile_, bytes, 0600, 0700);
}

} // namespace kestrion
