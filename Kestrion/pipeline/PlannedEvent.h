#pragma once

#include "platform/events/DisplayGeometry.h"
#include "platform/events/PostedEvent.h"

#include <cstdint>
#include <string>
#include <variant>

namespace kestrion {

// One desktop event the input translator decided to post, placed in global
// display coordinates.
struct PlannedEvent {
    struct Mouse {
        std::uint32_t type = EventCodes::mouseMoved;
        std::uint32_t button = EventCodes::leftButton;
        std::int64_t clicks = 0;
        bool operator==(const Mouse&) const = default;
    };
    // A left-button mouse event carrying tablet-point data.
    struct Tablet {
        std::uint32_t type = EventCodes::mouseMoved;
        double pressure = 0;
        double tiltX = 0;
        double tiltY = 0;
        std::int64_t clicks = 0;
        bool operator==(const Tablet&) const = default;
    };
    struct Proximity {
        bool entering = false;
        bool operator==(const Proximity&) const = default;
    };
    struct Scroll {
        std::int32_t pixelsX = 0;
        std::int32_t pixelsY = 0;
        bool operator==(const Scroll&) const = default;
    };
    struct Key {
        std::uint16_t code = 0;
        std::string name;
        bool down = false;
        std::uint64_t flags = 0;
        bool operator==(const Key&) const = default;
    };
    using Kind = std::variant<Mouse, Tablet, Proximity, Scroll, Key>;

    Kind kind;
    DisplayPoint location; // ignored by key events

    bool operator==(const PlannedEvent&) const = default;

    bool isKey() const { return std::holds_alternative<Key>(kind); }

    // The event to hand to a poster; pressure and tilt limited to their ranges.
    PostedEvent makeEvent() const;

    // The French text naming the event in the engine log.
    std::string description() const;

    // The French word for a mouse event type.
    static std::string typeText(std::uint32_t type);
};

} // namespace kestrion
