#pragma once

#include "platform/capture/DisplayServer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kestrion {

// One software display made for the screen, with the sizes it was made for.
// Used only from the capture source's main-thread steps.
class VirtualDisplay final {
public:
    // The monitor's name; the server names it "<name>-<n>", and monitors of that
    // form left by an earlier run are removed at start.
    static constexpr const char* displayName = "Kestrion";
    static constexpr std::uint32_t vendorID = 20822;
    static constexpr std::uint32_t productID = 1;
    static constexpr std::uint32_t serialNumber = 1;

    VirtualDisplay() = default;
    VirtualDisplay(std::unique_ptr<VirtualMonitor> display, int maxSide);
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Drops the platform display, counting one removal when one was held.
    void release();
    bool holdsDisplay() const { return display_ != nullptr; }
    bool isOnline(DisplayServer& server) const;
    static bool isDisplayOnline(DisplayServer& server, std::uint32_t id);
    // False without a display or when the platform refuses; keeps the point size on success.
    bool applyMode(int pointWidth, int pointHeight);

    std::uint32_t displayID() const { return displayID_; }
    int pixelWidth() const { return pixelWidth_; }
    int pixelHeight() const { return pixelHeight_; }
    int pointWidth() const { return pointWidth_; }
    int pointHeight() const { return pointHeight_; }
    int maxSide() const { return maxSide_; }
    void setPixelSize(int width, int height) {
        pixelWidth_ = width;
        pixelHeight_ = height;
    }

    // max(max(W, H) × 4 ÷ 3 + 2, 2 × max(pw, ph)), in integers.
    static int maxSideFor(int width, int height, int pointWidth, int pointHeight);
    static VirtualMonitorDescriptor descriptorFor(int width, int height, int pointWidth, int pointHeight);

    // "<created> créé(s), <removed> retiré(s) depuis le lancement"
    static std::string countsSinceLaunch();
    static void countCreation();
    // The counters start again from 0; for tests, which share one process.
    static void resetCountsSinceLaunch();

private:
    std::unique_ptr<VirtualMonitor> display_;
    std::uint32_t displayID_ = 0;
    int pixelWidth_ = 0;
    int pixelHeight_ = 0;
    int pointWidth_ = 0;
    int pointHeight_ = 0;
    int maxSide_ = 0;
};

} // namespace kestrion
