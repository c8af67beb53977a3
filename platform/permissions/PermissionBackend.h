#pragma once

#include <memory>
#include <string>

namespace kestrion {

// What the permission model asks the desktop: may this process read the
// screen's pixels, and may it post input events. On X11 neither is a grant the
// person gives; each answers whether the display lets us do it right now.
class PermissionBackend {
public:
    virtual ~PermissionBackend() = default;

    // The quick test made at start-up.
    virtual bool screenCaptureAllowed() = 0;
    // Asks for screen capture; the answer.
    virtual bool requestScreenCapture() = 0;
    // A real read of the screen's content, taken as proof that capture works.
    // May block on the display; the model calls it off the main thread.
    virtual bool shareableContentAvailable() = 0;

    virtual bool postEventsAllowed() = 0;
    // Asks for event posting; the answer.
    virtual bool requestPostEvents() = 0;
};

// The X display `displayName` (empty: $DISPLAY). Screen capture counts as
// allowed when the display opens and a 1×1 image of the root window can be
// read; posting when the XTest extension answers. A display that cannot be
// reached answers no to both, and every call opens its own connection, so a
// display that comes up later is seen.
std::unique_ptr<PermissionBackend> makePermissionBackend(const std::string& displayName = {});

} // namespace kestrion
