#pragma once

#include "platform/permissions/PermissionBackend.h"

#include <atomic>

namespace kestrion {

// Answers what the test sets, and counts the calls.
class FakePermissionBackend final : public PermissionBackend {
public:
    std::atomic<bool> captureAllowed{false};
    // What a capture request answers; it also sets captureAllowed when true.
    std::atomic<bool> captureRequestAnswer{false};
    // What the content query answers; none set means captureAllowed.
    std::atomic<int> contentAnswer{-1};
    std::atomic<bool> postAllowed{false};
    std::atomic<bool> postRequestAnswer{false};

    std::atomic<int> captureRequests{0};
    std::atomic<int> contentQueries{0};
    std::atomic<int> postRequests{0};

    bool screenCaptureAllowed() override { return captureAllowed; }
    bool requestScreenCapture() override {
        ++captureRequests;
        if (captureRequestAnswer) captureAllowed = true;
        return captureRequestAnswer;
    }
    bool shareableContentAvailable() override {
        ++contentQueries;
        int answer = contentAnswer;
        return answer < 0 ? bool(captureAllowed) : answer != 0;
    }
    bool postEventsAllowed() override { return postAllowed; }
    bool requestPostEvents() override {
        ++postRequests;
        if (postRequestAnswer) postAllowed = true;
        return postRequestAnswer;
    }
};

} // namespace kestrion
