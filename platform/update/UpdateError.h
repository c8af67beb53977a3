#pragma once

#include <optional>
#include <string>

namespace kestrion {

// A failure of the updater: an English description for people, a domain and a
// numeric code for logs, and for "no update found" the reason number.
struct UpdateError {
    std::string description;
    std::string domain = "kestrion.updater";
    int code = 0;
    std::optional<int> reason;

    // "<description> (<domain> <code>)"
    std::string text() const { return description + " (" + domain + " " + std::to_string(code) + ")"; }
};

// Codes of the updater's errors.
enum class UpdateErrorCode : int {
    notConfigured = 1, // no feed or no key in this build
    notHttps = 2,      // a feed or archive address that is not HTTPS
    badPublicKey = 3,
    feedUnreachable = 4,
    feedInvalid = 5,
    noUpdate = 6,
    downloadFailed = 7,
    signatureInvalid = 8,
    unpackFailed = 9,
    installFailed = 10,
    notOwnInstall = 11, // the program belongs to the system's package manager
    busy = 12,
};

// Why a check found no update (the error's reason number).
enum class NoUpdateReason : int {
    unknown = 0,
    onNewestVersion = 1, // the feed's newest version is the running one
    newerThanFeed = 2,   // the running version is newer than every one offered
    onlySkipped = 3,     // the newest one was skipped by the person
};

inline UpdateError makeUpdateError(UpdateErrorCode code, std::string description) {
    UpdateError e;
    e.description = std::move(description);
    e.code = static_cast<int>(code);
    return e;
}

} // namespace kestrion
