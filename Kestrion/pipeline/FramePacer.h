#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace kestrion {

// Tells the capture when the encoder can take a frame, so that no frame waits
// in the encoder behind another: the capture asks before each grab, and an
// encoder that is busy wakes it when it is done. The frame rate stays the
// capture's ceiling, not its clock.
class FramePacer final {
public:
    // The one the desktop capture source and the HEVC encoders share by default.
    static std::shared_ptr<FramePacer> shared();

    // True when no image is waiting or being encoded. Otherwise `wake` is kept
    // (in place of an earlier one) and runs once, on the encoder's thread, when
    // the encoder is free again.
    bool readyOrWake(std::function<void()> wake);

    // The encoder's side: an image handed over, and an image done (or dropped).
    void taken();
    void done();

    bool busy() const;

private:
    mutable std::mutex mutex_;
    int inFlight_ = 0;
    std::function<void()> wake_;
};

} // namespace kestrion
