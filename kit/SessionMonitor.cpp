#include "kit/SessionMonitor.h"

#include <utility>

namespace kestrion {

template <typename T> void SessionMonitor::write(Published<T>& property, T value) {
    willChange_.send();
    property.write(std::move(value));
}

template <typename T> void SessionMonitor::writeOnChange(Published<T>& property, T value) {
    if (value == property.value()) return;
    write(property, std::move(value));
}

void SessionMonitor::updateState(SessionState value) { write(state_, value); }
void SessionMonitor::updatePeerName(std::optional<std::string> value) { write(peerName_, std::move(value)); }
void SessionMonitor::updateFigures(SessionFigures value) { write(figures_, value); }

void SessionMonitor::updatePeer(std::optional<PeerInfo> value) {
    // The name and the gone flag are taken before value is moved into peer_, since its contents
    // can't be relied on afterwards. A peer subscriber that reads peerName() during the first
    // write still sees the previous name.
    std::optional<std::string> name;
    if (value) name = value->name;
    const bool gone = !value.has_value();
    write(peer_, std::move(value));
    write(peerName_, std::move(name));
    // Testing for a known value first avoids an extra announcement when the answer is already
    // empty.
    if (gone && screenKeepsKey_.value().has_value()) write(screenKeepsKey_, std::optional<bool>{});
}

void SessionMonitor::updateHostStatus(std::optional<HostStatus> value) { write(hostStatus_, value); }
void SessionMonitor::updateDisplayRequested(bool value) { write(displayRequested_, value); }
void SessionMonitor::updateDisplayFailure(std::optional<std::string> value) {
    write(displayFailure_, std::move(value));
}
void SessionMonitor::updateDisplayMode(DisplayModeRequest value) { write(displayMode_, value); }
void SessionMonitor::updateDisplaySize(DisplaySize value) { write(displaySize_, value); }

void SessionMonitor::updateKnownPeers(std::vector<KnownPeer> value) { writeOnChange(knownPeers_, std::move(value)); }
void SessionMonitor::updateWifiSetup(WifiSetup value) { writeOnChange(wifiSetup_, std::move(value)); }
void SessionMonitor::updateScreenKeepsKey(std::optional<bool> value) { writeOnChange(screenKeepsKey_, value); }
void SessionMonitor::updateNeedsCable(std::vector<KnownPeer> value) { writeOnChange(needsCable_, std::move(value)); }
void SessionMonitor::updateReachableOnWifi(std::vector<KnownPeer> value) {
    writeOnChange(reachableOnWifi_, std::move(value));
}
void SessionMonitor::updateSeenUnpaired(std::vector<PeerInfo> value) { writeOnChange(seenUnpaired_, std::move(value)); }
void SessionMonitor::updateForgetFailure(std::optional<std::string> value) {
    writeOnChange(forgetFailure_, std::move(value));
}
void SessionMonitor::updateLocalNetworkDenied(bool value) { writeOnChange(localNetworkDenied_, value); }

} // namespace kestrion
