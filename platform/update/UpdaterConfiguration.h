#pragma once

#include "platform/update/ArchiveUnpacker.h"
#include "platform/update/InstallFolder.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrion {

struct UpdaterConfiguration {
    std::string feedUrl;   // HTTPS; empty: the build names no feed
    std::string publicKey; // base64 Ed25519 key; empty: none
    std::chrono::seconds checkInterval{86400};
    std::string currentVersion;                  // the running build, compared with the feed's "version"
    std::optional<InstallFolder> installFolder;  // none: not a folder of ours to swap
    std::filesystem::path personalRoot;          // the home folder
    std::optional<std::filesystem::path> caFile; // tests only: trust this CA alone
    std::size_t maxFeedBytes = 1u << 20;
    std::uint64_t maxArchiveBytes = 512ull << 20;
    UnpackLimits unpackLimits;

    // The build's settings (feed, key, interval), the running program's install
    // folder and the home folder.
    static UpdaterConfiguration fromBuild(std::string currentVersion);
};

// "86400" → 86400 s; empty or not a positive whole number → a day.
std::chrono::seconds parseCheckInterval(const std::string& text);

} // namespace kestrion
