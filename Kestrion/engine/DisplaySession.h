#pragma once

#include "kit/DisplayModeRequest.h"
#include "kit/DisplaySize.h"
#include "kit/ScreenDescription.h"
#include "kit/SessionRequest.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kestrion {

// One display on the screen, from its request to its end: the request waiting
// or being served, the screen's own geometry and the area it asked for, the size
// chosen, whether the source is starting or the display is shown, the token that
// tells a late callback of an earlier display from the current one, the start
// attempt the first-image watchdog belongs to, and the source's recent restarts.
// Used on the engine queue only.
class DisplaySession final {
public:
    using Date = std::chrono::system_clock::time_point;
    using Area = std::pair<std::int64_t, std::int64_t>;

    // ---- The request
    const std::optional<SessionRequest>& request() const { return request_; }
    bool hasRequest() const { return request_.has_value(); }
    bool extends() const { return request_ && request_->mode == DisplayModeRequest::extend; }
    void take(const SessionRequest& request) { request_ = request; }
    // The mode of the request waiting, if one waits; false when it had that mode already.
    bool chooseMode(DisplayModeRequest mode);

    DisplaySize size() const { return size_; }
    // False when `size` was the size already.
    bool resize(DisplaySize size);

    // The area the screen asked for, kept only when both sides are within 320...3840.
    void askArea(std::optional<std::int64_t> width, std::optional<std::int64_t> height);
    // The screen as its hello describes it.
    void describe(const ScreenDescription& screen) { screen_ = screen; }
    // The requested area, else the screen's own (long side first, each within 320...3840).
    std::optional<Area> area() const;

    // ---- The display
    bool starting() const { return starting_; }
    bool displaying() const { return displaying_; }
    // The source is starting or the display is shown.
    bool active() const { return starting_ || displaying_; }
    bool reconfiguring() const { return reconfiguring_; }
    // No request waits and no display starts or shows.
    bool idle() const { return !request_ && !starting_ && !displaying_; }
    std::int64_t token() const { return token_; }

    // The source is asked to start; returns the attempt its watchdog checks.
    std::int64_t beginStart();
    // An image came from the source since the start.
    void noteImage() { imageSeen_ = true; }
    // Whether the watchdog of `attempt` finds its display still without an image.
    bool stillWithoutImage(std::int64_t attempt) const;
    // The source started: the display is shown.
    void started();
    // The source did not start; with `refused` the restart that waited is given up too.
    void startFailed(bool refused);
    // The source restarts with what is asked now; earlier callbacks no longer count.
    void restart();
    // A change the screen asked for while the source was still starting: it is made
    // once that start answers, so changes that come meanwhile cost one restart.
    void wantRestart() { restartWanted_ = true; }
    // Whether a change waited for the start that just answered; it no longer waits.
    bool takeWantedRestart() { return std::exchange(restartWanted_, false); }
    // Counts a stop of the source at `now`; false once too many came too close together.
    bool mayRestart(Date now);
    // The display ends: its request goes, earlier callbacks no longer count.
    void end();
    // A new link: a request that came before it belongs to no screen we accepted.
    // True when a request was dropped.
    bool newLink();
    // The link is gone: nothing waits, nothing shows, the screen is unknown.
    void linkLost();

private:
    std::optional<SessionRequest> request_;
    std::optional<ScreenDescription> screen_;
    std::optional<Area> requestedArea_;
    DisplaySize size_ = DisplaySize::standard;
    bool starting_ = false;
    bool displaying_ = false;
    bool reconfiguring_ = false;
    bool restartWanted_ = false;
    std::int64_t token_ = 0;
    std::int64_t startAttempt_ = 0;
    bool imageSeen_ = false;
    std::vector<Date> restarts_;
};

} // namespace kestrion
