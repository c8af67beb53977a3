#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrion {

// Every setting the analytics client acts on, as one plain value. It has no
// batch endpoint, server zones, named instances, console log levels, partner
// or plan fields, automatic capture, diagnostics, body compression, COPPA mode
// or separate identify batching, so it takes no settings for them.
struct AnalyticsConfiguration {
    std::string apiKey;
    int flushQueueSize = 30;
    std::chrono::milliseconds flushInterval{30000};
    bool optOut = false;
    // A batch that failed this many times in a row is dropped.
    int flushMaxRetries = 6;
    // Fields the client must not track: left out of every event.
    std::vector<std::string> disabledTrackingFields;
    bool flushEventsOnClose = true;
    std::chrono::milliseconds minTimeBetweenSessions{300000};
    // -1: no count of its own; the queue still keeps to the client's ceiling
    // in bytes.
    int maxQueuedEventCount = -1;
    // Takes over the queue an older version stored (one JSON array).
    bool migrateLegacyData = true;
    // Queues without sending.
    bool offline = false;
    std::optional<std::string> userId;
    std::optional<std::string> deviceId;

    // Where batches go: the events host of the service.
    std::string eventsURL;
    // Where the queue and the device identifier are kept.
    std::filesystem::path storageFolder;
};

} // namespace kestrion
