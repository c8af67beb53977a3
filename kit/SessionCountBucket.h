/*
 * Sorts a session count into three ranges, whose texts rawValue and fromRaw look up in the table.
 */
#pragma once

#include "kit/RawNames.h"

#include <cstdint>

namespace kestrion {

enum class SessionCountBucket : std::uint8_t { one, twoToFour, fiveOrMore };

template <> struct RawNames<SessionCountBucket> {
    static constexpr std::array<std::pair<SessionCountBucket, std::string_view>, 3> table{
        {{SessionCountBucket::one, "1"},
         {SessionCountBucket::twoToFour, "2-4"},
         {SessionCountBucket::fiveOrMore, "5+"}}};
};

constexpr SessionCountBucket sessionCountBucket(std::int64_t count) {
    // Zero and negative counts also land here: 0 gives "1", 4 gives "2-4", 5 gives "5+".
    if (count < 2) return SessionCountBucket::one;
    if (count < 5) return SessionCountBucket::twoToFour;
    return SessionCountBucket::fiveOrMore;
}

} // namespace kestrion
