#pragma once

#include "kit/RemoteConfigStore.h"
#include "kit/ResolvedConfig.h"
#include "kit/Telemetry.h"

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace kestrion {

// The configuration in force for the whole process. Observers hear every
// change, outside the lock, in the order the values were applied.
class RemoteConfigCenter final {
public:
    using Observer = std::function<void(const ResolvedConfig&)>;

    static RemoteConfigCenter& shared();
    RemoteConfigCenter() = default;

    ResolvedConfig current() const;
    // Not called with the current value; cannot be removed.
    void observe(Observer observer);
    // Stored always; observers told when the configuration or its source changed.
    void apply(const ResolvedConfig& resolved);
    // The cache (or built-in values) in force first, then the fetched result,
    // which is reported to `telemetry` and returned. Blocks while fetching:
    // run it away from the main thread. `firstInForce`, when given, runs once
    // the first value is in force, before the fetch.
    ResolvedConfig refresh(const RemoteConfigStore& store, Telemetry& telemetry,
                           const std::function<void()>& firstInForce = nullptr);

private:
    struct Delivery {
        ResolvedConfig value;
        std::vector<Observer> observers;
    };

    mutable std::mutex lock_;
    ResolvedConfig resolved_ = ResolvedConfig::builtIn();
    std::vector<Observer> observers_;
    // Changes waiting for their observers; one thread at a time delivers them,
    // so two threads applying at once cannot overtake each other.
    std::deque<Delivery> pending_;
    bool delivering_ = false;
};

} // namespace kestrion
