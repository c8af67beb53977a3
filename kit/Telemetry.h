#pragma once

#include "kit/ResolvedConfig.h"
#include "kit/TelemetryEvent.h"
#include "kit/TelemetryLedger.h"
#include "kit/TelemetrySink.h"
#include "kit/TelemetryUserProperty.h"

#include <memory>
#include <mutex>
#include <vector>

namespace kestrion {

// The process-wide hub: hands typed events to the configured sinks, in list
// order, and keeps the ledger. Sinks are called after the lock is released,
// so a sink may call back into the hub.
class Telemetry final {
public:
    using Sinks = std::vector<std::shared_ptr<TelemetrySink>>;

    static Telemetry& shared();

    // No sinks; the standard defaults and the current date.
    Telemetry();

    // Replaces the whole sink list and the ledger. Nothing is sent.
    void configure(Sinks sinks, UserDefaults& defaults, TelemetryLedger::Now now);

    void send(const TelemetryEvent& event);
    void set(const TelemetryUserProperty& property);
    void configApplied(const ResolvedConfig& resolved);

    void appOpened();
    void macAppOpened(bool launchedAtLogin);
    void firstFrameShown(Transport transport);
    // The new session count.
    std::int64_t sessionEnded(Transport transport, SessionEndCause cause, SessionMode mode, double durationSeconds);

private:
    Sinks sinksCopy() const;
    TelemetryLedger ledgerCopy() const;

    mutable std::mutex lock_;
    Sinks sinks_;
    TelemetryLedger ledger_;
    // The ledger's read-then-write steps run outside the hub's lock; this keeps
    // two threads from both taking the first frame or counting the same session.
    std::mutex ledgerSteps_;
};

} // namespace kestrion
