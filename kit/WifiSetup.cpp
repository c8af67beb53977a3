/*
 * Spells the state of a key hand-over as text, adding the reason when it was refused.
 */
#include "kit/WifiSetup.h"

namespace kestrion {

std::string WifiSetup::label() const {
    switch (case_) {
    case Case::inProgress: return "inProgress";
    case Case::waitingForScreen: return "waitingForScreen";
    case Case::replaceRequested: return "replaceRequested";
    case Case::ready: return "ready";
    // The refusal is always set here, since only the refused factory builds this case.
    case Case::refused: return "refused(" + std::string(rawValue(*refusal_)) + ")";
    case Case::storedHere: return "storedHere";
    case Case::failed: return "failed";
    case Case::idle: return "idle";
    }
    return {};
}

} // namespace kestrion
