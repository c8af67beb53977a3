/*
 * Relays each gesture to the engine that the supplied function returns at the moment of the call,
 * so no engine is held between calls. When the function returns null the request is dropped
 * without a trace, neither queued here nor tried again.
 */
#include "Kestrion/app/EngineOperations.h"

#include "Kestrion/engine/HostEngine.h"

namespace kestrion {

HostEngineOperations::HostEngineOperations(std::function<std::shared_ptr<HostEngine>()> engine)
    : engine_(std::move(engine)) {}

void HostEngineOperations::choose(std::optional<DisplayModeRequest> mode, std::optional<DisplaySize> size) {
    if (auto e = engine_()) e->choose(mode, size);
}
void HostEngineOperations::openWifiByCable(const std::string& screenID) {
    if (auto e = engine_()) e->openWifiByCable(screenID);
}
void HostEngineOperations::acknowledgeWifiSetupEnd() {
    if (auto e = engine_()) e->acknowledgeWifiSetupEnd();
}
void HostEngineOperations::forget(const std::string& screenID) {
    if (auto e = engine_()) e->forget(screenID);
}
void HostEngineOperations::searchNow() {
    if (auto e = engine_()) e->searchNow();
}
void HostEngineOperations::stopDisplayFromMac() {
    if (auto e = engine_()) e->stopDisplayFromMac();
}

} // namespace kestrion
