#include "platform/events/XDisplayHandle.h"

#include <X11/Xlib.h>

namespace kestrion {

void XDisplayCloser::operator()(Display* display) const { XCloseDisplay(display); }

XDisplayHandle openXDisplay(const std::string& name) {
    return XDisplayHandle(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
}

} // namespace kestrion
