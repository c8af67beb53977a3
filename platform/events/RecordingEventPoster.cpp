/*
 * Records each event before answering, and lets mouse and tablet points, but not proximity or
 * scroll, move the remembered pointer.
 */
#include "platform/events/RecordingEventPoster.h"

namespace kestrion {

bool RecordingEventPoster::post(const PostedEvent& event) {
    events.push_back(event);
    if (movesPointer) {
        if (const auto* m = std::get_if<PostedMouse>(&event)) pointer = m->location;
        if (const auto* t = std::get_if<PostedTabletPoint>(&event)) pointer = t->location;
    }
    return succeeds;
}

} // namespace kestrion
