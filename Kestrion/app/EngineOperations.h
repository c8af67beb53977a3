#pragma once

#include "kit/DisplayModeRequest.h"
#include "kit/DisplaySize.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrion {

class HostEngine;

// The engine operations the person's gestures reach. Each is queued onto the
// engine's queue and returns at once.
class EngineOperations {
public:
    virtual ~EngineOperations() = default;
    virtual void choose(std::optional<DisplayModeRequest> mode, std::optional<DisplaySize> size) = 0;
    virtual void openWifiByCable(const std::string& screenID) = 0;
    virtual void acknowledgeWifiSetupEnd() = 0;
    virtual void forget(const std::string& screenID) = 0;
    virtual void searchNow() = 0;
    virtual void stopDisplayFromMac() = 0;
};

// Forwards to the engine that `engine` gives at each call (the launcher's, made on first use).
class HostEngineOperations final : public EngineOperations {
public:
    explicit HostEngineOperations(std::function<std::shared_ptr<HostEngine>()> engine);
    void choose(std::optional<DisplayModeRequest> mode, std::optional<DisplaySize> size) override;
    void openWifiByCable(const std::string& screenID) override;
    void acknowledgeWifiSetupEnd() override;
    void forget(const std::string& screenID) override;
    void searchNow() override;
    void stopDisplayFromMac() override;

private:
    std::function<std::shared_ptr<HostEngine>()> engine_;
};

} // namespace kestrion
