#pragma once

#include "Kestrion/measurement/AmplitudeSink.h"
#include "platform/crash/CrashReporter.h"
#include "platform/dispatch/MainExecutor.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrion {

// Collects, once per run, the identifiers under which the analytics service
// and the crash reporter know this installation. The application builds its
// settings model's diagnostics identifier from each pair the handler gets.
class DiagnosticsIdentifiers final {
public:
    // (analytics device identifier, crash-reporter installation identifier).
    using Handler = std::function<void(const std::string& amplitude, const std::optional<std::string>& plantages)>;
    // Runs the task on the main thread after the delay.
    using After = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    static constexpr std::chrono::milliseconds wait{500};
    static constexpr int maxWaits = 20;

    // Reads the device identifier now and after each wait, at most 20 waits;
    // calls the handler at most twice, on the main thread.
    static void collect(std::shared_ptr<AmplitudeSink> sink, Handler handler, After after,
                        CrashReporter& crash = CrashReporter::shared());
    // The waits on a queue of their own, the reads and the handler on `main`.
    static void collect(std::shared_ptr<AmplitudeSink> sink, Handler handler, MainExecutor& main);

    // None when the crash reporter has none (not configured).
    static std::optional<std::string> installationID(CrashReporter& crash = CrashReporter::shared());
};

} // namespace kestrion
