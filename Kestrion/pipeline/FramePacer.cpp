/*
 * Counts images between taken() and done() and keeps one wake callback, run without the mutex when
 * done() brings the count to zero.
 */
#include "Kestrion/pipeline/FramePacer.h"

#include <utility>

namespace kestrion {

std::shared_ptr<FramePacer> FramePacer::shared() {
    static const std::shared_ptr<FramePacer> pacer = std::make_shared<FramePacer>();
    return pacer;
}

bool FramePacer::readyOrWake(std::function<void()> wake) {
    // Declared outside the lock's scope, so a replaced callback and whatever it captured are
    // destroyed after the mutex is released.
    std::function<void()> previous;
    {
        std::lock_guard lock(mutex_);
        if (inFlight_ == 0) return true;
        previous = std::exchange(wake_, std::move(wake));
    }
    return false;
}

void FramePacer::taken() {
    std::lock_guard lock(mutex_);
    ++inFlight_;
}

void FramePacer::done() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        if (inFlight_ > 0) --inFlight_;
        if (inFlight_ == 0) wake = std::exchange(wake_, nullptr);
    }
    if (wake) wake();
}

bool FramePacer::busy() const {
    std::lock_guard lock(mutex_);
    return inFlight_ > 0;
}

} // namespace kestrion
