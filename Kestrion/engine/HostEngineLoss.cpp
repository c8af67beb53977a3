#include "Kestrion/engine/HostEngine.h"

namespace kestrion {

// Link loss and recovery.

void HostEngine::closeSession() {}

} // namespace kestrion
