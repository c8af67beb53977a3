/*
 * Runs one blocking HTTP exchange per call on a fresh curl handle and sorts the outcome into a
 * response or one kind of failure. Curl calls back into this code during the transfer: one
 * callback gathers the body and enforces the size limit, the other polls the caller's cancel flag.
 * The callbacks' state lives on the stack of the call, so separate calls share nothing but the
 * one-time global setup. The URL helpers lean on curl's own parser, so they read an address as the
 * transfer would.
 */
#include "platform/http/CurlHttpClient.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace kestrion {

namespace {

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlFree {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
    void operator()(char* p) const { curl_free(p); }
};

// What the body callback needs: where to append, how far it may grow, and whether it stopped the
// transfer itself.
struct Sink {
    std::string* body;
    std::optional<std::size_t> limit;
    bool overflowed = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    // The test comes before the append, so the body never passes the limit: with a limit of 100
    // and 90 bytes held, a chunk of 10 fits and one of 11 ends the transfer.
    if (sink->limit && sink->body->size() + n > *sink->limit) {
        sink->overflowed = true;
        return 0; // aborts the transfer at once
    }
    sink->body->append(data, n);
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancelled = static_cast<const std::atomic<bool>*>(user);
    return cancelled->load() ? 1 : 0; // non-zero aborts the transfer
}

} // namespace

void initialiseHttp() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpResponse CurlHttpClient::perform(const HttpRequest& request) {
    initialiseHttp();
    HttpResponse response;
    if (request.httpsOnly && !isHttpsUrl(request.url)) {
        response.failure = HttpFailure::transport;
        response.error = "the address is not HTTPS";
        return response;
    }
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) {
        response.failure = HttpFailure::transport;
        response.error = "no curl handle";
        return response;
    }
    CURL* c = easy.get();
    char errors[CURL_ERROR_SIZE] = {};
    // The body is written straight into the response, so a failure has to clear it again below.
    Sink sink{&response.body, request.maxBodyBytes};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    const char* protocols = request.httpsOnly ? "https" : "http,https";
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its timeouts, which would not work well in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connectTimeout.value_or(request.timeout).count()));
    // Curl writes here during the transfer; the buffer starts zeroed, so an empty first byte later
    // means no detail was given.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // This refuses a body whose announced length is too large before it is read; the body callback
    // covers answers that announce none. Curl takes 0 as no limit here, so a limit of 0 rests on
    // the callback alone.
    if (request.maxBodyBytes)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.maxBodyBytes));
    if (request.caFile) curl_easy_setopt(c, CURLOPT_CAINFO, request.caFile->c_str());
    if (request.cancelled) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
        // The cast only satisfies curl's untyped pointer; the callback reads the flag and never
        // writes it.
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(request.cancelled.get()));
        // Curl leaves the progress callback uncalled unless this is switched off.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // Curl keeps the pointer without copying, so the request's body must stay unchanged until
        // the transfer ends. The explicit size lets a body hold zero bytes.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        // This replaces only the method's name; the body, if there is one, is attached as for a
        // POST.
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        }
    }

    std::unique_ptr<curl_slist, ListFree> headers;
    auto add = [&](const std::string& line) {
        // Append returns the head of the list, or null on failure, when the old list stays valid.
        // Ownership is released before the reset, which would otherwise free the very nodes the
        // new head leads to.
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (next) {
            (void)headers.release();
            headers.reset(next);
        }
    };
    // No waiting for a "100 Continue" before a body is sent.
    add("Expect:");
    for (const auto& [name, value] : request.headers) {
        // A header line is ours to compose; a line break inside would start another.
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
            continue;
        add(name + ": " + value);
    }
    // The list is not copied either; it must outlive the transfer.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        // The flag is tested first because a callback that stops the transfer shows up in curl as
        // a plain write error, which would otherwise count as a transport failure.
        if (sink.overflowed || code == CURLE_FILESIZE_EXCEEDED) response.failure = HttpFailure::tooLarge;
        else if (code == CURLE_ABORTED_BY_CALLBACK) response.failure = HttpFailure::cancelled;
        else if (code == CURLE_OPERATION_TIMEDOUT) response.failure = HttpFailure::timeout;
        else response.failure = HttpFailure::transport;
        // curl's own words name the host at most, never the path or the body.
        response.error = errors[0] ? std::string(errors) : std::string(curl_easy_strerror(code));
        response.body.clear();
        return response;
    }
    // A 404 or a redirect also arrives here: the exchange worked, and judging the status is left
    // to the caller.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

std::string urlHost(const std::string& url) {
    std::unique_ptr<CURLU, UrlFree> handle(curl_url());
    if (!handle) return {};
    // Any scheme parses, so the host of a URL we would refuse is still logged.
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
    char* raw = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || !raw) return {};
    std::unique_ptr<char, CurlFree> host(raw);
    std::string out(host.get());
    // Curl keeps the brackets of an IPv6 address: "[::1]" becomes "::1".
    if (out.size() >= 2 && out.front() == '[' && out.back() == ']') out = out.substr(1, out.size() - 2);
    return out;
}

std::optional<int> urlPort(const std::string& url) {
    std::unique_ptr<CURLU, UrlFree> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* raw = nullptr;
    // The flag makes curl fill in the scheme's own port when the URL names none.
    if (curl_url_get(handle.get(), CURLUPART_PORT, &raw, CURLU_DEFAULT_PORT) != CURLUE_OK || !raw) return std::nullopt;
    std::unique_ptr<char, CurlFree> port(raw);
    int value = 0;
    for (const char* p = port.get(); *p; ++p) {
        // Checking before each multiplication keeps the value at or below 655359, so it cannot
        // overflow however long the text is. "70000" passes the loop and is refused after it.
        if (*p < '0' || *p > '9' || value > 65535) return std::nullopt;
        value = value * 10 + (*p - '0');
    }
    if (value <= 0 || value > 65535) return std::nullopt;
    return value;
}

bool isHttpsUrl(const std::string& url) {
    // The parser below would read "https:///x" as the host "x": the text itself
    // must name a host right after the scheme.
    static const std::string prefix = "https://";
    if (url.size() <= prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    }
    if (url[prefix.size()] == '/' || url[prefix.size()] == '?' || url[prefix.size()] == '#') return false;
    std::unique_ptr<CURLU, UrlFree> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* rawScheme = nullptr;
    char* rawHost = nullptr;
    const bool gotScheme = curl_url_get(handle.get(), CURLUPART_SCHEME, &rawScheme, 0) == CURLUE_OK;
    // Each string gets its owner at once, so it is freed whichever of the two lookups fails.
    std::unique_ptr<char, CurlFree> scheme(rawScheme);
    const bool gotHost = curl_url_get(handle.get(), CURLUPART_HOST, &rawHost, 0) == CURLUE_OK;
    std::unique_ptr<char, CurlFree> host(rawHost);
    return gotScheme && gotHost && scheme && host && std::string(scheme.get()) == "https" && host.get()[0] != '\0';
}

} // namespace kestrion
