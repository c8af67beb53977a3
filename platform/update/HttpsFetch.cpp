/*
 * Performs one blocking HTTPS GET through libcurl and returns the outcome as a value instead of
 * throwing. The address is checked as text and by curl's parser before a transfer handle is made.
 * During the transfer curl calls back into receive, which fills the response body under a size
 * cap, and into progress, which polls the caller's cancel flag. The result is then sorted into too
 * large, cancelled, failed or complete, and the body is emptied in every case but the last.
 */
#include "platform/update/HttpsFetch.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace kestrion {

namespace {

using CurlPtr = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlUrlPtr = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// What receive needs during a transfer. `body` points into the caller's response, so that object
// must outlive curl_easy_perform.
struct Sink {
    std::vector<std::uint8_t>* body;
    std::size_t maxBytes;
    bool tooLarge = false;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    // Tested before the bytes are appended, so the body never grows past the cap: with maxBytes
    // 100 and 90 held, a block of 10 is kept and one of 11 ends the transfer.
    if (sink->body->size() + n > sink->maxBytes) {
        sink->tooLarge = true;
        return 0; // ends the transfer with CURLE_WRITE_ERROR
    }
    sink->body->insert(sink->body->end(), data, data + n);
    return n;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancelled = static_cast<const std::atomic<bool>*>(user);
    // A nonzero return makes curl stop with CURLE_ABORTED_BY_CALLBACK, which httpsGet reports as a
    // cancellation.
    return cancelled->load() ? 1 : 0;
}

void initialiseOnce() {
    static std::once_flag once;
    // curl_global_init must not race with itself, so threads arriving together wait here until the
    // first has finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

bool isHttpsUrl(const std::string& url) {
    // The parser below would read "https:///x" as the host "x": the text itself
    // must name a host right after the scheme.
    static const std::string prefix = "https://";
    if (url.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    if (url[prefix.size()] == '/' || url[prefix.size()] == '?' || url[prefix.size()] == '#') return false;
    CurlUrlPtr handle(curl_url(), &curl_url_cleanup);
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool ok = false;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        ok = std::string(scheme) == "https" && host[0] != '\0';
    }
    // Either pointer may still be null when a getter failed; curl_free accepts that.
    curl_free(scheme);
    curl_free(host);
    return ok;
}

HttpsResponse httpsGet(const HttpsRequest& request) {
    HttpsResponse response;
    if (!isHttpsUrl(request.url)) {
        response.problem = "the address is not HTTPS";
        return response;
    }
    initialiseOnce();
    CurlPtr curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        response.problem = "no transfer handle";
        return response;
    }
    Sink sink{&response.body, request.maxBytes};
    char errorText[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect is not followed: a 302 comes back as a complete answer with that status.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    // Keeps curl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
    // Refuses an announced size over the cap before the body is read; receive still covers answers
    // that announce none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &receive);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Kestrion updater");
    if (request.caFile) curl_easy_setopt(c, CURLOPT_CAINFO, request.caFile->c_str());
    if (request.cancelled) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &progress);
        // The option takes a plain void*, hence the cast; progress only reads the flag.
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.cancelled.get()));
        // curl leaves the progress callback uncalled unless this is switched off.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode result = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    // Looked at before the general failure below, because a stop by receive reaches us as a mere
    // write error.
    if (sink.tooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        response.tooLarge = true;
        response.body.clear();
        response.problem = "the answer is larger than " + std::to_string(request.maxBytes) + " bytes";
        return response;
    }
    if (result == CURLE_ABORTED_BY_CALLBACK) {
        response.body.clear();
        response.problem = "the transfer was cancelled";
        return response;
    }
    if (result != CURLE_OK) {
        response.body.clear();
        // curl does not fill the buffer for every error, so the code's general text stands in.
        response.problem = errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(result));
        return response;
    }
    response.ok = true;
    return response;
}

} // namespace kestrion
