/*
 * Filters the analytics client's HTTP requests by host and port. The constructor splits the events
 * host once; a request that matches the result goes to a session made on first use, and any other
 * gets a cancelled response without reaching that session. One mutex guards the session and both
 * counters, and it is released before a request is performed or a refusal is logged, so a slow
 * answer does not hold up other callers.
 */
#include "Kestrion/measurement/AmplitudeGate.h"

#include "platform/http/CurlHttpClient.h"

#include <tuple>

namespace kestrion {

namespace {

// "host", "host:8443", "[::1]:8443" or a bare IPv6 address; a port that is not
// a number from 1 to 65535 leaves the whole text as the host, which no URL has.
std::pair<std::string, std::optional<int>> splitHostPort(const std::string& text) {
    std::string host = text;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string::npos) return {text, std::nullopt};
        // For "[::1]:8443", close is 4, so the host is the three characters "::1" and the port
        // text starts at index 6.
        host = text.substr(1, close - 1);
        if (close + 1 == text.size()) return {host, std::nullopt};
        if (text[close + 1] != ':') return {text, std::nullopt};
        port = text.substr(close + 2);
    } else {
        auto colon = text.find(':');
        // A second colon means a bare IPv6 address, whose last group must not be taken for a port.
        if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos) return {text, std::nullopt};
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return {text, std::nullopt};
    // The five-digit limit above keeps std::stoi from throwing: "99999" still converts and is then
    // turned down by the range check.
    int value = std::stoi(port);
    if (value < 1 || value > 65535) return {text, std::nullopt};
    return {host, value};
}

} // namespace

AmplitudeGate::AmplitudeGate(Mode mode, std::string eventsHost, std::shared_ptr<SystemLog> logger,
                             SessionFactory makeSession)
    : mode_(mode), eventsHost_(std::move(eventsHost)),
      makeSession_(makeSession ? std::move(makeSession)
                               : SessionFactory([] { return std::make_shared<CurlHttpClient>(); })),
      logger_(std::move(logger)) {
    std::tie(host_, port_) = splitHostPort(eventsHost_);
}

bool AmplitudeGate::passes(const std::string& url, const std::string& host) const {
    // An empty events host (a build that names none) lets nothing through.
    if (mode_ != Mode::eventsOnly || host_.empty() || host != host_) return false;
    // Without a named port, the host passes on whatever port the URL uses.
    return !port_ || urlPort(url) == port_;
}

HttpResponse AmplitudeGate::perform(const HttpRequest& request) {
    std::string host = urlHost(request.url);
    if (passes(request.url, host)) return openSession()->perform(request);
    {
        std::lock_guard guard(lock_);
        ++refusedCount_;
    }
    logger_->write("amplitude : requête refusée vers " + host);
    HttpResponse refused;
    refused.failure = HttpFailure::cancelled;
    refused.error = "cancelled";
    return refused;
}

std::shared_ptr<HttpClient> AmplitudeGate::openSession() {
    std::lock_guard guard(lock_);
    ++passedCount_;
    if (!session_) session_ = makeSession_();
    return session_;
}

std::size_t AmplitudeGate::passedCount() const {
    std::lock_guard guard(lock_);
    return passedCount_;
}

std::size_t AmplitudeGate::refusedCount() const {
    std::lock_guard guard(lock_);
    return refusedCount_;
}

} // namespace kestrion
