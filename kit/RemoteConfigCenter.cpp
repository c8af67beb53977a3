#include "kit/RemoteConfigCenter.h"

namespace kestrion {

RemoteConfigCenter& RemoteConfigCenter::shared() {
    // Never destroyed: a refresh on its background queue may outlive main.
    static RemoteConfigCenter* center = new RemoteConfigCenter();
    return *center;
}

ResolvedConfig RemoteConfigCenter::current() const {
    std::lock_guard guard(lock_);
    return resolved_;
}

void RemoteConfigCenter::observe(Observer observer) {
    std::lock_guard guard(lock_);
    observers_.push_back(std::move(observer));
}

void RemoteConfigCenter::apply(const ResolvedConfig& resolved) {
    std::unique_lock guard(lock_);
    bool changed = resolved_ != resolved;
    resolved_ = resolved;
    if (!changed || observers_.empty()) return;
    pending_.push_back({resolved, observers_});
    // Another call (on another thread, or further up this one's stack) is
    // delivering: it takes this change after the ones before it.
    if (delivering_) return;
    delivering_ = true;
    while (!pending_.empty()) {
        Delivery next = std::move(pending_.front());
        pending_.pop_front();
        guard.unlock();
        for (const auto& observer : next.observers) observer(next.value);
        guard.lock();
    }
    delivering_ = false;
}

ResolvedConfig RemoteConfigCenter::refresh(const RemoteConfigStore& store, Telemetry& telemetry,
                                           const std::function<void()>& firstInForce) {
    apply(store.loadCache());
    if (firstInForce) firstInForce();
    ResolvedConfig fetched = store.fetch();
    apply(fetched);
    telemetry.configApplied(fetched);
    return fetched;
}

} // namespace kestrion
