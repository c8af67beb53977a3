#include "Kestrion/engine/HostEngine.h"

#include "Kestrion/engine/DisplayLayout.h"

namespace kestrion {

// Host status, placement and the display lifecycle.

void HostEngine::sendHostStatus() {}

void HostEngine::updateNow(const HostStatus& status) {
    if (status == hostStatus) return;
    hostStatus = status;
    sendHostStatus();
    if (options.inputFollowsPermission) {
        inputGranted = status.input == PermissionState::granted;
        applyInputMode(inputGranted ? InputInjector::Mode::live : InputInjector::Mode::inactive);
        log.write("entrée : toucher " + std::string(rawValue(status.input)) + ", mode " + inputModeText(inputGranted));
    }
    if (status.screenRecording == PermissionState::granted) beginDisplayIfReady();
}

void HostEngine::chooseNow(std::optional<DisplayModeRequest>, std::optional<DisplaySize> size) {
    if (size) displaySize = *size;
}

void HostEngine::beginDisplayIfReady() {}

void HostEngine::stopForReconfiguration() {}

void HostEngine::placeSide() {}

void HostEngine::endDisplay() {}

void HostEngine::stopDisplayFromMacNow() {}

void HostEngine::forgetScreen(const std::string&) {}

void HostEngine::quitNow() {
    if (injector) injector->interruptGesture(currentDisplayID());
    if (standby) {
        if (standby->connection) standby->connection->stopNow(ByeReason::stopped);
        standby.reset();
    }
    if (connection) {
        log.write("moteur : fermeture de l'app, bye envoyé à l'écran");
        connection->stopNow(ByeReason::stopped);
        connection.reset();
    }
    std::optional<std::uint32_t> shown = currentDisplayID();
    if (shown && environment.layout && *shown != environment.layout->mainDisplayID())
        displayAwake->wakeDisplaysNow("fermeture de l'app pendant un affichage", 2);
    displayAwake->release();
}

void HostEngine::registerDisplayReconfiguration() {
    if (!environment.layout || reconfigurationWatch) return;
    std::weak_ptr<HostEngine> weak = weak_from_this();
    // The report may come on any thread: it only queues, and never keeps the engine alive.
    std::shared_ptr<DisplayLayout::Registration> registration = environment.layout->onReconfiguration(
        [weak, engineQueue = queue](std::uint32_t, std::uint32_t flags) {
            if (flags & DisplayLayout::beginConfigurationFlag) return;
            engineQueue->async([weak] {
                if (auto self = weak.lock()) self->displaysReconfigured();
            });
        });
    reconfigurationWatch = std::move(registration);
}

void HostEngine::displaysReconfigured() {}

void HostEngine::watchPointer() {}

} // namespace kestrion
