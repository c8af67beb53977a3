#include "Kestrion/app/Observation.h"

#include <algorithm>

namespace kestrion {

namespace {
// The trackings running on this thread, innermost last; a read registers with all of them,
// so an outer tracking hears of what an inner one read.
thread_local std::vector<std::shared_ptr<ObservationToken::State>> running;
} // namespace

void ObservationToken::cancel() {
    if (state_) {
        state_->done = true;
        state_->onChange = nullptr;
    }
    state_.reset();
}

bool ObservationToken::armed() const { return state_ && !state_->done; }

ObservationToken withObservationTracking(const std::function<void()>& reads, std::function<void()> onChange) {
    auto state = std::make_shared<ObservationToken::State>();
    state->onChange = std::move(onChange);
    running.push_back(state);
    struct Pop {
        ~Pop() { running.pop_back(); }
    } pop;
    if (reads) reads();
    return ObservationToken(std::move(state));
}

namespace observation {

void Watchers::noteRead() {
    if (running.empty()) return;
    // Fired or dropped trackings are pruned here, so a property read often and written
    // seldom does not collect them.
    std::erase_if(watchers_, [](const auto& weak) {
        auto state = weak.lock();
        return !state || state->done;
    });
    for (const auto& state : running) {
        bool known = std::any_of(watchers_.begin(), watchers_.end(),
                                 [&](const auto& weak) { return weak.lock() == state; });
        if (!known) watchers_.push_back(state);
    }
}

void Watchers::notify() {
    auto snapshot = std::exchange(watchers_, {});
    for (const auto& weak : snapshot) {
        auto state = weak.lock();
        if (!state || state->done) continue;
        state->done = true;
        auto handler = std::exchange(state->onChange, nullptr);
        if (handler) handler();
    }
}

} // namespace observation

struct ObservationLoop::Core {
    MainExecutor& main;
    std::function<void()> apply;
    ObservationToken token;
};

ObservationLoop::ObservationLoop(MainExecutor& main, std::function<void()> apply)
    : core_(std::make_shared<Core>(Core{main, std::move(apply), {}})) {
    arm(core_);
}

ObservationLoop::~ObservationLoop() { core_->token.cancel(); }

void ObservationLoop::arm(const std::shared_ptr<Core>& core) {
    std::weak_ptr<Core> weak = core;
    core->token = withObservationTracking(core->apply, [weak] {
        auto strong = weak.lock();
        if (!strong) return;
        strong->main.post([weak] {
            if (auto again = weak.lock()) arm(again);
        });
    });
}

} // namespace kestrion
