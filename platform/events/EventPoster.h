#pragma once

#include "platform/events/DisplayGeometry.h"
#include "platform/events/PostedEvent.h"

#include <memory>
#include <optional>
#include <string>

namespace kestrion {

// Posts events into the desktop's input stream, as if a device made them.
class EventPoster {
public:
    virtual ~EventPoster() = default;
    // False: the event could not be made (no key for it, the device is gone).
    virtual bool post(const PostedEvent& event) = 0;
    // Where the pointer is now, in global coordinates; nothing when it cannot be read.
    virtual std::optional<DisplayPoint> pointerLocation() = 0;
    // The display the next events aim at; absolute devices map their axes onto it.
    virtual void aimAt(const DisplayRect& /*target*/) {}
};

// Chooses the backend: a uinput tablet and pointer when /dev/uinput is writable,
// else XTest on the X display.
class EventPosterFactory {
public:
    virtual ~EventPosterFactory() = default;
    // Whether the backend that make() would return can post at all; the engine's
    // input permission answers from it.
    virtual bool canPost() = 0;
    virtual std::unique_ptr<EventPoster> make() = 0;
};

// The desktop's factory for the X display `displayName` (empty: $DISPLAY).
std::unique_ptr<EventPosterFactory> makeEventPosterFactory(const std::string& displayName = {});

} // namespace kestrion
