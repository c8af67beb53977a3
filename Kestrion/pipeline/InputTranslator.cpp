#include "Kestrion/pipeline/InputTranslator.h"

#include "platform/events/DoubleClickInterval.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace kestrion {

namespace {

using namespace EventCodes;

// lo for a value that is not finite or not above lo, else at most hi.
double limit(double v, double lo, double hi) {
    // Infinity gives lo as well, not hi, because the finite test comes first.
    if (!std::isfinite(v) || v <= lo) return lo;
    return std::min(v, hi);
}

float limitFloat(float v, float lo, float hi) {
    if (!std::isfinite(v) || v <= lo) return lo;
    return std::min(v, hi);
}

PlannedEvent mouse(std::uint32_t type, std::uint32_t button, std::int64_t clicks, DisplayPoint at) {
    return PlannedEvent{PlannedEvent::Mouse{type, button, clicks}, at};
}

PlannedEvent tablet(std::uint32_t type, double pressure, double tiltX, double tiltY, std::int64_t clicks,
                    DisplayPoint at) {
    return PlannedEvent{PlannedEvent::Tablet{type, pressure, tiltX, tiltY, clicks}, at};
}

PlannedEvent proximity(bool entering, DisplayPoint at) { return PlannedEvent{PlannedEvent::Proximity{entering}, at}; }

// The delta is a share of the display: 0.1 on a width of 1920 gives 192 pixels, and 0.0002 rounds
// to 0. Capping the extent at 16384 keeps the result well within 32 bits.
std::int32_t scrollPixels(float delta, double extent) {
    double pixels = limit(delta, -1, 1) * std::min(extent, 16384.0);
    return static_cast<std::int32_t>(std::round(pixels));
}

struct KeyEntry {
    KeyCode key;
    std::uint16_t virtualKey;
    const char* name;
    std::uint64_t flag;
};

// Only modifiers have a flag; the 0 of the others leaves the combined flags unchanged when they
// are held.
constexpr KeyEntry keyTable[] = {
    {KeyCode::escape, escapeKey, "escape", 0},
    {KeyCode::tab, tabKey, "tab", 0},
    {KeyCode::command, commandKey, "command", commandFlag},
    {KeyCode::option, optionKey, "option", optionFlag},
    {KeyCode::control, controlKey, "control", controlFlag},
    {KeyCode::shift, shiftKey, "shift", shiftFlag},
    {KeyCode::left, leftArrowKey, "left", 0},
    {KeyCode::up, upArrowKey, "up", 0},
    {KeyCode::down, downArrowKey, "down", 0},
    {KeyCode::right, rightArrowKey, "right", 0},
};

const KeyEntry& entry(KeyCode key) {
    for (const auto& e : keyTable)
        if (e.key == key) return e;
    // A key without a row is treated as escape, so a new KeyCode needs its own row in the table.
    return keyTable[0];
}

} // namespace

// The clock is kept by address and must outlive the translator.
InputTranslator::InputTranslator(const Clock& clock, IntervalSource doubleClickInterval)
    : clock_(&clock), intervalSource_(std::move(doubleClickInterval)) {}

std::uint16_t InputTranslator::virtualKey(KeyCode key) { return entry(key).virtualKey; }
const char* InputTranslator::keyName(KeyCode key) { return entry(key).name; }
std::uint64_t InputTranslator::modifierFlag(KeyCode key) { return entry(key).flag; }

double InputTranslator::doubleClickInterval() {
    // Read at the first need and then kept, so a changed system setting takes effect only in a new
    // translator.
    if (!interval_) interval_ = intervalSource_ ? intervalSource_() : defaultDoubleClickInterval;
    return *interval_;
}

// Works out whether a press is a single, double or triple click. It must be within 6 points of the
// previous press on each axis and within the double-click interval. Quick presses at (100, 100),
// (104, 103) and (108, 103) count 1, 2, 3, because each is measured from the one before; a fourth
// stays at 3. A press at (120, 103) starts again at 1.
void InputTranslator::registerPress(ClickCounter& counter, DisplayPoint p) {
    Date now = clock_->now();
    bool near = std::abs(p.x - counter.lastPoint.x) <= 6.0 && std::abs(p.y - counter.lastPoint.y) <= 6.0;
    // Stays false for the first press, when there is no earlier time to compare with.
    bool soon = false;
    if (counter.lastAt) {
        double elapsed = std::chrono::duration<double>(now - *counter.lastAt).count();
        soon = elapsed <= doubleClickInterval();
    }
    counter.count = (near && soon) ? std::min<std::int64_t>(counter.count + 1, 3) : 1;
    counter.lastAt = now;
    counter.lastPoint = p;
}

