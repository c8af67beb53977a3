#include "kit/SessionStateMachine.h"

#include "platform/clock/Clock.h"

namespace kestrion {

SessionStateMachine::SessionStateMachine() : since(processClock().now()) {}

bool SessionStateMachine::apply(const SessionState& target) { return apply(target, processClock().now()); }

bool SessionStateMachine::apply(const SessionState& target, Date now) {
    // Without this, stopped to stopped would pass the rule and restamp since.
    if (target == state) return false;
    if (!SessionState::allows(target, state)) return false;
    state = target;
    since = now;
    return true;
}

} // namespace kestrion
