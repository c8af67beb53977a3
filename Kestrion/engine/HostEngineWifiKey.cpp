#include "Kestrion/engine/HostEngine.h"

namespace kestrion {

// The Wi-Fi key hand-over on the cable.

void HostEngine::offerWifiKey(const std::string&) {}

void HostEngine::publishWifiSetup(const WifiSetup& setup) {
    if (setup == wifiSetup) return;
    log.write("Wi-Fi par le câble, état publié : " + wifiSetup.label() + " → " + setup.label());
    wifiSetup = setup;
    bool ready = setup.is(WifiSetup::Case::ready);
    if (ready) keptSaid = true;
    onMain([setup, ready](SessionMonitor& m) {
        m.updateWifiSetup(setup);
        if (ready) m.updateScreenKeepsKey(true);
    });
}

} // namespace kestrion
