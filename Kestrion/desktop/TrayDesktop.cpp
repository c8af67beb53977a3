#include "Kestrion/desktop/TrayDesktop.h"

namespace kestrion {

TrayDesktop composeTrayDesktop(bool x11) {
    TrayDesktop made;
    made.interfaceLog = std::make_shared<SyslogSystemLog>("com.quillhaven.kestrion.mac", "interface");
    if (!x11) return made;
    made.compositorActive = [] { return BureauX11::compositeurActif(); };
    made.trayTextColour = [] { return BureauX11::couleurTexteZone(); };
    made.keepOffTaskBars = [](std::uint32_t window) { BureauX11::horsBarreDesTaches(window); };
    made.visibleBody = [](std::uint32_t window, const Marges& margin, int width, int height) {
        BureauX11::corpsVisible(window, margin, width, height);
    };
    return made;
}

} // namespace kestrion
