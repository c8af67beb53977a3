#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrion {

// Every setting of the analytics client, as one plain value.
struct AnalyticsConfiguration {
    std::string apiKey;
    int flushQueueSize = 30;
    std::chrono::milliseconds flushInterval{30000};
    std::string instanceName = "$default_instance";
    bool optOut = false;
    int logLevel = 2;
    std::optional<int> minIdLength;
    std::optional<std::string> partnerId;
    int flushMaxRetries = 6;
    bool useBatch = false;
    std::string serverZone = "US";
    std::optional<std::string> serverUrl;
    std::optional<std::string> plan;
    std::optional<std::string> ingestionMetadata;
    // Fields the client must not track.
    std::vector<std::string> disabledTrackingFields;
    bool enableCoppaControl = false;
    bool flushEventsOnClose = true;
    std::chrono::milliseconds minTimeBetweenSessions{300000};
    std::set<std::string> autocapture;
    std::chrono::milliseconds identifyBatchInterval{30000};
    // -1: no cap of the client's own; failed batches are still dropped after
    // their retries, so the queue cannot grow without end.
    int maxQueuedEventCount = -1;
    bool migrateLegacyData = true;
    bool offline = false;
    bool autocaptureRemoteConfig = false;
    bool enableDiagnostics = false;
    bool enableRequestBodyCompression = false;
    std::optional<std::string> userId;
    std::optional<std::string> deviceId;

    // Where batches go: the events host of the service.
    std::string eventsURL;
    // Where the queue and the device identifier are kept.
    std::filesystem::path storageFolder;
};

} // namespace kestrion
