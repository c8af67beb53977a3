/*
 * Turns moments in the app's life into telemetry events and hands them to each configured sink.
 * Methods that need the ledger copy it under lock_, do their stored steps under ledgerSteps_, and
 * send after both locks are released. Call configure before the first report: until then there are
 * no sinks, yet the ledger already works on the standard defaults.
 */
#include "kit/Telemetry.h"

namespace kestrion {

Telemetry& Telemetry::shared() {
    // Never destroyed: sinks and background refreshes may still call it while
    // the process exits.
    static Telemetry* hub = new Telemetry();
    return *hub;
}

Telemetry::Telemetry() : ledger_(standardDefaults(), [] { return std::chrono::system_clock::now(); }) {}

void Telemetry::configure(Sinks sinks, UserDefaults& defaults, TelemetryLedger::Now now) {
    std::lock_guard guard(lock_);
    sinks_ = std::move(sinks);
    ledger_ = TelemetryLedger(defaults, std::move(now));
}

Telemetry::Sinks Telemetry::sinksCopy() const {
    std::lock_guard guard(lock_);
    return sinks_;
}

TelemetryLedger Telemetry::ledgerCopy() const {
    std::lock_guard guard(lock_);
    return ledger_;
}

void Telemetry::send(const TelemetryEvent& event) {
    // The loop runs over a copy whose shared pointers keep each sink alive, even if configure
    // replaces the list meanwhile.
    for (const auto& sink : sinksCopy()) sink->send(event);
}

void Telemetry::set(const TelemetryUserProperty& property) {
    for (const auto& sink : sinksCopy()) sink->set(property);
}

void Telemetry::configApplied(const ResolvedConfig& resolved) {
    send(TelemetryEvent::configApplied(resolved.config.version, resolved.source));
    set(TelemetryUserProperty::configVersion(resolved.config.version));
}

void Telemetry::appOpened() {
    TelemetryLedger ledger = ledgerCopy();
    bool firstLaunch;
    {
        std::lock_guard steps(ledgerSteps_);
        // Held under the steps lock so that two openings at once can't both count as the first
        // launch.
        firstLaunch = ledger.markInstalled();
    }
    send(TelemetryEvent::appOpened(firstLaunch));
}

void Telemetry::macAppOpened(bool launchedAtLogin) {
    TelemetryLedger ledger = ledgerCopy();
    bool firstLaunch;
    {
        std::lock_guard steps(ledgerSteps_);
        firstLaunch = ledger.markInstalled();
    }
    send(TelemetryEvent::macAppOpened(firstLaunch, launchedAtLogin));
}

void Telemetry::firstFrameShown(Transport transport) {
    TelemetryLedger ledger = ledgerCopy();
    InstallAgeBucket bucket = InstallAgeBucket::underOneMinute;
    {
        std::lock_guard steps(ledgerSteps_);
        if (ledger.defaults->boolean(TelemetryLedger::firstFrameShownKey).value_or(false)) return;
        // Stored before the event is sent, so later calls find the flag and return early.
        ledger.defaults->set(TelemetryLedger::firstFrameShownKey, true);
        // A missing install time reads as 0 and leaves the bucket at underOneMinute.
        double installed = ledger.defaults->number(TelemetryLedger::installedAtKey).value_or(0);
        if (installed > 0) {
            double age = ledger.nowSeconds() - installed;
            // A clock set back since the install gives a negative age, such as 1000 - 1600 = -600,
            // which is reported as underOneMinute without asking installAgeBucket.
            bucket = age < 0 ? InstallAgeBucket::underOneMinute : installAgeBucket(age);
        }
    }
    send(TelemetryEvent::firstFrameShown(transport, bucket));
}

std::int64_t Telemetry::sessionEnded(Transport transport, SessionEndCause cause, SessionMode mode,
                                     double durationSeconds) {
    TelemetryLedger ledger = ledgerCopy();
    std::int64_t count;
    {
        std::lock_guard steps(ledgerSteps_);
        // The count goes back to the caller only; the event below does not carry it.
        count = ledger.countSession();
    }
    send(TelemetryEvent::sessionEnded(transport, sessionDurationBucket(durationSeconds), cause, mode));
    return count;
}

} // namespace kestrion
