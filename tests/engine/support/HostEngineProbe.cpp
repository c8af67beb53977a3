/*
 * Gives tests a way to hand a link to the engine from outside, by running the work synchronously
 * on the engine's own queue.
 */
#include "engine/support/HostEngineProbe.h"

#include "Kestrion/engine/HostEngine.h"

#include <utility>

namespace kestrion {

HostEngineProbe::HostEngineProbe(std::shared_ptr<HostEngine> engine) : engine_(std::move(engine)) {}

void HostEngineProbe::onQueue(const std::function<void(HostEngine&)>& work) const {
    std::shared_ptr<HostEngine> engine = engine_.lock();
    if (!engine) return;
    engine->engineQueue()->sync([&] { work(*engine); });
}

void HostEngineProbe::handOver(std::shared_ptr<ByteLink> link, std::optional<PairingStore::Key> key,
                               std::optional<std::string> screenID) {
    onQueue([&](HostEngine& e) {
        // Set before adopt(), which takes screenID by move. A cable link, or one without an id,
        // leaves both fields as they were.
        if (screenID && link && link->kind() == LinkKind::wifi) {
            e.expectedScreenID = screenID;
            e.currentDeviceID.reset();
        }
        e.adopt(std::move(link), std::move(key), std::move(screenID));
    });
}

} // namespace kestrion
