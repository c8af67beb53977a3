/*
 * Runs asynchronous operations strictly one at a time on a dispatch queue. append() stores an
 * operation and schedules runNext() only when the chain is idle; each completion schedules
 * runNext() again until the deque is empty. The mutex guards the deque and busy_, but is not held
 * while an operation runs.
 */
#include "Kestrion/engine/SourceChain.h"

#include <atomic>

namespace kestrion {

std::shared_ptr<SourceChain> SourceChain::create(std::shared_ptr<DispatchQueue> queue) {
    return std::shared_ptr<SourceChain>(new SourceChain(std::move(queue)));
}

void SourceChain::append(Operation operation) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(operation));
        if (busy_) return;
        // Set under the same lock as the push, so two simultaneous appends cannot both schedule a
        // run. It stays true between operations until runNext() finds nothing waiting.
        busy_ = true;
    }
    std::weak_ptr<SourceChain> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->runNext();
    });
}

std::size_t SourceChain::pending() const {
    std::lock_guard lock(mutex_);
    return waiting_.size() + (busy_ ? 1 : 0);
}

void SourceChain::runNext() {
    Operation operation;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            busy_ = false;
            return;
        }
        operation = std::move(waiting_.front());
        waiting_.pop_front();
    }
    std::weak_ptr<SourceChain> weak = weak_from_this();
    // A source that reports twice must not start two operations at once.
    auto reported = std::make_shared<std::atomic<bool>>(false);
    operation([weak, reported] {
        if (reported->exchange(true)) return;
        if (auto self = weak.lock()) self->finishedOne();
    });
}

void SourceChain::finishedOne() {
    std::weak_ptr<SourceChain> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->runNext();
    });
}

} // namespace kestrion
