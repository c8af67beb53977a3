/*
 * Delegates to the full constructor with the platform's own parts, leaving the sleeper empty so
 * that a real sleep is used.
 */
#include "Kestrion/pipeline/DisplayAwakeAssertion.h"

#include "platform/clock/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/power/DisplayPower.h"

namespace kestrion {

DisplayAwakeAssertion::DisplayAwakeAssertion(LineLog& log)
    : DisplayAwakeAssertion(makeDisplayPower(), systemQueueFactory().makeQueue("kestrion.awake"), systemClock(), &log) {
}

} // namespace kestrion
