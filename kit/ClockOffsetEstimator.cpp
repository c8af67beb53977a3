/*
 * Turns ping round trips into clock offsets, assuming the peer stamped its answer halfway through.
 * Stamps are first brought into signed range, then each subtraction and addition is checked, and
 * only a complete sample enters the window that best and latest read.
 */
#include "kit/ClockOffsetEstimator.h"

#include "kit/Safe.h"

#include <limits>

namespace kestrion {

namespace {

std::optional<std::int64_t> signedCount(std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

} // namespace

std::optional<ClockOffsetEstimator::Sample> ClockOffsetEstimator::add(const Pong& pong, std::uint64_t nowMicros) {
    const auto sent = signedCount(pong.sentMicros);
    const auto now = signedCount(nowMicros);
    if (!sent || !now) return std::nullopt;
    const auto rtt = Safe::difference(now, sent);
    if (!rtt || *rtt < 0) return std::nullopt;
    const auto receiver = signedCount(pong.receiverMicros);
    if (!receiver) return std::nullopt;
    // Sent at 1000, received at 1400 and stamped 5200 by the peer: the round trip is 400, the
    // middle 1200 and the offset 4000.
    const auto mid = Safe::sum(sent, *rtt / 2);
    const auto offset = Safe::difference(receiver, mid);
    if (!mid || !offset) return std::nullopt;

    const Sample sample{*rtt, *offset};
    // Dropping the oldest first keeps the window at 20 samples or fewer.
    if (samples_.size() >= window) samples_.pop_front();
    samples_.push_back(sample);
    return sample;
}

std::optional<ClockOffsetEstimator::Sample> ClockOffsetEstimator::best() const {
    std::optional<Sample> candidate;
    for (const Sample& sample : samples_)
        if (!candidate || sample.rttMicros < candidate->rttMicros) candidate = sample;
    return candidate;
}

std::optional<ClockOffsetEstimator::Sample> ClockOffsetEstimator::latest() const {
    if (samples_.empty()) return std::nullopt;
    return samples_.back();
}

} // namespace kestrion
