/*
 * Fills the updater's configuration from build constants and the running program's surroundings,
 * turning the interval from text into seconds.
 */
#include "platform/update/UpdaterConfiguration.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/update/UpdateBuildSettings.h"

#include <charconv>

namespace kestrion {

std::chrono::seconds parseCheckInterval(const std::string& text) {
    long long seconds = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, seconds);
    // The whole text must be one number: "3600s" stops before the "s", so ptr is not end and a day
    // is used, as it is for a number too large for long long.
    if (text.empty() || ec != std::errc() || ptr != end || seconds <= 0) return std::chrono::seconds(86400);
    return std::chrono::seconds(seconds);
}

UpdaterConfiguration UpdaterConfiguration::fromBuild(std::string currentVersion) {
    UpdaterConfiguration c;
    c.feedUrl = build::updateFeedUrl;
    c.publicKey = build::updatePublicKey;
    c.checkInterval = parseCheckInterval(build::updateInterval);
    c.currentVersion = std::move(currentVersion);
    c.installFolder = InstallFolder::ofRunningProgram();
    c.personalRoot = homeFolder();
    return c;
}

} // namespace kestrion
