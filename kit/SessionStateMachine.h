#pragma once

#include "kit/SessionState.h"

#include <chrono>

namespace kestrion {

// Holds the session state and accepts only the legal moves. `since` is a wall-clock
// date for people; time limits keep their own steady stamps.
struct SessionStateMachine {
    using Date = std::chrono::system_clock::time_point;

    SessionState state = SessionState::stopped();
    Date since;

    // Stopped, since now (read from the process clock).
    SessionStateMachine();
    explicit SessionStateMachine(Date now) : since(now) {}

    // True when the move was made. A target equal to the current state, or one the
    // transition rule refuses, changes nothing.
    bool apply(const SessionState& target);
    bool apply(const SessionState& target, Date now);
};

} // namespace kestrion
