/*
 * Refuses both requests with displayPowerNoService, ignores releases and keeps no state, so
 * callers can make their usual calls with no display service behind them.
 */
#include "platform/power/NullDisplayPower.h"

namespace kestrion {

DisplayPower::Grant NullDisplayPower::preventIdleSleep(const std::string&) { return Grant{0, displayPowerNoService}; }
void NullDisplayPower::allowIdleSleep(std::uint32_t) {}
DisplayPower::Grant NullDisplayPower::declareUserActivity(const std::string&) {
    return Grant{0, displayPowerNoService};
}
void NullDisplayPower::endUserActivity(std::uint32_t) {}
bool NullDisplayPower::isMainDisplayAsleep() { return false; }
std::optional<bool> NullDisplayPower::sessionLocked() { return std::nullopt; }

} // namespace kestrion
