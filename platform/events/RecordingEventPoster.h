#pragma once

#include "platform/events/EventPoster.h"

#include <vector>

namespace kestrion {

// A poster for tests: keeps every event, answers a pointer location it is told.
class RecordingEventPoster final : public EventPoster {
public:
    bool post(const PostedEvent& event) override;
    std::optional<DisplayPoint> pointerLocation() override { return pointer; }
    void aimAt(const DisplayRect& target) override { targets.push_back(target); }

    std::vector<PostedEvent> events;
    std::vector<DisplayRect> targets;
    std::optional<DisplayPoint> pointer = DisplayPoint{0, 0};
    // Whether post() reports success; the events are kept either way.
    bool succeeds = true;
    // Posted mouse moves follow the pointer, as a real desktop's would.
    bool movesPointer = true;
};

} // namespace kestrion
