#include "Kestrion/engine/HostEngine.h"

namespace kestrion {

// Link adoption and the hello exchange.

void HostEngine::adopt(std::shared_ptr<ByteLink>, std::optional<PairingStore::Key>, std::optional<std::string>) {}

std::string HostEngine::appVersion() const { return environment.appVersion; }

} // namespace kestrion
