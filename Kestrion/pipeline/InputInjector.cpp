/*
 * Turns input events received from a device into Mac events and posts them, keeping the counts and
 * delays that summary() reports. An event passes through handle(), which tracks its sequence
 * number and delay, then admit(), which limits the click rate, then the translator, whose planned
 * events go one by one through post(). When a gesture is cut short or a key stays down too long,
 * the translator supplies releases that are posted on the display, or at the pointer if the
 * display is gone. In inactive mode everything but the posting still happens. No lock is taken
 * here, so calls must not overlap.
 */
#include "Kestrion/pipeline/InputInjector.h"

#include "platform/text/LogNumber.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrion {

namespace {

constexpr std::uint64_t clickWindowMicros = 1'000'000;
constexpr const char* noDelay = "—";

std::string millisText(std::int64_t micros) { return logNumber::fixed(static_cast<double>(micros) / 1000.0, 2); }

// Clamps a point to the display, stopping half a point short of the far edges so that it doesn't
// land on the neighbouring display. With x from 0 to 1920, 5000 becomes 1919.5 and -3 becomes 0.
DisplayPoint inside(DisplayPoint p, const DisplayRect& r) {
    p.x = std::min(std::max(p.x, r.minX()), r.maxX() - 0.5);
    p.y = std::min(std::max(p.y, r.minY()), r.maxY() - 0.5);
    return p;
}

} // namespace

// newTranslator() reads env_ and clock_, so the class must declare both before translator_:
// members are initialised in declaration order, not in the order written here.
InputInjector::InputInjector(Mode mode, Environment environment)
    : mode_(mode), env_(std::move(environment)), clock_(env_.clock ? env_.clock : &processClock()),
      translator_(newTranslator()) {}

InputTranslator InputInjector::newTranslator() const { return InputTranslator(*clock_, env_.doubleClickInterval); }

void InputInjector::write(const std::string& text) const {
    if (env_.log) env_.log(text);
}

// Starts a new session with sequence numbers from 1. The old translator is replaced without
// posting its releases, so a gesture or key still down has to be interrupted before this call.
void InputInjector::reset() {
    checkQueue();
    translator_ = newTranslator();
    expected_ = 1;
    received_ = missing_ = outOfOrder_ = outside_ = planned_ = refused_ = posted_ = withheld_ = clicksRefused_ = 0;
    delays_.clear();
    clickTimes_.clear();
    suppressedTouch_ = suppressedPencil_ = fingerActive_ = pencilActive_ = false;
}

void InputInjector::handle(std::uint32_t sequence, std::uint64_t sentMicros, const InputEvent& event,
                           std::optional<std::uint32_t> display, std::optional<std::int64_t> clockOffset) {
    checkQueue();
    received_ += 1;
    // Expecting 5 and receiving 8 adds 3 missing and moves the expectation to 9. If 6 then arrives
    // it counts as out of order, but the missing count stays at 3 and the expectation doesn't move
    // back.
    if (sequence > expected_) missing_ += sequence - expected_;
    if (sequence < expected_) outOfOrder_ += 1;
    expected_ = std::max(expected_, static_cast<std::uint32_t>(sequence + 1u));

    std::string delay = "?";
    constexpr std::uint64_t signedLimit = std::uint64_t(1) << 63;
    std::uint64_t now = clock_->monotonicMicros();
    // The offset is the sender's clock minus this one. Sent at 5,000,000 with an offset of
    // 2,000,000 is 3,000,000 here, so at 3,012,500 the delay is 12.5 ms. Values that don't fit a
    // signed 64-bit integer, or a subtraction that overflows, leave the delay as "?" and record
    // nothing.
    if (clockOffset && sentMicros < signedLimit && now < signedLimit) {
        std::int64_t sentHere = 0, micros = 0;
        if (!__builtin_sub_overflow(static_cast<std::int64_t>(sentMicros), *clockOffset, &sentHere) &&
            !__builtin_sub_overflow(static_cast<std::int64_t>(now), sentHere, &micros)) {
            delays_.push_back(micros);
            while (delays_.size() > maxDelays) delays_.pop_front();
            delay = millisText(micros);
        }
    }

    // Sequence and delay are recorded before this point, so events refused here still count as
    // received.
    if (!admit(event)) return;
    std::optional<DisplayRect> bounds = display ? displayBounds(*display) : std::nullopt;
    if (!bounds) {
        refused_ += 1;
        // Without a usable display the event is lost, and it may have been the end of a gesture.
        // Whatever the translator still holds down is released now, at the pointer, so that no
        // button or key stays pressed.
        interruptGesture(std::nullopt);
        return;
    }
    for (const PlannedEvent& e : translator_.plan(event, *bounds)) post(e, sequence, *display, *bounds, delay);
}

