#pragma once

#include "kit/TelemetrySink.h"
#include "platform/log/SystemLog.h"

#include <memory>
#include <string>

namespace kestrion {

// Writes events to the system log. Part of the kit's API for the screen app;
// this host never installs it.
class LogSink final : public TelemetrySink {
public:
    // The system log under "com.quillhaven.kestrion", category "mesure".
    LogSink();
    explicit LogSink(std::shared_ptr<SystemLog> logger) : logger_(std::move(logger)) {}

    void send(const TelemetryEvent& event) override;
    void set(const TelemetryUserProperty& property) override;

    // "événement <name> <key=value …>", pairs sorted by key.
    static std::string line(const TelemetryEvent& event);

private:
    std::shared_ptr<SystemLog> logger_;
};

} // namespace kestrion
