#pragma once

#include "Kestrion/pipeline/InputTranslator.h"
#include "Kestrion/pipeline/PlannedEvent.h"
#include "kit/InputEvent.h"
#include "platform/clock/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/events/DisplayGeometry.h"
#include "platform/events/EventPoster.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrion {

// The one way the screen's input reaches the desktop: sequence and delay
// accounting, a press limit of 20 per second, bounds checks against the target
// display, posting (or, inactive, only counting) and the safety releases.
// Used only on the engine queue; it holds no lock.
class InputInjector final {
public:
    enum class Mode { live, inactive };

    // The bounds of an online display with non-empty bounds, else nothing.
    using DisplayBounds = std::function<std::optional<DisplayRect>(std::uint32_t displayID)>;
    using LogWriter = std::function<void(const std::string&)>;

    // What the injector works with; the engine builds one for the process.
    struct Environment {
        std::shared_ptr<EventPoster> poster;                 // none: nothing can be posted
        DisplayBounds displayBounds;                         // none: no display is online
        const Clock* clock = nullptr;                        // none: processClock()
        InputTranslator::IntervalSource doubleClickInterval; // none: defaultDoubleClickInterval
        LogWriter log;                                       // none: lines are dropped
        std::shared_ptr<DispatchQueue> queue;                // the queue it is used on; none: not checked
    };

    static constexpr std::size_t maxDelays = 512;
    static constexpr std::size_t maxClicksPerSecond = 20;
    static constexpr double heldKeyLimitSeconds = 10.0;

    InputInjector(Mode mode, Environment environment);

    void handle(std::uint32_t sequence, std::uint64_t sentMicros, const InputEvent& event,
                std::optional<std::uint32_t> display, std::optional<std::int64_t> clockOffset);
    // The safety release: everything held is let go, on the display or at the pointer.
    void interruptGesture(std::optional<std::uint32_t> display);
    // Keys held longer than 10 s are released.
    void releaseHeldKeys(std::optional<std::uint32_t> display);
    std::string summary() const;
    void reset();

    bool admit(const InputEvent& event);
    bool allowClick();
    void post(const PlannedEvent& event, std::uint32_t sequence, std::uint32_t display, const DisplayRect& bounds,
              const std::string& delay);
    std::optional<DisplayRect> displayBounds(std::uint32_t display) const;
    static std::string describeRect(const DisplayRect& rect);

    Mode mode() const { return mode_; }
    void setMode(Mode mode) { mode_ = mode; }
    bool logsPosted() const { return logsPosted_; }
    void setLogsPosted(bool on) { logsPosted_ = on; }

    // Counters, for the engine's figures and for tests.
    std::int64_t posted() const { return posted_; }
    std::int64_t withheld() const { return withheld_; }
    std::uint32_t expected() const { return expected_; }
    std::int64_t received() const { return received_; }
    std::int64_t missing() const { return missing_; }
    std::int64_t outOfOrder() const { return outOfOrder_; }
    std::int64_t outside() const { return outside_; }
    std::int64_t planned() const { return planned_; }
    std::int64_t refused() const { return refused_; }
    std::int64_t clicksRefused() const { return clicksRefused_; }
    const std::deque<std::int64_t>& delays() const { return delays_; }
    const InputTranslator& translator() const { return translator_; }

private:
    void checkQueue() const {
        if (env_.queue) assertOnQueue(*env_.queue);
    }
    void write(const std::string& text) const;
    InputTranslator newTranslator() const;
    // Posts one event the way the desktop expects (a scroll first moves the
    // pointer there); returns how many posting attempts it made.
    std::int64_t postNow(const PlannedEvent& event, bool movePointerFirst);
    void postAtPointer(const std::vector<PlannedEvent>& events);
    bool admitGesture(bool start, bool end, bool& active, bool& suppressed);

    Mode mode_;
    Environment env_;
    const Clock* clock_;
    bool logsPosted_ = false;
    std::int64_t posted_ = 0;
    std::int64_t withheld_ = 0;
    InputTranslator translator_;
    std::uint32_t expected_ = 1;
    std::int64_t received_ = 0;
    std::int64_t missing_ = 0;
    std::int64_t outOfOrder_ = 0;
    std::int64_t outside_ = 0;
    std::int64_t planned_ = 0;
    std::int64_t refused_ = 0;
    std::deque<std::int64_t> delays_;
    std::deque<std::uint64_t> clickTimes_;
    bool suppressedTouch_ = false;
    bool suppressedPencil_ = false;
    bool fingerActive_ = false;
    bool pencilActive_ = false;
    std::int64_t clicksRefused_ = 0;
};

} // namespace kestrion
