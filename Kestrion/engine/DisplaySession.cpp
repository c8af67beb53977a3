/*
 * Keeps the state of one display and answers questions about it; it starts no source and sets no
 * timer, so the caller acts on what the methods return. A start goes through beginStart, then
 * started or startFailed. The token and the attempt number only grow, so a callback holding an
 * older value can be recognized as late.
 */
#include "Kestrion/engine/DisplaySession.h"

#include <algorithm>

namespace kestrion {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t smallestSide = 320;
constexpr std::int64_t largestSide = 3840;
constexpr std::chrono::seconds restartWindow{10};
// Three restarts fit in the window; the fourth stop within it fails the display.
constexpr std::size_t stopsThatFail = 4;

bool withinSides(std::int64_t value) { return value >= smallestSide && value <= largestSide; }

} // namespace

bool DisplaySession::chooseMode(DisplayModeRequest mode) {
    if (!request_ || request_->mode == mode) return false;
    request_->mode = mode;
    return true;
}

bool DisplaySession::resize(DisplaySize size) {
    if (size == size_) return false;
    size_ = size;
    return true;
}

void DisplaySession::askArea(std::optional<std::int64_t> width, std::optional<std::int64_t> height) {
    // A missing or out-of-range side leaves the area asked for earlier in place.
    if (width && height && withinSides(*width) && withinSides(*height)) requestedArea_ = Area{*width, *height};
}

std::optional<DisplaySession::Area> DisplaySession::area() const {
    if (requestedArea_) return requestedArea_;
    if (!screen_) return std::nullopt;
    std::int64_t longSide = std::max(screen_->width, screen_->height);
    std::int64_t shortSide = std::min(screen_->width, screen_->height);
    // A 1080 by 5000 screen gives 3840 by 1080: sides ordered first, then each clamped.
    return Area{std::clamp(longSide, smallestSide, largestSide), std::clamp(shortSide, smallestSide, largestSide)};
}

std::int64_t DisplaySession::beginStart() {
    starting_ = true;
    imageSeen_ = false;
    return ++startAttempt_;
}

// A later beginStart changes the attempt number, so the watchdog of an earlier start gets false
// even if no image ever came.
bool DisplaySession::stillWithoutImage(std::int64_t attempt) const {
    return attempt == startAttempt_ && active() && !imageSeen_;
}

void DisplaySession::started() {
    starting_ = false;
    displaying_ = true;
    reconfiguring_ = false;
}

void DisplaySession::startFailed(bool refused) {
    starting_ = false;
    // The next start takes the request as it is by then.
    restartWanted_ = false;
    if (refused) reconfiguring_ = false;
}

// The request is kept, since the next start serves it.
void DisplaySession::restart() {
    ++token_;
    restartWanted_ = false;
    starting_ = false;
    displaying_ = false;
    reconfiguring_ = true;
}

bool DisplaySession::mayRestart(Date now) {
    // Stops at 0, 3 and 6 s return true and one at 9 s returns false. At 10 s the stop from 0 s no
    // longer counts.
    std::erase_if(restarts_, [now](Date at) { return now - at >= restartWindow; });
    restarts_.push_back(now);
    return restarts_.size() < stopsThatFail;
}

void DisplaySession::end() {
    request_.reset();
    restartWanted_ = false;
    reconfiguring_ = false;
    starting_ = false;
    displaying_ = false;
    ++token_;
}

bool DisplaySession::newLink() {
    const bool dropped = request_.has_value();
    request_.reset();
    requestedArea_.reset();
    return dropped;
}

// Unlike end(), this also forgets the screen and its area, so area() is empty until a screen is
// described or asks again.
void DisplaySession::linkLost() {
    request_.reset();
    restartWanted_ = false;
    starting_ = false;
    displaying_ = false;
    ++token_;
    screen_.reset();
    requestedArea_.reset();
}

} // namespace kestrion
