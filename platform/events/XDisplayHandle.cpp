#include "platform/events/XDisplayHandle.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace kestrion {

void XDisplayCloser::operator()(Display* display) const { XCloseDisplay(display); }

XDisplayHandle openXDisplay(const std::string& name) {
    // A busy server's listen queue refuses with EAGAIN; that passes in moments.
    for (int attempt = 0; attempt < 5; ++attempt) {
        errno = 0;
        if (Display* d = XOpenDisplay(name.empty() ? nullptr : name.c_str())) return XDisplayHandle(d);
        if (errno != EAGAIN) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20 << attempt));
    }
    return nullptr;
}

} // namespace kestrion
