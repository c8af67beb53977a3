#pragma once

#include "platform/events/EventPoster.h"

#include <mutex>
#include <optional>
#include <vector>

namespace kestrion::test {

// Stands for the desktop's input stream: keeps what the injector posts.
class RecordingPoster final : public EventPoster {
public:
    bool post(const PostedEvent& event) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(event);
        return true;
    }
    std::optional<DisplayPoint> pointerLocation() override { return std::nullopt; }

    std::vector<PostedEvent> posted() const {
        std::lock_guard lock(mutex_);
        return posted_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<PostedEvent> posted_;
};

} // namespace kestrion::test
