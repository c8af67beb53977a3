#pragma once

#include "platform/events/DisplayGeometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestrion {

// How the desktop's displays stand: their bounds, which one is the main one,
// where the pointer is, and word when the arrangement changes. The placement of
// the virtual display beside the main one goes through here.
class DisplayLayout {
public:
    // Set in the flags of a reconfiguration report that announces a change to come.
    static constexpr std::uint32_t beginConfigurationFlag = 1u << 0;

    using ReconfigurationHandler = std::function<void(std::uint32_t display, std::uint32_t flags)>;

    // Dropping it stops the reports; no report runs after the destructor returns.
    class Registration {
    public:
        virtual ~Registration() = default;
    };

    virtual ~DisplayLayout() = default;

    virtual std::uint32_t mainDisplayID() = 0;
    // An empty rectangle when the display is unknown.
    virtual DisplayRect bounds(std::uint32_t display) = 0;
    virtual bool isOnline(std::uint32_t display) = 0;
    // Shows the same picture as another display.
    virtual bool isInMirrorSet(std::uint32_t display) = 0;
    // Moves the display's top-left corner to (x, y) in one configuration of the
    // whole desktop; false when the configuration could not begin or complete.
    virtual bool configureOrigin(std::uint32_t display, std::int32_t x, std::int32_t y) = 0;
    // The pointer in global display coordinates; none when it cannot be read.
    virtual std::optional<DisplayPoint> pointerLocation() = 0;
    // The handler may run on any thread.
    virtual std::unique_ptr<Registration> onReconfiguration(ReconfigurationHandler handler) = 0;
};

} // namespace kestrion
