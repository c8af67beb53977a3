#pragma once

#include "platform/http/HttpClient.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrion {

// What the crash-reporter resource installed with the program holds.
struct CrashConfiguration {
    std::string applicationID;
    // Where reports are posted; empty: reports stay on disk.
    std::string endpoint;
};

// The resource: a property list with "ApplicationID" (required, text) and
// "Endpoint" (optional, text). Nothing, with the reason, when it cannot be
// read or lacks what it needs.
std::optional<CrashConfiguration> readCrashConfiguration(const std::filesystem::path& resource, std::string* why);

// A report removed without being sent, and why ("plus de 1048576 octets",
// "refusé, statut 404").
struct CrashReportDropped {
    std::string name;
    std::string why;
};

struct CrashUploadSummary {
    std::size_t sent = 0;
    std::size_t kept = 0;
    std::vector<CrashReportDropped> dropped;
    // Why the endpoint could not be reached, when it could not; the reports
    // after the first such failure are kept without being tried.
    std::string unreachable;
};

// The crash reporter of this program: a handler on an alternate stack for the
// fatal signals writes one report with async-signal-safe calls only (signal,
// code, address, pid, version, backtrace; nothing of the environment or of
// memory), in a file 0600 of a folder 0700; the process then dies by its
// signal. Reports are posted over HTTPS at the next start and deleted on a 2xx
// answer; one that cannot be read, or that the server refuses (4xx), is
// deleted too, so it is not tried again at every start.
class CrashReporter final {
public:
    static CrashReporter& shared();

    // Makes the folder and the installation identifier. False, with the
    // reason, when either cannot be made; the reporter stays unconfigured.
    bool configure(const CrashConfiguration& configuration, const std::filesystem::path& folder,
                   const std::string& version, std::string* why);
    bool isConfigured() const;
    // Installs the handlers (once); needs a configured reporter.
    bool enableCollection();

    // Persisted beside the reports; none before configure.
    std::optional<std::string> installationID() const;
    std::optional<CrashConfiguration> configuration() const;
    std::optional<std::filesystem::path> folder() const;

    // Posts every pending report, oldest first; deletes those answered with a
    // 2xx, those refused with a 4xx (but 408 and 429, which ask to come back)
    // and those that cannot be read. Stops at the first transport failure.
    CrashUploadSummary uploadPending(HttpClient& http, std::chrono::milliseconds timeout) const;

    static constexpr std::size_t maxReportBytes = 1 << 20;

    // Separate instances over one folder, for tests.
    CrashReporter() = default;

private:
    mutable std::mutex lock_;
    std::optional<CrashConfiguration> configuration_;
    std::optional<std::filesystem::path> folder_;
    std::optional<std::string> installationID_;
    std::string version_;
};

} // namespace kestrion
