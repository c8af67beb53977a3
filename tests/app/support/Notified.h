#pragma once

#include "Kestrion/app/Observation.h"

#include <functional>
#include <memory>

namespace kestrion::test {

// Tracks what `reads` reads and counts how often a write notified it since,
// re-arming after each notification.
class Notified {
public:
    explicit Notified(std::function<void()> reads) : reads_(std::move(reads)) { arm(); }
    int count() const { return *count_; }
    // Whether a notification came since the last call.
    bool take() {
        bool any = *count_ > seen_;
        seen_ = *count_;
        return any;
    }

private:
    void arm() {
        token_ = withObservationTracking(reads_, [this] {
            ++*count_;
            arm();
        });
    }
    std::function<void()> reads_;
    std::shared_ptr<int> count_ = std::make_shared<int>(0);
    int seen_ = 0;
    ObservationToken token_;
};

} // namespace kestrion::test
