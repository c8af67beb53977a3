/*
 * Filters HTTP requests by host before any session is touched. A request that passes is counted,
 * then sent through one lazily made session; a refused one is counted, logged and answered locally
 * as cancelled. The lock guards the session and both counters.
 */
#include "Kestrion/measurement/AmplitudeGate.h"

#include "platform/http/CurlHttpClient.h"

namespace kestrion {

AmplitudeGate::AmplitudeGate(Mode mode, std::string eventsHost, std::shared_ptr<SystemLog> logger,
                             SessionFactory makeSession)
    : mode_(mode), eventsHost_(std::move(eventsHost)),
      makeSession_(makeSession ? std::move(makeSession)
                               : SessionFactory([] { return std::make_shared<CurlHttpClient>(); })),
      logger_(std::move(logger)) {}

HttpResponse AmplitudeGate::perform(const HttpRequest& request) {
    std::string host = urlHost(request.url);
    // An empty events host (a build that names none) lets nothing through.
    bool passes = mode_ == Mode::eventsOnly && !eventsHost_.empty() && host == eventsHost_;
    // openSession releases the lock before the request runs, so a slow transfer does not block the
    // counters. The count rises whatever the outcome.
    if (passes) return openSession()->perform(request);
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
    // Made under the lock, so simultaneous first requests share one session.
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
