#pragma once

#include <cstdint>
#include <string>

namespace kestrion {

// One version offered by the feed.
struct UpdateItem {
    std::string displayVersion; // "1.3"
    std::string version;        // the build, compared against the running one: "130"
    std::string url;            // the archive, HTTPS only
    std::uint64_t length = 0;   // exact size of the archive in bytes
    std::string signature;      // base64 Ed25519 signature of the whole archive
    std::string notes;          // plain text shown in the window

    // "1.3 (130)": how log lines and the window name the update.
    std::string label() const { return displayVersion + " (" + version + ")"; }
};

} // namespace kestrion
