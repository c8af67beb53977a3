/*
 * Formats telemetry events and user properties as text and hands them to the system log. Building
 * the text in line is kept apart from writing it, so the format can be had without a log.
 */
#include "kit/LogSink.h"

namespace kestrion {

LogSink::LogSink() : logger_(std::make_shared<SyslogSystemLog>("com.quillhaven.kestrion", "mesure")) {}

std::string LogSink::line(const TelemetryEvent& event) {
    std::string out = "événement " + event.name() + " ";
    bool first = true;
    for (const auto& [key, value] : event.properties()) {
        if (!first) out += ' ';
        first = false;
        out += key;
        out += '=';
        // The first type that matches wins; flags are spelled out as words, not as 1 or 0.
        if (auto* t = value.asText()) out += *t;
        else if (auto* f = value.asFlag()) out += *f ? "true" : "false";
        else if (auto* n = value.asNumber()) out += std::to_string(*n);
    }
    return out;
}

void LogSink::send(const TelemetryEvent& event) { logger_->write(line(event)); }

void LogSink::set(const TelemetryUserProperty& property) {
    logger_->write("propriété config_version=" + std::to_string(property.version));
}

} // namespace kestrion
