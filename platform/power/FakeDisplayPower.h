#pragma once

#include "platform/power/DisplayPower.h"

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kestrion {

// A scripted platform for tests: grants or refusals in turn, a main display
// whose sleep the test decides, a lock state, and a record of every call.
class FakeDisplayPower final : public DisplayPower {
public:
    Grant preventIdleSleep(const std::string& name) override;
    void allowIdleSleep(std::uint32_t id) override;
    Grant declareUserActivity(const std::string& name) override;
    void endUserActivity(std::uint32_t id) override;
    bool isMainDisplayAsleep() override;
    std::optional<bool> sessionLocked() override;

    // Next answers of preventIdleSleep; when none is queued, a new id is granted.
    void queueHoldAnswer(Grant grant);
    void setActivityAnswer(Grant grant);
    // Called at every sleep check; true means asleep.
    void setAsleep(std::function<bool()> asleep);
    void setLocked(std::optional<bool> locked);

    struct Calls {
        std::vector<std::string> holdNames;
        std::vector<std::uint32_t> allowed;
        std::vector<std::string> activityNames;
        std::vector<std::uint32_t> activityEnded;
        int sleepChecks = 0;
        int lockChecks = 0;
    };
    Calls calls() const;
    // Ids granted and not yet allowed back.
    std::vector<std::uint32_t> heldIds() const;

private:
    mutable std::mutex mutex_;
    std::deque<Grant> holdAnswers_;
    Grant activityAnswer_{};
    std::function<bool()> asleep_;
    std::optional<bool> locked_ = false;
    Calls calls_;
    std::vector<std::uint32_t> held_;
    std::uint32_t nextId_ = 100;
};

} // namespace kestrion
