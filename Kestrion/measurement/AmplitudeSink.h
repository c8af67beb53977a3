#pragma once

#include "Kestrion/measurement/AmplitudeGate.h"
#include "kit/TelemetrySink.h"
#include "platform/analytics/AnalyticsClient.h"

#include <memory>
#include <string>

namespace kestrion {

// The analytics client's settings for this program, from the project key and
// where the events go. Pure.
AnalyticsConfiguration amplitudeConfiguration(const std::string& apiKey, const std::string& eventsURL,
                                              const std::filesystem::path& storageFolder);

// Hands the hub's events and the one user property to the analytics client,
// whose HTTP client is the gate.
class AmplitudeSink final : public TelemetrySink {
public:
    // What the sink is built over; the defaults are the program's own.
    struct Environment {
        std::string eventsHost;                // the build's analytics host
        std::string eventsURL;                 // https://<eventsHost>/2/httpapi
        std::filesystem::path storageFolder;   // <data folder>/analytics
        std::shared_ptr<DispatchQueue> worker; // "kestrion.amplitude"
        std::shared_ptr<SystemLog> logger;     // "mesure"
        AmplitudeGate::SessionFactory makeSession;
        Clock* clock = nullptr;

        static Environment standard();
    };

    explicit AmplitudeSink(const std::string& apiKey) : AmplitudeSink(apiKey, Environment::standard()) {}
    AmplitudeSink(const std::string& apiKey, Environment environment);

    void send(const TelemetryEvent& event) override;
    void set(const TelemetryUserProperty& property) override;

    AnalyticsClient& amplitude() { return *amplitude_; }
    AmplitudeGate& gate() { return *gate_; }

private:
    std::shared_ptr<AmplitudeGate> gate_;
    std::unique_ptr<AnalyticsClient> amplitude_;
};

} // namespace kestrion
