#pragma once

#include "platform/analytics/AnalyticsConfiguration.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/http/HttpClient.h"
#include "platform/log/SystemLog.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace kestrion {

using AnalyticsValue = std::variant<std::string, bool, std::int64_t>;
using AnalyticsProperties = std::map<std::string, AnalyticsValue>;

// A small product-analytics client: events queue on its worker, appended one
// line each to a file of the storage folder, and go as one JSON POST a batch
// over HTTPS through the HTTP client it was given (its only way to the
// network). Flushes at the queue size, on its interval, on request and at
// close; after a failure the automatic flushes wait, longer at each failure.
// The queue keeps to the configuration's count and to a ceiling in bytes.
class AnalyticsClient final {
public:
    AnalyticsClient(AnalyticsConfiguration configuration, std::shared_ptr<HttpClient> http,
                    std::shared_ptr<DispatchQueue> worker, std::shared_ptr<SystemLog> log,
                    Clock& clock = systemClock());
    // Flushes what is queued when the configuration says so, waiting at most 2 s.
    ~AnalyticsClient();

    void track(const std::string& eventType, const AnalyticsProperties& properties);
    // A plain set of user properties.
    void identify(const AnalyticsProperties& set);
    void flush();
    // Flushes and waits for the answer, at most `bound`; false when it was not in.
    bool flushAndWait(std::chrono::milliseconds bound);

    // Made (or loaded) on the worker; none until then.
    std::optional<std::string> deviceId() const;
    const AnalyticsConfiguration& configuration() const;

    static constexpr std::size_t maxBatchEvents = 1000;
    // The queue's ceiling, whatever the configured count.
    static constexpr std::size_t maxQueuedBytes = 4u << 20;
    static constexpr std::chrono::milliseconds maxRetryDelay{3600 * 1000};

private:
    struct Core;
    std::shared_ptr<Core> core_;
    std::unique_ptr<RepeatingTimer> timer_;
};

} // namespace kestrion
