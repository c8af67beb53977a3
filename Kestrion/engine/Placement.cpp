/*
 * Keeps the wanted side of a display, pairs each placement answer with its request, and works out
 * from display bounds where a display stands. begin() clears the placed state and issues a serial,
 * and land() accepts the answer only if that serial is still the newest.
 */
#include "Kestrion/engine/Placement.h"

#include "Kestrion/pipeline/DisplayLayout.h"

namespace kestrion {

bool Placement::want(DisplaySide side) {
    if (side == wanted_) return false;
    wanted_ = side;
    return true;
}

std::int64_t Placement::begin() {
    placed_ = false;
    return ++serial_;
}

bool Placement::land(std::int64_t serial) {
    if (serial != serial_) return false;
    placed_ = true;
    return true;
}

std::optional<DisplaySide> Placement::tell(std::optional<DisplaySide> side) {
    if (!side) {
        sent_.reset();
        return std::nullopt;
    }
    if (side == sent_) return std::nullopt;
    sent_ = side;
    return side;
}

std::optional<DisplaySide> Placement::standing(DisplayLayout& layout, std::uint32_t display) {
    const std::uint32_t mainDisplay = layout.mainDisplayID();
    if (display == mainDisplay) return std::nullopt;
    if (!layout.isOnline(display) || layout.isInMirrorSet(display)) return std::nullopt;
    const DisplayRect bounds = layout.bounds(display);
    if (bounds.isEmpty()) return std::nullopt;
    // Horizontal centres are compared and a tie counts as right: centres at 960 and 2420 give
    // right, and so do two at 960.
    return layout.bounds(mainDisplay).midX() <= bounds.midX() ? DisplaySide::right : DisplaySide::left;
}

} // namespace kestrion
