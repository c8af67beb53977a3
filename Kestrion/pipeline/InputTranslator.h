#pragma once

#include "Kestrion/pipeline/PlannedEvent.h"
#include "kit/InputEvent.h"
#include "platform/clock/Clock.h"
#include "platform/events/DisplayGeometry.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kestrion {

// Turns the screen's input events into the desktop events to post, placed in the
// target display's rectangle. Posts nothing; its state follows every event it is
// given, whether the injector posts the result or withholds it.
class InputTranslator final {
public:
    using Date = std::chrono::system_clock::time_point;
    // Seconds; read at the first press and kept.
    using IntervalSource = std::function<double()>;

    // The double-click interval is read only when a press first needs it; with no
    // source it is defaultDoubleClickInterval (a desktop owner passes desktopDoubleClickInterval).
    explicit InputTranslator(const Clock& clock = processClock(), IntervalSource doubleClickInterval = {});

    // Every event but a key goes to translate(); keys to keyEvents() at R's centre.
    std::vector<PlannedEvent> plan(const InputEvent& event, const DisplayRect& bounds);
    std::vector<PlannedEvent> translate(const InputEvent& event, const DisplayRect& bounds);
    std::vector<PlannedEvent> keyEvents(const KeyInput& key, DisplayPoint at);
    // Key-ups for the keys held longer than `seconds` (or all of them), which are
    // then forgotten; non-modifiers first so they still carry the held modifiers.
    std::vector<PlannedEvent> releases(double seconds, bool all, Date now, DisplayPoint at);
    // Everything held: keys, the finger, the pencil and its proximity.
    std::vector<PlannedEvent> releaseAll();

    static DisplayPoint screenPoint(float x, float y, const DisplayRect& bounds);
    std::uint64_t modifierFlags() const;

    // The virtual key and log name of a key.
    static std::uint16_t virtualKey(KeyCode key);
    static const char* keyName(KeyCode key);
    static std::uint64_t modifierFlag(KeyCode key);

    bool pencilNear() const { return pencilNear_; }
    bool pencilDown() const { return pencilDown_; }
    bool fingerDown() const { return fingerDown_; }
    DisplayPoint lastPoint() const { return lastPoint_; }
    const std::map<KeyCode, Date>& heldKeys() const { return heldKeys_; }

private:
    struct ClickCounter {
        std::int64_t count = 1;
        std::optional<Date> lastAt; // none: the distant past
        DisplayPoint lastPoint;
    };
    void registerPress(ClickCounter& counter, DisplayPoint p);
    double doubleClickInterval();

    std::vector<PlannedEvent> translateTouch(const TouchInput& touch, const DisplayRect& bounds);
    std::vector<PlannedEvent> translateScroll(const ScrollInput& scroll, const DisplayRect& bounds);
    std::vector<PlannedEvent> translateSecondaryClick(const SecondaryClickInput& click, const DisplayRect& bounds);
    std::vector<PlannedEvent> translatePencil(const PencilInput& pencil, const DisplayRect& bounds);

    const Clock* clock_;
    IntervalSource intervalSource_;
    std::optional<double> interval_;

    bool pencilNear_ = false;
    bool pencilDown_ = false;
    bool fingerDown_ = false;
    DisplayPoint lastPoint_;
    ClickCounter fingerClicks_;
    ClickCounter pencilClicks_;
    std::map<KeyCode, Date> heldKeys_;
};

} // namespace kestrion
