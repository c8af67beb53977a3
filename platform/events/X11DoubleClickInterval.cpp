/*
 * Asks the X settings manager for the desktop's double-click time over a short-lived connection
 * and hands it out in seconds. The first call pays for the round trips and a function-local static
 * keeps the answer, so a setting changed later is not seen by this process. Every early exit of
 * the read gives an empty optional, which becomes the default interval.
 */
#include "platform/events/DoubleClickInterval.h"

#include "platform/events/XDisplayHandle.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace kestrion {

namespace {

struct XFreer {
    void operator()(unsigned char* p) const { XFree(p); }
};

std::optional<std::int32_t> readFromDisplay() {
    XDisplayHandle display = openXDisplay({});
    if (!display) return std::nullopt;
    std::string selection = "_XSETTINGS_S" + std::to_string(DefaultScreen(display.get()));
    // True means look up without creating: None tells that nobody has interned the name on this
    // server, so no settings manager can own it.
    Atom selectionAtom = XInternAtom(display.get(), selection.c_str(), True);
    if (selectionAtom == None) return std::nullopt;
    Window owner = XGetSelectionOwner(display.get(), selectionAtom);
    Atom settingsAtom = XInternAtom(display.get(), "_XSETTINGS_SETTINGS", True);
    if (owner == None || settingsAtom == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    // A settings owner may vanish between the two calls: errors are ignored here.
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int status = XGetWindowProperty(display.get(), owner, settingsAtom, 0, 65536, False, settingsAtom, &type, &format,
                                    &count, &after, &raw);
    // Xlib's handler is process-wide and its default one exits, so pending errors are drained
    // before the previous handler returns.
    XSync(display.get(), False);
    XSetErrorHandler(previous);
    std::unique_ptr<unsigned char, XFreer> owned(raw);
    if (status != Success || !raw || format != 8) return std::nullopt;
    return xsettingsDoubleClickMillis(std::span<const std::uint8_t>(raw, count));
}

} // namespace

double desktopDoubleClickInterval() {
    static const double seconds = [] {
        auto millis = readFromDisplay();
        // A value outside what any desktop offers is taken as unset.
        if (!millis || *millis <= 0 || *millis > 5000) return defaultDoubleClickInterval;
        // Milliseconds to seconds: 400 becomes 0.4.
        return *millis / 1000.0;
    }();
    return seconds;
}

} // namespace kestrion
