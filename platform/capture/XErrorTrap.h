#pragma once

#include <optional>

typedef struct _XDisplay Display;

namespace kestrion {

struct XErrorInfo {
    int errorCode = 0;
    int requestCode = 0;
    int minorCode = 0;
};

// Catches the X errors of one connection while it lives, instead of the
// default Xlib handler, which ends the process. Errors of connections nobody
// traps are dropped too. One trap per connection at a time, on the thread
// that makes the requests.
class XErrorTrap final {
public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Waits for the server to have handled every request so far and gives the
    // first error seen since the trap was set, if any.
    std::optional<XErrorInfo> sync();

    // Keeps a broken connection from ending the process; the flag is set when it broke.
    static void survive(Display* display, bool* brokenFlag);

    // Called by the handler: keeps the error in this thread's trap for the display.
    static void record(Display* display, const XErrorInfo& error);

private:
    Display* display_;
    XErrorTrap* outer_;
    std::optional<XErrorInfo> first_;
};

} // namespace kestrion
