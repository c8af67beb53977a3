/*
 * Answers display-power calls from values a test sets beforehand and records what was asked. The
 * setters fill in the answers and the sleep callback, the DisplayPower methods use them and add to
 * calls_, and calls() and heldIds() hand out copies to inspect. One mutex guards this state, so
 * the test and the code it exercises may run on different threads.
 */
#include "platform/power/FakeDisplayPower.h"

#include <algorithm>

namespace kestrion {

DisplayPower::Grant FakeDisplayPower::preventIdleSleep(const std::string& name) {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.holdNames.push_back(name);
    // The counter moves on even when a queued answer replaces this grant: if the first call gets
    // 100 and the second a queued answer, the third gets 102.
    Grant grant{nextId_++, 0};
    if (!holdAnswers_.empty()) {
        grant = holdAnswers_.front();
        holdAnswers_.pop_front();
    }
    if (grant.id != 0) held_.push_back(grant.id);
    return grant;
}

// Unknown ids are recorded too, and every copy of the id leaves held_.
void FakeDisplayPower::allowIdleSleep(std::uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.allowed.push_back(id);
    held_.erase(std::remove(held_.begin(), held_.end(), id), held_.end());
}

DisplayPower::Grant FakeDisplayPower::declareUserActivity(const std::string& name) {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.activityNames.push_back(name);
    return activityAnswer_;
}

void FakeDisplayPower::endUserActivity(std::uint32_t id) {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.activityEnded.push_back(id);
}

bool FakeDisplayPower::isMainDisplayAsleep() {
    std::function<bool()> asleep;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++calls_.sleepChecks;
        asleep = asleep_;
    }
    // Runs on a copy with the lock released, so the callback may itself call this object; with the
    // non-recursive mutex held that would deadlock.
    return asleep ? asleep() : false;
}

std::optional<bool> FakeDisplayPower::sessionLocked() {
    std::lock_guard<std::mutex> guard(mutex_);
    ++calls_.lockChecks;
    return locked_;
}

void FakeDisplayPower::queueHoldAnswer(Grant grant) {
    std::lock_guard<std::mutex> guard(mutex_);
    holdAnswers_.push_back(grant);
}

void FakeDisplayPower::setActivityAnswer(Grant grant) {
    std::lock_guard<std::mutex> guard(mutex_);
    activityAnswer_ = grant;
}

void FakeDisplayPower::setAsleep(std::function<bool()> asleep) {
    std::lock_guard<std::mutex> guard(mutex_);
    asleep_ = std::move(asleep);
}

void FakeDisplayPower::setLocked(std::optional<bool> locked) {
    std::lock_guard<std::mutex> guard(mutex_);
    locked_ = locked;
}

FakeDisplayPower::Calls FakeDisplayPower::calls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}

std::vector<std::uint32_t> FakeDisplayPower::heldIds() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return held_;
}

} // namespace kestrion
