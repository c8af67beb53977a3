/*
 * Tracks one waiting trial connection and, separately, the identity of the last one adopted as the
 * link. The caller moves a trial out with take() and then records its serial and generation with
 * adopted(), after which owner() routes its events to the link.
 */
#include "Kestrion/engine/StandbyCable.h"

#include <utility>

namespace kestrion {

void StandbyCable::wait(std::int64_t serial, Trial trial) { waiting_ = Waiting{serial, std::move(trial)}; }

StandbyCable::Owner StandbyCable::owner(std::int64_t serial, std::int64_t generation) const {
    if (waiting_ && waiting_->serial == serial) return Owner::trial;
    if (adopted_ && adopted_->serial == serial && adopted_->generation == generation) return Owner::link;
    return Owner::nobody;
}

std::optional<StandbyCable::Trial> StandbyCable::take() {
    if (!waiting_) return std::nullopt;
    Trial trial = std::move(waiting_->trial);
    waiting_.reset();
    return trial;
}

void StandbyCable::adopted(std::int64_t serial, std::int64_t generation) { adopted_ = Adopted{serial, generation}; }

} // namespace kestrion
