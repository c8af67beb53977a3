#pragma once

#include "platform/events/EventPoster.h"
#include "platform/events/ScrollAccumulator.h"
#include "platform/events/XDisplayHandle.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kestrion {

// Posts through the XTest extension: pointer motion, the left and right buttons,
// scrolling as wheel buttons and the ten keys. The pencil becomes the pointer
// with the left button (no pressure or tilt); proximity has no X counterpart.
class XTestEventPoster final : public EventPoster {
public:
    // Pixels of scrolling per wheel notch.
    static constexpr std::int64_t pixelsPerNotch = 50;

    // Null when the display cannot be opened or lacks XTest.
    static std::unique_ptr<XTestEventPoster> open(const std::string& displayName);

    bool post(const PostedEvent& event) override;
    std::optional<DisplayPoint> pointerLocation() override;

    // The keysym posted for a virtual key; 0 for a key outside the ten.
    static unsigned long keysym(std::uint16_t virtualKey);

private:
    explicit XTestEventPoster(XDisplayHandle display);
    void moveTo(DisplayPoint p);
    void button(unsigned int button, bool down);
    void clickWheel(std::int64_t notches, unsigned int positive, unsigned int negative);

    XDisplayHandle display_;
    ScrollAccumulator vertical_{pixelsPerNotch};
    ScrollAccumulator horizontal_{pixelsPerNotch};
};

} // namespace kestrion
