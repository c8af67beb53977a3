#include "Kestrion/engine/HostEngine.h"

namespace kestrion {

// Video delivery.

void HostEngine::resendLastFrame() {}

} // namespace kestrion
