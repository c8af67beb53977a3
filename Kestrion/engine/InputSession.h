#pragma once

#include "Kestrion/pipeline/InputInjector.h"
#include "kit/InputEvent.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace kestrion {

class MeasurementLog;
class PermissionBackend;

// The screen's input on this computer: the injector (made with the first event
// of a display), the event-posting permission as the engine last saw it, the
// counts of refused and ignored events, the summary written once input pauses,
// whether the pointer is on the extended display, and the pause while a display
// restarts. Used on the engine queue only.
class InputSession final {
public:
    using Date = std::chrono::system_clock::time_point;

    // Fixed by the start's options.
    struct Settings {
        bool keyboardEnabled = false;
        // The permission is asked once the first frame reached the screen, and posted events are logged.
        bool askAfterFirstFrame = false;
    };

    InputSession(InputInjector::Environment environment, MeasurementLog& log);

    void configure(Settings settings) { settings_ = settings; }

    bool granted() const { return granted_; }
    // Takes the permission's answer; a made injector switches mode, with no gesture left half-done.
    void grant(bool granted, std::optional<std::uint32_t> display);
    // Asks for the permission once the first frame was reported, then follows its answer.
    void checkPermission(PermissionBackend* permissions, bool firstFrameReported, std::optional<std::uint32_t> display);

    // One event of the screen: posted while `displaying` and not paused, else counted.
    void take(const DecodedInput& decoded, bool displaying, std::optional<std::uint32_t> display,
              std::optional<std::int64_t> clockOffset, Date now);

    // The once-a-second work: keys held too long are let go; the summary is written
    // once no event came for a second.
    void tick(std::optional<std::uint32_t> display, Date now);

    // Paused from a restart until the new video configuration reaches the screen.
    void suspend(std::optional<std::uint32_t> display);
    void resume() { suspended_ = false; }
    // Lets go of everything held.
    void interrupt(std::optional<std::uint32_t> display);
    // What a display leaves: everything let go, counts cleared, no summary due.
    void drop(std::optional<std::uint32_t> display);

    bool pointerInside() const { return pointerInside_; }
    // False when the pointer was already there.
    bool pointerAt(bool inside);

private:
    void apply(std::optional<std::uint32_t> display);

    InputInjector::Environment environment_;
    MeasurementLog& log_;
    Settings settings_;
    std::unique_ptr<InputInjector> injector_;
    bool requested_ = false;
    bool granted_ = false;
    std::int64_t ignored_ = 0;
    std::int64_t keysRefused_ = 0;
    std::optional<Date> summaryAt_;
    bool pointerInside_ = false;
    bool suspended_ = false;
};

} // namespace kestrion
