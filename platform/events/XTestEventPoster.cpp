/*
 * Turns posted events into fake X input on a display connection the poster owns. Each event goes
 * through one visitor that picks the X calls by the event's type, then the connection is flushed
 * once. Scrolling passes through one accumulator per axis, which lives as long as the poster, so
 * the events of a scroll must go to the same poster.
 */
#include "platform/events/XTestEventPoster.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace kestrion {

namespace {

using namespace EventCodes;

int pixel(double v) {
    // The pixel that holds the point; finite by construction, bounded anyway.
    if (!std::isfinite(v)) return 0;
    // Floor rather than a plain cast, which would round towards zero: -0.5 belongs to pixel -1,
    // not 0. The bounds are those of the 16-bit coordinates in the X protocol.
    return static_cast<int>(std::clamp(std::floor(v), -32768.0, 32767.0));
}

// X buttons of the pointer: 1 left, 3 right; the wheel 4 up, 5 down, 6 left, 7 right.
constexpr unsigned int xLeft = 1;
constexpr unsigned int xRight = 3;

} // namespace

std::unique_ptr<XTestEventPoster> XTestEventPoster::open(const std::string& displayName) {
    XDisplayHandle display = openXDisplay(displayName);
    if (!display) return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor)) return nullptr;
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<XTestEventPoster>(new XTestEventPoster(std::move(display)));
}

XTestEventPoster::XTestEventPoster(XDisplayHandle display) : display_(std::move(display)) {}

unsigned long XTestEventPoster::keysym(std::uint16_t virtualKey) {
    switch (virtualKey) {
    case escapeKey: return XK_Escape;
    case tabKey: return XK_Tab;
    case commandKey: return XK_Super_L; // the desktop's own command key
    case optionKey: return XK_Alt_L;
    case controlKey: return XK_Control_L;
    case shiftKey: return XK_Shift_L;
    case leftArrowKey: return XK_Left;
    case upArrowKey: return XK_Up;
    case downArrowKey: return XK_Down;
    case rightArrowKey: return XK_Right;
    default: return 0;
    }
}

void XTestEventPoster::moveTo(DisplayPoint p) {
    // Screen -1 means the screen the pointer is on now.
    XTestFakeMotionEvent(display_.get(), -1, pixel(p.x), pixel(p.y), CurrentTime);
}

void XTestEventPoster::button(unsigned int button, bool down) {
    XTestFakeButtonEvent(display_.get(), button, down ? True : False, CurrentTime);
}

void XTestEventPoster::clickWheel(std::int64_t notches, unsigned int positive, unsigned int negative) {
    // Zero picks the negative button too, but then the loop below sends nothing.
    unsigned int b = notches > 0 ? positive : negative;
    for (std::int64_t i = 0; i < std::abs(notches); ++i) {
        button(b, true);
        button(b, false);
    }
}

bool XTestEventPoster::post(const PostedEvent& event) {
    bool made = std::visit(
        [this](const auto& e) -> bool {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, PostedMouse> || std::is_same_v<T, PostedTabletPoint>) {
                // The pointer moves first, because a fake button event carries no position and
                // lands wherever the pointer is.
                moveTo(e.location);
                unsigned int b = xLeft;
                if constexpr (std::is_same_v<T, PostedMouse>) b = e.button == rightButton ? xRight : xLeft;
                switch (e.type) {
                case leftMouseDown:
                case rightMouseDown: button(b, true); break;
                case leftMouseUp:
                case rightMouseUp: button(b, false); break;
                default: break; // moved, dragged: the motion is all
                }
                return true;
            } else if constexpr (std::is_same_v<T, PostedProximity>) {
                // Nothing is sent, yet it counts as posted, so the caller does not take it for a
                // failure.
                return true;
            } else if constexpr (std::is_same_v<T, PostedScroll>) {
                // The sign chooses the button: 3 notches press and release button 4 three times,
                // -2 do so twice with button 5.
                clickWheel(vertical_.add(e.wheel1), 4, 5);
                clickWheel(horizontal_.add(e.wheel2), 6, 7);
                return true;
            } else {
                unsigned long sym = keysym(e.virtualKey);
                if (sym == 0) return false;
                KeyCode code = XKeysymToKeycode(display_.get(), sym);
                // Code 0 means the server's current keymap has no key for this keysym; the event
                // is then reported as not posted.
                if (code == 0) return false;
                XTestFakeKeyEvent(display_.get(), code, e.down ? True : False, CurrentTime);
                return true;
            }
        },
        event);
    // Xlib only queues the requests above; without the flush they could wait in the buffer until
    // some later call.
    XFlush(display_.get());
    return made;
}

std::optional<DisplayPoint> XTestEventPoster::pointerLocation() {
    Window root = DefaultRootWindow(display_.get());
    Window rootReturn = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    // False when the pointer is on another screen than this root, where the coordinates would mean
    // nothing here.
    if (!XQueryPointer(display_.get(), root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask))
        return std::nullopt;
    return DisplayPoint{static_cast<double>(rootX), static_cast<double>(rootY)};
}

} // namespace kestrion
