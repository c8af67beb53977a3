/*
 * Builds the analytics client on top of the gate and turns the hub's events into the client's own
 * property values. The client's HTTP client is the gate, so the host rule applies to what it sends
 * through it.
 */
#include "Kestrion/measurement/AmplitudeSink.h"

#include "Kestrion/measurement/MeasurementEndpoints.h"
#include "platform/bundle/DataFolder.h"
#include "platform/dispatch/SerialQueue.h"

namespace kestrion {

AnalyticsConfiguration amplitudeConfiguration(const std::string& apiKey, const std::string& eventsURL,
                                              const std::filesystem::path& storageFolder) {
    // The durations are in milliseconds: a flush interval of 30 s and five minutes between
    // sessions.
    AnalyticsConfiguration c;
    c.apiKey = apiKey;
    c.flushQueueSize = 30;
    c.flushInterval = std::chrono::milliseconds(30000);
    c.optOut = false;
    c.flushMaxRetries = 6;
    c.disabledTrackingFields = {"ip_address", "city", "region", "dma", "country", "carrier", "idfv"};
    c.flushEventsOnClose = true;
    c.minTimeBetweenSessions = std::chrono::milliseconds(300000);
    c.maxQueuedEventCount = -1;
    c.migrateLegacyData = true;
    c.offline = false;
    c.userId = std::nullopt;
    c.deviceId = std::nullopt;
    c.eventsURL = eventsURL;
    c.storageFolder = storageFolder;
    return c;
}

AmplitudeSink::Environment AmplitudeSink::Environment::standard() {
    Environment e;
    e.eventsHost = analyticsEventsHost();
    e.eventsURL = e.eventsHost.empty() ? std::string() : "https://" + e.eventsHost + "/2/httpapi";
    e.storageFolder = dataFolder() / "analytics";
    e.worker = SerialQueue::create("kestrion.amplitude");
    e.logger = measurementLogger();
    return e;
}

AmplitudeSink::AmplitudeSink(const std::string& apiKey, Environment env)
    : gate_(std::make_shared<AmplitudeGate>(AmplitudeGate::Mode::eventsOnly, env.eventsHost, env.logger,
                                            std::move(env.makeSession))),
      amplitude_(std::make_unique<AnalyticsClient>(amplitudeConfiguration(apiKey, env.eventsURL, env.storageFolder),
                                                   gate_, env.worker, env.logger,
                                                   env.clock ? *env.clock : systemClock())) {}

void AmplitudeSink::send(const TelemetryEvent& event) {
    AnalyticsProperties properties;
    for (const auto& [key, value] : event.properties())
        std::visit([&](const auto& v) { properties[key] = AnalyticsValue(v); }, value.storage());
    amplitude_->track(event.name(), properties);
}

void AmplitudeSink::set(const TelemetryUserProperty& property) {
    amplitude_->identify({{"config_version", AnalyticsValue(property.version)}});
}

} // namespace kestrion
