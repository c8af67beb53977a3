#pragma once

#include "platform/http/HttpClient.h"
#include "platform/log/SystemLog.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrion {

// The analytics client's only way to the network: requests to the service's
// events host pass (exact, case-sensitive host match; when the host is given
// as "host:port", the port the URL reaches must be that one too); every other
// request is refused, counted and logged, and nothing of it is sent. Redirects are
// never followed, so an answer cannot send events or the key elsewhere.
class AmplitudeGate final : public HttpClient {
public:
    enum class Mode { eventsOnly, closed };
    using SessionFactory = std::function<std::shared_ptr<HttpClient>()>;

    // No factory: libcurl.
    AmplitudeGate(Mode mode, std::string eventsHost, std::shared_ptr<SystemLog> logger,
                  SessionFactory makeSession = nullptr);

    HttpResponse perform(const HttpRequest& request) override;

    // Counts a passing request; the session is made on the first.
    std::shared_ptr<HttpClient> openSession();

    std::size_t passedCount() const;
    std::size_t refusedCount() const;
    const std::string& eventsHost() const { return eventsHost_; }

private:
    bool passes(const std::string& url, const std::string& host) const;

    const Mode mode_;
    const std::string eventsHost_;
    // eventsHost_ taken apart: the host without brackets, and the port if named.
    std::string host_;
    std::optional<int> port_;
    SessionFactory makeSession_;
    mutable std::mutex lock_;
    std::shared_ptr<HttpClient> session_;
    std::size_t passedCount_ = 0;
    std::size_t refusedCount_ = 0;
    std::shared_ptr<SystemLog> logger_;
};

} // namespace kestrion
