/*
 * Turns one planned event into the event to post and into a French log text. makeEvent() and
 * description() visit the same variant and branch on the type it holds, with Key as the final else
 * of both. Pointer events read their place from the shared location field, while the key branches
 * leave it out. Pressure and tilt are limited on the way to the posted event only, so the log
 * shows them as planned: a pressure of 1.2 is posted as 1 but logged as 1.2.
 */
#include "Kestrion/pipeline/PlannedEvent.h"

#include "platform/text/LogNumber.h"

#include <cmath>
#include <type_traits>

namespace kestrion {

namespace {

// lo for NaN, so a bad value never reaches a device.
double limited(double v, double lo, double hi) {
    // Negated because a comparison with NaN is false: NaN ends here, whereas v <= lo would send it
    // on to hi. With limits 0 and 1, 1.7 gives 1 and -0.3 gives 0.
    if (!(v > lo)) return lo;
    return v < hi ? v : hi;
}

// Halves round away from zero, so 10.5 is shown as 11. makeEvent() passes the location on
// unrounded.
std::string positionText(DisplayPoint p) {
    return "(" + logNumber::whole(std::round(p.x)) + ", " + logNumber::whole(std::round(p.y)) + ")";
}

} // namespace

PostedEvent PlannedEvent::makeEvent() const {
    return std::visit(
        [this](const auto& k) -> PostedEvent {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, Mouse>) {
                return PostedMouse{k.type, k.button, location, k.clicks};
            } else if constexpr (std::is_same_v<T, Tablet>) {
                PostedTabletPoint t;
                t.type = k.type;
                t.location = location;
                t.pressure = limited(k.pressure, 0, 1);
                t.tiltX = limited(k.tiltX, -1, 1);
                t.tiltY = limited(k.tiltY, -1, 1);
                t.clickState = k.clicks;
                return t;
            } else if constexpr (std::is_same_v<T, Proximity>) {
                PostedProximity p;
                p.location = location;
                p.entering = k.entering;
                return p;
            } else if constexpr (std::is_same_v<T, Scroll>) {
                // Vertical goes first here although Scroll declares pixelsX first; both have the
                // same type, so a swap would compile unnoticed.
                return PostedScroll{location, k.pixelsY, k.pixelsX};
            } else {
                return PostedKey{k.code, k.down, k.flags};
            }
        },
        kind);
}

std::string PlannedEvent::typeText(std::uint32_t type) {
    switch (type) {
    case EventCodes::leftMouseDown: return "appui";
    case EventCodes::leftMouseUp: return "relâché";
    case EventCodes::rightMouseDown: return "appui droit";
    case EventCodes::rightMouseUp: return "relâché droit";
    case EventCodes::mouseMoved: return "déplacement";
    case EventCodes::leftMouseDragged: return "glissé";
    default: return "type " + std::to_string(type);
    }
}

std::string PlannedEvent::description() const {
    return std::visit(
        [this](const auto& k) -> std::string {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, Mouse>) {
                std::string text;
                // Counts of 0 and 1 add no prefix; 2 gives "(2 clics) ".
                if (k.clicks >= 2) text = "(" + std::to_string(k.clicks) + " clics) ";
                return text + "souris " + typeText(k.type) + " en " + positionText(location);
            } else if constexpr (std::is_same_v<T, Tablet>) {
                return "stylet " + typeText(k.type) + " en " + positionText(location) + ", pression " +
                       logNumber::fixed(k.pressure, 3) + ", inclinaison (" + logNumber::fixed(k.tiltX, 2) + ", " +
                       logNumber::fixed(k.tiltY, 2) + ")";
            } else if constexpr (std::is_same_v<T, Proximity>) {
                // The std::string is needed because two character pointers cannot be added.
                return std::string("stylet ") + (k.entering ? "entre" : "sort") + " en " + positionText(location);
            } else if constexpr (std::is_same_v<T, Scroll>) {
                return "défilement (" + std::to_string(k.pixelsX) + ", " + std::to_string(k.pixelsY) + ") pixels en " +
                       positionText(location);
            } else {
                std::string text = "touche " + k.name + (k.down ? " enfoncée" : " relâchée");
                // The order of this table is the order of the names in the log, whatever the bit
                // values are.
                static constexpr struct {
                    std::uint64_t flag;
                    const char* name;
                } modifiers[] = {{EventCodes::commandFlag, "command"},
                                 {EventCodes::optionFlag, "option"},
                                 {EventCodes::controlFlag, "control"},
                                 {EventCodes::shiftFlag, "shift"}};
                std::string held;
                for (const auto& m : modifiers) {
                    // Flags are independent bits, so several names can be added; bits outside the
                    // table are not shown.
                    if ((k.flags & m.flag) == 0) continue;
                    if (!held.empty()) held += " ";
                    held += m.name;
                }
                if (!held.empty()) text += ", modificateurs tenus : " + held;
                return text;
            }
        },
        kind);
}

} // namespace kestrion
