#pragma once

#include "platform/events/DisplayGeometry.h"

#include <cstdint>
#include <variant>

namespace kestrion {

// Event types, buttons and flag masks as the screen's host protocol numbers them;
// the backends turn them into X or evdev events.
namespace EventCodes {
inline constexpr std::uint32_t leftMouseDown = 1;
inline constexpr std::uint32_t leftMouseUp = 2;
inline constexpr std::uint32_t rightMouseDown = 3;
inline constexpr std::uint32_t rightMouseUp = 4;
inline constexpr std::uint32_t mouseMoved = 5;
inline constexpr std::uint32_t leftMouseDragged = 6;

inline constexpr std::uint32_t leftButton = 0;
inline constexpr std::uint32_t rightButton = 1;

inline constexpr std::uint64_t commandFlag = 0x100000;
inline constexpr std::uint64_t optionFlag = 0x80000;
inline constexpr std::uint64_t controlFlag = 0x40000;
inline constexpr std::uint64_t shiftFlag = 0x20000;

// Virtual key codes of the ten keys.
inline constexpr std::uint16_t escapeKey = 53;
inline constexpr std::uint16_t tabKey = 48;
inline constexpr std::uint16_t commandKey = 55;
inline constexpr std::uint16_t optionKey = 58;
inline constexpr std::uint16_t controlKey = 59;
inline constexpr std::uint16_t shiftKey = 56;
inline constexpr std::uint16_t leftArrowKey = 123;
inline constexpr std::uint16_t upArrowKey = 126;
inline constexpr std::uint16_t downArrowKey = 125;
inline constexpr std::uint16_t rightArrowKey = 124;

// The pencil's device id, carried by its point and proximity events.
inline constexpr std::int64_t tabletDeviceID = 20822;
// Device id, absolute x, absolute y, tilt x, tilt y, pressure.
inline constexpr std::int64_t tabletCapabilityMask = 0x587;
inline constexpr std::int64_t penPointerType = 1;
} // namespace EventCodes

// One event ready to post: what the backend needs, values already limited.
struct PostedMouse {
    std::uint32_t type = EventCodes::mouseMoved;
    std::uint32_t button = EventCodes::leftButton;
    DisplayPoint location;
    std::int64_t clickState = 0;
    bool operator==(const PostedMouse&) const = default;
};

// A left-button mouse event carrying tablet-point data.
struct PostedTabletPoint {
    std::uint32_t type = EventCodes::mouseMoved;
    DisplayPoint location;
    double pressure = 0; // 0...1
    double tiltX = 0;    // -1...1
    double tiltY = 0;    // -1...1
    std::int64_t deviceID = EventCodes::tabletDeviceID;
    std::int64_t clickState = 0;
    bool operator==(const PostedTabletPoint&) const = default;
};

struct PostedProximity {
    DisplayPoint location;
    bool entering = false;
    std::int64_t pointerType = EventCodes::penPointerType;
    std::int64_t deviceID = EventCodes::tabletDeviceID;
    std::int64_t capabilityMask = EventCodes::tabletCapabilityMask;
    bool operator==(const PostedProximity&) const = default;
};

// A pixel scroll: wheel 1 is vertical, wheel 2 horizontal; positive is up / left.
struct PostedScroll {
    DisplayPoint location;
    std::int32_t wheel1 = 0;
    std::int32_t wheel2 = 0;
    bool operator==(const PostedScroll&) const = default;
};

struct PostedKey {
    std::uint16_t virtualKey = 0;
    bool down = false;
    std::uint64_t flags = 0;
    bool operator==(const PostedKey&) const = default;
};

using PostedEvent = std::variant<PostedMouse, PostedTabletPoint, PostedProximity, PostedScroll, PostedKey>;

} // namespace kestrion