void InputInjector::post(const PlannedEvent& event, std::uint32_t sequence, std::uint32_t display,
                         const DisplayRect& bounds, const std::string& delay) {
    checkQueue();
    planned_ += 1;
    // Keys have no meaningful location, so only pointer events are tested against the display. An
    // event outside it is dropped, never moved inside; callers that want it clamped do so first.
    if (!event.isKey() && !bounds.contains(event.location)) {
        outside_ += 1;
        if (mode_ == Mode::inactive) withheld_ += 1;
        else
            write("entrée n° " + std::to_string(sequence) + " : NON POSTÉE, " + event.description() +
                  " tombe hors de l'écran " + std::to_string(display) + " " + describeRect(bounds));
        return;
    }
    if (mode_ == Mode::inactive) {
        withheld_ += 1;
        return;
    }
    if (env_.poster) env_.poster->aimAt(bounds);
    // The count may grow by two for one planned event, as a scroll can need a pointer move first,
    // so posted may exceed planned in the summary.
    posted_ += postNow(event, true);
    if (logsPosted_)
        write("entrée n° " + std::to_string(sequence) + " postée : " + event.description() + ", écran " +
              std::to_string(display) + " " + describeRect(bounds) + ", retard " + delay + " ms");
}

// Returns the number of events attempted, not confirmed: the poster's outcome isn't looked at, and
// a missing poster still counts.
std::int64_t InputInjector::postNow(const PlannedEvent& event, bool movePointerFirst) {
    std::int64_t attempts = 0;
    if (movePointerFirst && std::holds_alternative<PlannedEvent::Scroll>(event.kind)) {
        std::optional<DisplayPoint> pointer = env_.poster ? env_.poster->pointerLocation() : std::nullopt;
        // A scroll acts where the pointer is, so the pointer is brought to the target first. A gap
        // of up to one point on each axis is tolerated: from x 100 to 100.5 nothing moves, from
        // 100 to 102 a move is posted and the result is 2.
        if (pointer && (std::abs(pointer->x - event.location.x) > 1 || std::abs(pointer->y - event.location.y) > 1)) {
            env_.poster->post(PostedMouse{EventCodes::mouseMoved, EventCodes::leftButton, event.location, 0});
            attempts += 1;
        }
    }
    if (env_.poster) env_.poster->post(event.makeEvent());
    return attempts + 1;
}

// Last resort for releases whose display is gone: they go wherever the pointer stands, or to (0,
// 0) if it can't be read. No bounds are checked and planned_ isn't raised; callers must check for
// live mode themselves.
void InputInjector::postAtPointer(const std::vector<PlannedEvent>& events) {
    std::optional<DisplayPoint> pointer = env_.poster ? env_.poster->pointerLocation() : std::nullopt;
    DisplayPoint at = pointer.value_or(DisplayPoint{0, 0});
    for (PlannedEvent e : events) {
        e.location = at;
        posted_ += postNow(e, false);
    }
}

