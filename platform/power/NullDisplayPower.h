#pragma once

#include "platform/power/DisplayPower.h"

namespace kestrion {

// A platform where nothing answers, as the desktop backend behaves with no X
// server and no bus: nothing is granted, the display is awake, the lock unknown.
class NullDisplayPower final : public DisplayPower {
public:
    Grant preventIdleSleep(const std::string& name) override;
    void allowIdleSleep(std::uint32_t id) override;
    Grant declareUserActivity(const std::string& name) override;
    void endUserActivity(std::uint32_t id) override;
    bool isMainDisplayAsleep() override;
    std::optional<bool> sessionLocked() override;
};

} // namespace kestrion
