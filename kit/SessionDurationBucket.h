#pragma once

#include "kit/RawNames.h"

#include <cstdint>

namespace kestrion {

enum class SessionDurationBucket : std::uint8_t {
    underOneMinute,
    oneToFiveMinutes,
    fiveToThirtyMinutes,
    thirtyMinutesToTwoHours,
    overTwoHours
};

template <> struct RawNames<SessionDurationBucket> {
    static constexpr std::array<std::pair<SessionDurationBucket, std::string_view>, 5> table{
        {{SessionDurationBucket::underOneMinute, "<1m"},
         {SessionDurationBucket::oneToFiveMinutes, "1-5m"},
         {SessionDurationBucket::fiveToThirtyMinutes, "5-30m"},
         {SessionDurationBucket::thirtyMinutesToTwoHours, "30m-2h"},
         {SessionDurationBucket::overTwoHours, ">2h"}}};
};

// A value that passes none of the tests (NaN among them) gets the last bucket.
constexpr SessionDurationBucket sessionDurationBucket(double seconds) {
    // The tests run in rising order, so each needs only its upper bound, which is exclusive: 59.9
    // gives underOneMinute, 60 gives oneToFiveMinutes and 7200 gives overTwoHours. A negative
    // duration lands in the first range.
    if (seconds < 60) return SessionDurationBucket::underOneMinute;
    if (seconds < 300) return SessionDurationBucket::oneToFiveMinutes;
    if (seconds < 1800) return SessionDurationBucket::fiveToThirtyMinutes;
    if (seconds < 7200) return SessionDurationBucket::thirtyMinutesToTwoHours;
    return SessionDurationBucket::overTwoHours;
}

} // namespace kestrion