DisplayPoint InputTranslator::screenPoint(float x, float y, const DisplayRect& r) {
    // NaN fails the v > 0 test and becomes 0, the left or top edge; anything above 1 becomes 1.
    auto unit = [](float v) -> double { return v > 0 ? std::min(v, 1.0f) : 0.0; };
    DisplayPoint p{r.minX() + r.width * unit(x), r.minY() + r.height * unit(y)};
    // Raised first, lowered second: x = 1 lands half a point inside the right edge.
    p.x = std::min(std::max(p.x, r.minX()), r.maxX() - 0.5);
    p.y = std::min(std::max(p.y, r.minY()), r.maxY() - 0.5);
    return p;
}

std::vector<PlannedEvent> InputTranslator::plan(const InputEvent& event, const DisplayRect& bounds) {
    // Keys return before lastPoint_ is updated. Their position is only the middle of the display,
    // and storing it would make releaseAll() lift a button far from where it was pressed.
    if (const auto* key = event.as<KeyInput>()) return keyEvents(*key, {bounds.midX(), bounds.midY()});
    auto list = translate(event, bounds);
    if (!list.empty()) lastPoint_ = list.back().location;
    return list;
}

std::vector<PlannedEvent> InputTranslator::translate(const InputEvent& event, const DisplayRect& bounds) {
    return std::visit(
        [&](const auto& e) -> std::vector<PlannedEvent> {
            using T = std::decay_t<decltype(e)>;
            // A type not named here reaches the last branch and plans nothing, so a new input type
            // compiles without complaint but has no effect until it gets a branch.
            if constexpr (std::is_same_v<T, TouchInput>) return translateTouch(e, bounds);
            else if constexpr (std::is_same_v<T, ScrollInput>) return translateScroll(e, bounds);
            else if constexpr (std::is_same_v<T, SecondaryClickInput>) return translateSecondaryClick(e, bounds);
            else if constexpr (std::is_same_v<T, PencilInput>) return translatePencil(e, bounds);
            else return {};
        },
        event.value);
}

std::vector<PlannedEvent> InputTranslator::translateTouch(const TouchInput& touch, const DisplayRect& bounds) {
    if (touch.finger != 0) return {};
    DisplayPoint p = screenPoint(touch.x, touch.y, bounds);
    switch (touch.phase) {
    case TouchPhase::began:
        fingerDown_ = true;
        registerPress(fingerClicks_, p);
        // The pointer is moved first so that it is already in place when the button goes down. The
        // drags and the release repeat this press's click count.
        return {mouse(mouseMoved, leftButton, 0, p), mouse(leftMouseDown, leftButton, fingerClicks_.count, p)};
    case TouchPhase::moved:
        // Moves can still arrive after releaseAll() has lifted the button; they are ignored until
        // the next start.
        if (!fingerDown_) return {};
        return {mouse(leftMouseDragged, leftButton, fingerClicks_.count, p)};
    case TouchPhase::ended:
    case TouchPhase::cancelled: {
        std::vector<PlannedEvent> list;
        // Nothing is sent if the button is already up, so a safety release is not followed by a
        // second one.
        if (fingerDown_) list.push_back(mouse(leftMouseUp, leftButton, fingerClicks_.count, p));
        fingerDown_ = false;
        return list;
    }
    }
    return {};
}

std::vector<PlannedEvent> InputTranslator::translateScroll(const ScrollInput& scroll, const DisplayRect& bounds) {
    DisplayPoint p = screenPoint(scroll.x, scroll.y, bounds);
    switch (scroll.phase) {
    case ScrollPhase::began: return {mouse(mouseMoved, leftButton, 0, p)};
    case ScrollPhase::changed: {
        std::int32_t px = scrollPixels(scroll.dx, bounds.width);
        std::int32_t py = scrollPixels(scroll.dy, bounds.height);
        // Movements too small to make a whole pixel are dropped, and their remainder is not
        // carried over to the next one.
        if (px == 0 && py == 0) return {};
        return {PlannedEvent{PlannedEvent::Scroll{px, py}, p}};
    }
    case ScrollPhase::ended: return {};
    }
    return {};
}

std::vector<PlannedEvent> InputTranslator::translateSecondaryClick(const SecondaryClickInput& click,
                                                                   const DisplayRect& bounds) {
    // A right click between two taps must not make the second one a double click.
    for (ClickCounter* counter : {&fingerClicks_, &pencilClicks_}) {
        counter->count = 1;
        // Without a last time, registerPress() counts the next press as 1 wherever it falls.
        counter->lastAt.reset();
    }
    DisplayPoint p = screenPoint(click.x, click.y, bounds);
    return {mouse(mouseMoved, leftButton, 0, p), mouse(rightMouseDown, rightButton, 1, p),
            mouse(rightMouseUp, rightButton, 1, p)};
}

