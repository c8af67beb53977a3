#pragma once

#include "kit/DisplaySide.h"

#include <cstdint>
#include <optional>

namespace kestrion {

class DisplayLayout;

// Where the virtual display should stand beside the main display, whether the
// latest placement landed, and which side the screen was last told. A placement
// is answered from the main thread; its serial tells a late answer from the
// current one. Used on the engine queue only.
class Placement final {
public:
    DisplaySide wanted() const { return wanted_; }
    // False when `side` was already the wanted one.
    bool want(DisplaySide side);

    // Starts a new placement: nothing counts as placed until its answer lands.
    std::int64_t begin();
    // The answer of placement `serial`; false (and nothing placed) when a later one began.
    bool land(std::int64_t serial);
    bool placed() const { return placed_; }

    // Whether the screen was last told `side` (none: told nothing).
    bool told(std::optional<DisplaySide> side) const { return side == sent_; }
    // Records the side the screen is told now; returns it when it differs from
    // the last one told, so that the change is written once.
    std::optional<DisplaySide> tell(std::optional<DisplaySide> side);

    // The side `display` stands on beside the main display; none when it is the
    // main display, offline, mirrored or without bounds.
    static std::optional<DisplaySide> standing(DisplayLayout& layout, std::uint32_t display);

private:
    DisplaySide wanted_ = DisplaySide::right;
    std::optional<DisplaySide> sent_;
    bool placed_ = false;
    std::int64_t serial_ = 0;
};

} // namespace kestrion
