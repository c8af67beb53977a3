#include "Kestrion/engine/HostEngine.h"

namespace kestrion {

// The search tick and its connection attempts. Until their bodies are written
// the engine searches without calling anyone.

void HostEngine::searchTick() {}

void HostEngine::updateWifiLists() {}

std::shared_ptr<ByteLink> HostEngine::connectCable() { return nullptr; }

void HostEngine::tryStandbyCable(std::shared_ptr<ByteLink>) {}

std::vector<BonjourFinder::Screen> HostEngine::wifiCandidates() { return {}; }

void HostEngine::resolve(const NetworkEndpoint&, std::function<void(Resolved)> completion) {
    queue->async([completion = std::move(completion)] { completion(Resolved{}); });
}

void HostEngine::openWifiLink(Resolved, std::int64_t, const std::string&, const NetworkEndpoint&) {
    resolving = false;
}

void HostEngine::enterLost(LossReason reason) {
    lostAt = clock.now();
    if (source) {
        sourceChain->append([frameSource = source](std::function<void()> finished) {
            frameSource->stopAndRelease([finished] { finished(); });
        });
    }
    transition(SessionState::lost(reason));
}

void HostEngine::noteNeedsCable() {}

} // namespace kestrion