std::vector<PlannedEvent> InputTranslator::translatePencil(const PencilInput& pencil, const DisplayRect& bounds) {
    // Predicted samples are dropped before they can change any state or plan an event.
    if (pencil.predicted) return {};
    DisplayPoint p = screenPoint(pencil.x, pencil.y, bounds);
    double pressure = limit(pencil.pressure, 0, 1);
    // The tilt has length cos(altitude) and points along the azimuth. Altitude 0 with azimuth 0
    // gives (1, 0); at a right angle both parts are nearly 0.
    float a = std::cos(limitFloat(pencil.altitude, 0, 1.5707963f));
    float s = std::sin(pencil.azimuth);
    float c = std::cos(pencil.azimuth);
    double tiltX = static_cast<double>(a) * c;
    double tiltY = static_cast<double>(a) * s;

    std::vector<PlannedEvent> list;
    bool ending = pencil.phase == PencilPhase::ended || pencil.phase == PencilPhase::cancelled;
    // The desktop is told the pencil is near before its first tablet event. An end from a pencil
    // that was not near skips this, and then plans nothing at all.
    if (!pencilNear_ && !ending) {
        pencilNear_ = true;
        list.push_back(proximity(true, p));
    }
    bool near = pencilNear_;
    switch (pencil.phase) {
    case PencilPhase::hover:
        // A hover while the tip is down means the end was not received, so the button is lifted
        // before the pointer moves on.
        if (pencilDown_) {
            pencilDown_ = false;
            list.push_back(tablet(leftMouseUp, 0, tiltX, tiltY, pencilClicks_.count, p));
        }
        // A hovering pencil reports no pressure, whatever the screen sent.
        list.push_back(tablet(mouseMoved, 0, tiltX, tiltY, 0, p));
        break;
    case PencilPhase::began:
        pencilDown_ = true;
        registerPress(pencilClicks_, p);
        list.push_back(tablet(leftMouseDown, pressure, tiltX, tiltY, pencilClicks_.count, p));
        break;
    case PencilPhase::moved:
        if (pencilDown_) list.push_back(tablet(leftMouseDragged, pressure, tiltX, tiltY, pencilClicks_.count, p));
        break;
    case PencilPhase::ended:
    case PencilPhase::cancelled:
        if (pencilDown_) list.push_back(tablet(leftMouseUp, 0, tiltX, tiltY, pencilClicks_.count, p));
        pencilDown_ = false;
        // Leaving comes after the button release, so the release still belongs to a pencil that is
        // near.
        if (near) list.push_back(proximity(false, p));
        pencilNear_ = false;
        break;
    }
    return list;
}

std::vector<PlannedEvent> InputTranslator::keyEvents(const KeyInput& key, DisplayPoint at) {
    bool down = key.phase == KeyPhase::down;
    if (!down) {
        if (heldKeys_.erase(key.key) == 0) return {}; // an up for a key that is not down
    } else {
        if (heldKeys_.contains(key.key)) return {}; // a repeat
        heldKeys_[key.key] = clock_->now();
    }
    const KeyEntry& e = entry(key.key);
    return {PlannedEvent{PlannedEvent::Key{e.virtualKey, e.name, down, modifierFlags()}, at}};
}

std::uint64_t InputTranslator::modifierFlags() const {
    std::uint64_t flags = 0;
    for (const auto& [key, since] : heldKeys_) flags |= entry(key).flag;
    return flags;
}

// Picks the keys to release: all of them, or those held strictly longer than the given seconds.
// The keys are copied to a list first because keyEvents() erases from heldKeys_, which must not
// happen while looping over it.
std::vector<PlannedEvent> InputTranslator::releases(double seconds, bool all, Date now, DisplayPoint at) {
    std::vector<KeyCode> chosen;
    for (const auto& [key, since] : heldKeys_)
        if (all || std::chrono::duration<double>(now - since).count() > seconds) chosen.push_back(key);
    // heldKeys_ is ordered by wire value; only the modifiers move to the end.
    std::stable_partition(chosen.begin(), chosen.end(), [](KeyCode k) { return !isModifier(k); });
    std::vector<PlannedEvent> list;
    for (KeyCode key : chosen) {
        auto up = keyEvents(KeyInput{key, KeyPhase::up}, at);
        list.insert(list.end(), up.begin(), up.end());
    }
    return list;
}

// Lets go of keys, finger button, pencil tip and pencil proximity in that order, at the last
// planned pointer position. A second call returns an empty list. Click counters are left alone, so
// a quick press afterwards can still count as a double click.
std::vector<PlannedEvent> InputTranslator::releaseAll() {
    auto list = releases(0, true, clock_->now(), lastPoint_);
    if (fingerDown_) list.push_back(mouse(leftMouseUp, leftButton, fingerClicks_.count, lastPoint_));
    if (pencilDown_) list.push_back(tablet(leftMouseUp, 0, 0, 0, pencilClicks_.count, lastPoint_));
    if (pencilNear_) list.push_back(proximity(false, lastPoint_));
    fingerDown_ = pencilDown_ = pencilNear_ = false;
    return list;
}

} // namespace kestrion
