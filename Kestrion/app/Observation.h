#pragma once

#include "platform/dispatch/MainExecutor.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kestrion {

// The application's own observation facility, used on the main thread only.
// Reading an observed property while a tracking runs registers that tracking
// with the property; the first notifying write of any property it read calls
// its change handler, once. Nothing is locked.

// One armed change handler. Dropping the token (or cancel()) disarms it.
class ObservationToken final {
public:
    ObservationToken() = default;
    void cancel();
    // Armed: not yet fired, not cancelled.
    bool armed() const;

    struct State {
        std::function<void()> onChange;
        bool done = false;
    };

private:
    friend ObservationToken withObservationTracking(const std::function<void()>&, std::function<void()>);
    explicit ObservationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Runs `reads` now, registering every observed property it reads; `onChange`
// runs at the first later write that notifies one of them, and never again.
// The handler must be kept alive by holding the returned token.
[[nodiscard]] ObservationToken withObservationTracking(const std::function<void()>& reads,
                                                       std::function<void()> onChange);

namespace observation {
// The readers of one property.
class Watchers final {
public:
    Watchers() = default;
    // A copied or moved property starts with no readers of its own.
    Watchers(const Watchers&) {}
    Watchers& operator=(const Watchers&) { return *this; }

    void noteRead();
    void notify();

private:
    std::vector<std::weak_ptr<ObservationToken::State>> watchers_;
};
} // namespace observation

// Whether a write of an equal value reaches the readers.
enum class Notification {
    onDifference, // types with equality: only a different value notifies
    everyWrite,   // types without equality: every write notifies
};

// One observed property.
template <typename T, Notification rule = Notification::onDifference> class Observed final {
public:
    explicit Observed(T initial = T{}) : value_(std::move(initial)) {}

    // Tracked read.
    const T& get() const {
        watchers_.noteRead();
        return value_;
    }
    // Untracked read, for the owner's own bookkeeping.
    const T& peek() const { return value_; }

    // Stores the value; true when the readers were notified. Models are the main thread's.
    bool set(T next) {
        assertOnMain();
        if constexpr (rule == Notification::onDifference) {
            if (next == value_) {
                value_ = std::move(next);
                return false;
            }
        }
        value_ = std::move(next);
        watchers_.notify();
        return true;
    }

private:
    T value_;
    mutable observation::Watchers watchers_;
};

// The loop by which code outside the views follows a model: `apply` runs now
// under tracking; a change only posts a main-thread task, which runs `apply`
// again under tracking (arming it again). Dropping the loop ends it: a task
// already posted finds it gone and does nothing.
class ObservationLoop final {
public:
    ObservationLoop(MainExecutor& main, std::function<void()> apply);
    ~ObservationLoop();
    ObservationLoop(const ObservationLoop&) = delete;
    ObservationLoop& operator=(const ObservationLoop&) = delete;

private:
    struct Core;
    static void arm(const std::shared_ptr<Core>& core);
    std::shared_ptr<Core> core_;
};

} // namespace kestrion
