#pragma once

#include "kit/Pong.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace kestrion {

// The last 20 ping round trips of one link, turned into estimates of how far
// the peer's clock lies from ours. Owned by one connection, used on its queue.
class ClockOffsetEstimator {
public:
    struct Sample {
        std::int64_t rttMicros = 0;
        // The peer's clock minus ours at the middle of the round trip.
        std::int64_t offsetMicros = 0;

        bool operator==(const Sample&) const = default;
    };

    static constexpr std::size_t window = 20;

    // A sample from a pong and our clock when it arrived; nothing (and no
    // change) when the stamps cannot make one: a value of 2^63 or more, a send
    // time after the reception, or an overflow.
    std::optional<Sample> add(const Pong& pong, std::uint64_t nowMicros);

    // The sample with the least round trip; the oldest among equals.
    std::optional<Sample> best() const;
    std::optional<Sample> latest() const;

    // Oldest first.
    const std::deque<Sample>& samples() const { return samples_; }

private:
    std::deque<Sample> samples_;
};

} // namespace kestrion
