/*
 * Paces the calls made to paired screens over Wi-Fi, in maps keyed by screen id. Busy answers and
 * failed links share one doubling step per screen, from which the end of its rest is computed,
 * while refusals of the key are counted apart and can lengthen that rest. An answer clears rest,
 * step and refusals together; the announcement turn runs on.
 */
#include "Kestrion/engine/WifiSearch.h"

#include "kit/SessionTimings.h"

#include <algorithm>

namespace kestrion {
namespace {

constexpr double busyFirstRest = 5;
constexpr double failureFirstRest = 1;
constexpr double longestRest = 30;
// A key refused this many times in a row rests the screen the longest and asks for the cable.
constexpr std::int64_t refusalsBeforeCable = 3;

} // namespace

bool WifiSearch::resting(const std::string& id, Date now) const {
    auto rest = busyUntil_.find(id);
    return rest != busyUntil_.end() && now < rest->second;
}

// The first turn is 0; with a count of 3 the calls give 0, 1, 2, 0. The count must not be zero,
// since it divides.
std::int64_t WifiSearch::nextTurn(const std::string& id, std::int64_t count) {
    const std::int64_t turn = turns_[id]++;
    return turn % count;
}

// One step serves both kinds of rest: busy rests alone go 5, 10, 20, 30 s (40 is capped), failures
// 1, 2, 4, 8, 16, 30, and a busy rest after a 4 s failure rest lasts 8 s, not 5.
double WifiSearch::nextStep(const std::string& id, double first) {
    auto previous = busyStep_.find(id);
    const double step = previous == busyStep_.end() ? first : std::min(previous->second * 2, longestRest);
    busyStep_[id] = step;
    return step;
}

double WifiSearch::restBusy(const std::string& id, Date now) {
    const double step = nextStep(id, busyFirstRest);
    busyUntil_[id] = now + SessionTimings::duration(step);
    return step;
}

bool WifiSearch::endedBeforeHello(const std::string& id, bool keyRefused, Date now) {
    bool changed = false;
    if (keyRefused) {
        if (++refusals_[id] >= refusalsBeforeCable) busyUntil_[id] = now + SessionTimings::duration(longestRest);
        changed = true;
    } else {
        changed = refusals_.erase(id) > 0;
    }
    // A longer rest already given (the refusals') is kept.
    const Date until = now + SessionTimings::duration(nextStep(id, failureFirstRest));
    auto resting = busyUntil_.find(id);
    // At a third refusal, after steps of 1 and 2 s, the new step is 4 s, so the maximum keeps the
    // 30 s set above.
    busyUntil_[id] = resting == busyUntil_.end() ? until : std::max(resting->second, until);
    return changed;
}

bool WifiSearch::answered(const std::string& id) {
    busyUntil_.erase(id);
    busyStep_.erase(id);
    return refusals_.erase(id) > 0;
}

// The step stays, so a failure with the new key goes on doubling from the last rest.
void WifiSearch::keyReplaced(const std::string& id) {
    refusals_.erase(id);
    busyUntil_.erase(id);
}

void WifiSearch::forget(const std::string& id) {
    refusals_.erase(id);
    busyUntil_.erase(id);
    busyStep_.erase(id);
}

void WifiSearch::endRests() { busyUntil_.clear(); }

bool WifiSearch::refusedKey(const std::string& id) const {
    auto refused = refusals_.find(id);
    return refused != refusals_.end() && refused->second != 0;
}

std::vector<std::string> WifiSearch::needingCable() const {
    std::vector<std::string> ids;
    for (const auto& [id, count] : refusals_) // a map: ids come sorted
        if (count >= refusalsBeforeCable) ids.push_back(id);
    return ids;
}

bool WifiSearch::noteReachable(std::vector<std::string> ids) {
    if (ids == reachableNoted_) return false;
    reachableNoted_ = std::move(ids);
    return true;
}

bool WifiSearch::noteNeedingCable(std::vector<std::string> ids) {
    if (ids == needingCableNoted_) return false;
    needingCableNoted_ = std::move(ids);
    return true;
}

void WifiSearch::beginResolving(std::int64_t generation) { resolvingFor_ = generation; }

void WifiSearch::endResolving() { resolvingFor_.reset(); }

// An empty optional equals no generation, so this is false while nothing is being resolved.
bool WifiSearch::resolving(std::int64_t generation) const { return resolvingFor_ == generation; }

} // namespace kestrion