void InputInjector::interruptGesture(std::optional<std::uint32_t> display) {
    checkQueue();
    // Asked of the translator before the display is looked up, so the releases are obtained even
    // when the display is offline. An empty list means nothing was held, and nothing is logged.
    std::vector<PlannedEvent> list = translator_.releaseAll();
    if (list.empty()) return;
    std::string n = std::to_string(list.size());
    std::optional<DisplayRect> bounds = display ? displayBounds(*display) : std::nullopt;
    if (!bounds) {
        write("entrée : geste interrompu et écran visé hors ligne, " + n +
              " relâchement(s) de sécurité à la position du pointeur");
        if (mode_ == Mode::live) postAtPointer(list);
        return;
    }
    write("entrée : geste interrompu, " + n + " relâchement(s) de sécurité sur l'écran " + std::to_string(*display));
    for (PlannedEvent e : list) {
        // Key releases skip the clamping and the aiming at the display, so the counting and the
        // log line that post() would do are repeated here.
        if (e.isKey()) {
            planned_ += 1;
            if (mode_ == Mode::inactive) {
                withheld_ += 1;
                continue;
            }
            posted_ += postNow(e, false);
            if (logsPosted_)
                write("entrée n° 0 postée : " + e.description() + ", écran " + std::to_string(*display) + " " +
                      describeRect(*bounds) + ", retard " + noDelay + " ms");
            continue;
        }
        // The last known location may lie outside the display, for instance after its bounds
        // changed. Unclamped, post() would drop the release and leave the button down.
        e.location = inside(e.location, *bounds);
        post(e, 0, *display, *bounds, noDelay);
    }
}

void InputInjector::releaseHeldKeys(std::optional<std::uint32_t> display) {
    checkQueue();
    if (translator_.heldKeys().empty()) return;
    std::optional<DisplayRect> bounds = display ? displayBounds(*display) : std::nullopt;
    DisplayPoint centre = bounds ? DisplayPoint{bounds->midX(), bounds->midY()} : DisplayPoint{0, 0};
    // Asks only for what has been held beyond the limit; the centre of the display, or (0, 0)
    // without one, serves as the location.
    auto list = translator_.releases(heldKeyLimitSeconds, false, clock_->now(), centre);
    if (list.empty()) return;
    write("entrée : " + std::to_string(list.size()) + " touche(s) tenue(s) plus de 10 s, relâchée(s)");
    // The bounds are read afresh, so a display that has gone since the first reading sends the
    // releases to the pointer instead.
    if (display) bounds = displayBounds(*display);
    if (bounds) {
        for (const PlannedEvent& e : list) post(e, 0, *display, *bounds, noDelay);
    } else if (mode_ == Mode::live) {
        postAtPointer(list);
    }
}

// Decides for a whole gesture at its start, the only step that uses up a click. If the start is
// refused, the moves and the end that follow are refused too, so the translator never sees a
// gesture without its beginning. The end then clears both flags for the next gesture. A repeated
// start while one is active passes without using another click.
bool InputInjector::admitGesture(bool start, bool end, bool& active, bool& suppressed) {
    if (start) {
        if (active) return true;
        if (allowClick()) {
            active = true;
            return true;
        }
        suppressed = true;
        return false;
    }
    bool pass = !suppressed;
    if (end) suppressed = active = false;
    return pass;
}

bool InputInjector::admit(const InputEvent& event) {
    checkQueue();
    // A key release passes whatever the rate, since refusing it would leave the key down; other
    // key phases draw on the same allowance as clicks.
    if (const auto* key = event.as<KeyInput>()) return key->phase == KeyPhase::up || allowClick();
    if (event.as<SecondaryClickInput>()) return allowClick();
    if (event.as<ScrollInput>()) return true;
    if (const auto* touch = event.as<TouchInput>()) {
        // Only finger 0 is rate limited; other fingers pass without using the allowance.
        if (touch->finger != 0) return true;
        bool ends = touch->phase == TouchPhase::ended || touch->phase == TouchPhase::cancelled;
        return admitGesture(touch->phase == TouchPhase::began, ends, fingerActive_, suppressedTouch_);
    }
    if (const auto* pencil = event.as<PencilInput>()) {
        if (pencil->phase == PencilPhase::hover) return true;
        bool ends = pencil->phase == PencilPhase::ended || pencil->phase == PencilPhase::cancelled;
        return admitGesture(pencil->phase == PencilPhase::began, ends, pencilActive_, suppressedPencil_);
    }
    return true;
}

