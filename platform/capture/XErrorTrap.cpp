#include "platform/capture/XErrorTrap.h"

#include <X11/Xlib.h>

namespace kestrion {
namespace {

// Xlib calls the handler on the thread whose request met the error, so the
// trap in force is a property of that thread.
thread_local XErrorTrap* current = nullptr;

} // namespace

void XErrorTrap::record(Display* display, const XErrorInfo& error) {
    for (XErrorTrap* trap = current; trap != nullptr; trap = trap->outer_) {
        if (trap->display_ != display) continue;
        if (!trap->first_) trap->first_ = error;
        return;
    }
}

namespace {

// Errors of connections nobody traps are dropped: better than the default, which exits.
int trapHandler(Display* display, XErrorEvent* event) {
    XErrorTrap::record(display, XErrorInfo{event->error_code, event->request_code, event->minor_code});
    return 0;
}

} // namespace

namespace {

// Set again at every trap: code elsewhere may have put its own handler in place.
void installHandler() { XSetErrorHandler(&trapHandler); }

// The default handler exits; this one returns, and then each connection's exit
// handler decides (ours return too; others keep the default exit).
int ioHandler(Display*) { return 0; }

void ioExit(Display*, void* flag) {
    // Returning keeps the process alive; the connection is dead from here on.
    if (flag != nullptr) *static_cast<bool*>(flag) = true;
}

} // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display), outer_(current) {
    installHandler();
    current = this;
}

XErrorTrap::~XErrorTrap() {
    XSync(display_, False);
    current = outer_;
}

std::optional<XErrorInfo> XErrorTrap::sync() {
    XSync(display_, False);
    return first_;
}

void XErrorTrap::survive(Display* display, bool* brokenFlag) {
    installHandler();
    XSetIOErrorHandler(&ioHandler);
    XSetIOErrorExitHandler(display, &ioExit, brokenFlag);
}

} // namespace kestrion
