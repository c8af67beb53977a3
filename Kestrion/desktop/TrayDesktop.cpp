#include "Kestrion/desktop/TrayDesktop.h"

namespace kestrion {

TrayDesktop composeTrayDesktop(bool x11) {
    TrayDesktop made;
    made.interfaceLog = std::make_shared<SyslogSystemLog>("com.quillhaven.kestrion.mac", "interface");
    if (!x11) return made;
    made.compositorActive = [] { return X11Desktop::compositorRunning(); };
    made.trayTextColour = [] { return X11Desktop::trayTextColour(); };
    made.keepOffTaskBars = [](std::uint32_t window) { X11Desktop::keepOffTaskbars(window); };
    made.visibleBody = [](std::uint32_t window, const Margins& margin, int width, int height) {
        X11Desktop::visibleBody(window, margin, width, height);
    };
    return made;
}

} // namespace kestrion