bool InputInjector::allowClick() {
    checkQueue();
    std::uint64_t now = clock_->monotonicMicros();
    // A sliding window of one second, not a counter reset each second: a click exactly 1,000,000
    // µs old still counts, one microsecond more and it is forgotten.
    std::erase_if(clickTimes_, [now](std::uint64_t t) { return now - t > clickWindowMicros; });
    if (clickTimes_.size() >= maxClicksPerSecond) {
        clicksRefused_ += 1;
        // Logs the first refusal and then every hundredth, so that a flood of clicks doesn't
        // become a flood of lines.
        if (clicksRefused_ == 1 || clicksRefused_ % 100 == 0)
            write("entrée : clic refusé, plus de 20 clics par seconde (" + std::to_string(clicksRefused_) +
                  " refusés)");
        return false;
    }
    // Only accepted clicks are recorded, so refused attempts don't prolong the refusal.
    clickTimes_.push_back(now);
    return true;
}

// Display 0, a missing lookup, an unknown display and an empty rectangle all give none, so callers
// have a single case to handle.
std::optional<DisplayRect> InputInjector::displayBounds(std::uint32_t display) const {
    if (display == 0 || !env_.displayBounds) return std::nullopt;
    std::optional<DisplayRect> bounds = env_.displayBounds(display);
    if (!bounds || bounds->isEmpty()) return std::nullopt;
    return bounds;
}

std::string InputInjector::describeRect(const DisplayRect& r) {
    // Non-finite coordinates print as "?"; others are cut towards zero, so 10.9 shows as 10 and
    // -10.9 as -10.
    auto whole = [](double v) { return std::isfinite(v) ? logNumber::whole(std::trunc(v)) : std::string("?"); };
    return "(" + whole(r.minX()) + ", " + whole(r.minY()) + ", " + whole(r.width) + " × " + whole(r.height) + ")";
}

std::string InputInjector::summary() const {
    checkQueue();
    std::vector<std::int64_t> sorted(delays_.begin(), delays_.end());
    std::sort(sorted.begin(), sorted.end());
    std::size_t n = sorted.size();
    std::string median = "?", p95 = "?", max = "?";
    if (n > 0) {
        median = millisText(sorted[n / 2]);
        // Works on a sorted copy of the kept delays, not on the whole session. With 10 values the
        // median is index 5, the upper of the middle two, and p95 is index 9, the same as the
        // maximum; the min() keeps the index within the list.
        p95 = millisText(sorted[std::min(n - 1, static_cast<std::size_t>(std::floor(0.95 * static_cast<double>(n))))]);
        max = millisText(sorted[n - 1]);
    }
    return "entrée : " + std::to_string(received_) + " événements reçus, numéros 1 à " +
           std::to_string(static_cast<std::uint32_t>(expected_ - 1u)) + ", " + std::to_string(missing_) +
           " manquants, " + std::to_string(outOfOrder_) + " hors d'ordre, " + std::to_string(planned_) +
           " événements Mac prévus dont " + std::to_string(outside_) + " hors de l'écran visé, " +
           std::to_string(posted_) + " postés, " + std::to_string(withheld_) + " retenus faute d'autorisation, " +
           std::to_string(refused_) + " refusés faute d'écran, " + std::to_string(clicksRefused_) +
           " clics refusés par la limite de débit, retard écran → Mac (" + std::to_string(n) + " derniers) médian " +
           median + " p95 " + p95 + " max " + max + " ms";
}

} // namespace kestrion
