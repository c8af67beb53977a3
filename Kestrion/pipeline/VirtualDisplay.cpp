/*
 * Wraps one virtual monitor, remembering its id and accepted point size, and computes the limits a
 * new monitor is described with. Creations and removals are tallied in process-wide counters
 * shared by all wrappers. Constructing a wrapper counts nothing: countCreation() is a separate
 * call, while release() counts its own removal.
 */
#include "Kestrion/pipeline/VirtualDisplay.h"
#include "platform/text/LogNumber.h"

#include <algorithm>
#include <atomic>
#include <charconv>

namespace kestrion {
namespace {

std::atomic<std::int64_t> created{0};
std::atomic<std::int64_t> removed{0};

std::string number(std::int64_t value) { return logNumber::integer(value); }

} // namespace

// display_ is declared before displayID_, so it already holds the moved pointer when the id is
// read; a null monitor gives id 0.
VirtualDisplay::VirtualDisplay(std::unique_ptr<VirtualMonitor> display, int maxSide)
    : display_(std::move(display)), displayID_(display_ ? display_->id() : 0), maxSide_(maxSide) {}

// Dropping the wrapper drops its monitor, uncounted, as a wrapper whose mode was
// refused at creation is dropped.
VirtualDisplay::~VirtualDisplay() = default;

void VirtualDisplay::release() {
    if (display_) {
        removed.fetch_add(1);
        display_.reset();
    }
    // With id 0, isOnline() answers false without asking the server.
    displayID_ = 0;
}

bool VirtualDisplay::isOnline(DisplayServer& server) const {
    return displayID_ != 0 && isDisplayOnline(server, displayID_);
}

bool VirtualDisplay::isDisplayOnline(DisplayServer& server, std::uint32_t id) {
    const auto online = server.onlineDisplays();
    return std::find(online.begin(), online.end(), id) != online.end();
}

bool VirtualDisplay::applyMode(int pointWidth, int pointHeight) {
    if (!display_) return false;
    // A refused mode returns before the sizes are stored, so the last accepted point size stays.
    if (!display_->applyMode(pointWidth, pointHeight)) return false;
    pointWidth_ = pointWidth;
    pointHeight_ = pointHeight;
    return true;
}

int VirtualDisplay::maxSideFor(int width, int height, int pointWidth, int pointHeight) {
    // For 2000 × 1000 pixels and 1000 × 500 points, 2000 × 4 / 3 + 2 gives 2668, which beats 2 ×
    // 1000.
    return std::max(std::max(width, height) * 4 / 3 + 2, 2 * std::max(pointWidth, pointHeight));
}

VirtualMonitorDescriptor VirtualDisplay::descriptorFor(int width, int height, int pointWidth, int pointHeight) {
    VirtualMonitorDescriptor d;
    d.name = displayName;
    // Both limits take the same value, so a turned screen still fits.
    d.maxPixelsWide = d.maxPixelsHigh = static_cast<std::uint32_t>(maxSideFor(width, height, pointWidth, pointHeight));
    d.widthMillimetres = width >= height ? 238 : 165;
    d.heightMillimetres = width >= height ? 165 : 238;
    d.vendorID = vendorID;
    d.productID = productID;
    d.serialNumber = serialNumber;
    return d;
}

std::string VirtualDisplay::countsSinceLaunch() {
    return number(created.load()) + " créé(s), " + number(removed.load()) + " retiré(s) depuis le lancement";
}

void VirtualDisplay::countCreation() { created.fetch_add(1); }

void VirtualDisplay::resetCountsSinceLaunch() {
    created = 0;
    removed = 0;
}

} // namespace kestrion
