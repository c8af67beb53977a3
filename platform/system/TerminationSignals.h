#pragma once

#include <optional>

namespace kestrion {

// SIGTERM and SIGINT written, by an async-signal-safe handler, as one byte each to a
// non-blocking pipe, so an event loop can watch readFd() and end the program the
// ordinary way. One per process; the default actions come back when it goes.
class TerminationSignals final {
public:
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the pipe or the handlers could not be set up (or another one exists).
    bool installed() const { return installed_; }
    int readFd() const;
    // The first signal of what is waiting (the rest is drained); none when nothing is.
    std::optional<int> take();

private:
    bool owner_ = false;
    bool installed_ = false;
};

} // namespace kestrion
